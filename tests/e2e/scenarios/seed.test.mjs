// The seeded showroom the page scenarios start from: seeded through the headless host, then
// opened in the window and signed in through the login page.
import assert from 'node:assert/strict';
import { after, before, describe, it } from 'node:test';
import { callApp, waitForRoute } from '../lib/app.mjs';
import { signIn } from '../lib/flows.mjs';
import { startSeededApp } from '../lib/seed.mjs';

describe('seeded showroom', () => {
  let app;
  let world;
  before(async () => { ({ app, world } = await startSeededApp()); });
  after(async () => { await app?.stop(); });

  it('holds every status, owners and due follow-ups, and signs in', async () => {
    const statuses = new Set(world.customers.map((c) => c.status));
    assert.deepEqual([...statuses].sort(), ['已成交', '战败', '新线索', '跟进中', '试驾', '邀约到店'].sort());
    assert.ok(world.dueToday && world.overdue.length > 0);
    await signIn(app.driver, world.admin.username, world.admin.password);
    await waitForRoute(app.driver, '/dashboard');
    const { value } = await callApp(app.driver, 'ListCustomers', { page: 1, pageSize: 100 });
    const lost = world.customers.filter((c) => c.status === '战败').length;
    assert.equal(value.total, world.customers.length - lost);
    assert.equal(value.pending, world.pendingCustomers);
  });
});
