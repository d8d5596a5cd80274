// The dashboard for both roles against the seeded showroom: the figures, the due list with
// its today and overdue marks, "去跟进" through the follow-up form, the quick actions and the feed.
import assert from 'node:assert/strict';
import { after, before, describe, it } from 'node:test';
import { By } from 'selenium-webdriver';
import { goTo, visibleByTest, waitForRoute } from '../lib/app.mjs';
import { click, signIn, signOut, textOf } from '../lib/flows.mjs';
import { dbRows, shootBothSizes, textsOf } from '../lib/outputs.mjs';
import { el, hook, setValue, waitToast } from '../lib/pages.mjs';
import { day, startSignedIn } from '../lib/seed.mjs';

// The page's short money figure, for the amounts the seed produces.
function short(cents) {
  const yuan = cents / 100;
  if (yuan < 10000) return new Intl.NumberFormat('en-US', { maximumFractionDigits: 3 }).format(yuan);
  const wan = yuan / 10000;
  if (wan >= 100) return `${Math.round(wan)}万`;
  return wan.toFixed(2).replace(/\.00$/, '') + '万';
}

async function openDashboard(driver) {
  await goTo(driver, '/dashboard');
  await waitForRoute(driver, '/dashboard');
  await visibleByTest(driver, 'stat-todayLeads');
}

async function figures(driver) {
  return Promise.all(['todayLeads', 'pendingFollow', 'monthDeals', 'monthAmount'].map((k) => textOf(driver, `stat-${k}`)));
}

// What the database says for the scope: owner 0 means the whole store.
async function expected(app, world, owner = 0) {
  const mine = (c) => !owner || c.owner.id === owner;
  const scope = owner ? ` AND c.owner_id = ${owner}` : '';
  const [{ leads }] = await dbRows(app, `SELECT COUNT(*) AS leads FROM customer c WHERE substr(c.created_at,1,10) = '${day(0)}'${scope}`);
  const [{ deals, amount }] = await dbRows(app, `SELECT COUNT(*) AS deals, COALESCE(SUM(o.price_cents),0) AS amount
    FROM sale_order o JOIN customer c ON c.id = o.customer_id
    WHERE o.status = '正常' AND substr(o.deal_date,1,7) = '${day(0).slice(0, 7)}'${scope}`);
  const open = (c) => !['已成交', '战败'].includes(c.status) && c.nextAt !== '' && c.nextAt <= day(0);
  const due = world.customers.filter((c) => mine(c) && open(c));
  return { figures: [String(leads), String(due.length), String(deals), short(amount)], due };
}

const dueRow = (driver, id) => driver.findElement(By.css(`[data-test="due-row"][data-customer="${id}"]`));

describe('dashboard page', () => {
  let app;
  let driver;
  let world;
  before(async () => { ({ app, driver, world } = await startSignedIn()); });
  after(async () => { await app?.stop(); });

  it('shows the administrator the whole store: figures, due list and feed', async () => {
    await openDashboard(driver);
    assert.equal(await textOf(driver, 'dash-sub'), '全店客户经营概览 · 数据实时统计自本地数据库');
    const want = await expected(app, world);
    assert.deepEqual(await figures(driver), want.figures);
    assert.equal(await textOf(driver, 'stat-monthAmount-unit'), '元');

    const rows = await driver.findElements(By.css('[data-test="due-row"]'));
    const ids = await Promise.all(rows.map((r) => r.getAttribute('data-customer')));
    assert.deepEqual(ids.map(Number).sort((a, b) => a - b), want.due.map((c) => c.id).slice(0, 50).sort((a, b) => a - b));
    const dates = await textsOf(driver, 'due-date');
    assert.deepEqual(dates, [...dates].sort(), 'the due list is not oldest first');

    assert.ok(world.dueToday, 'the seed has a customer due today');
    assert.equal(await (await (await dueRow(driver, world.dueToday.id)).findElement(By.css('[data-test="due-when"]'))).getText(), '今日到期');
    const late = world.overdue[0];
    const days = Math.round((new Date(day(0)) - new Date(late.nextAt)) / 86400000);
    assert.equal(await (await (await dueRow(driver, late.id)).findElement(By.css('[data-test="due-when"]'))).getText(), `逾期 ${days} 天`);

    const feed = await textsOf(driver, 'recent-row');
    assert.ok(feed.length > 0 && feed.length <= 6, `feed of ${feed.length}`);
    await shootBothSizes(driver, 'dashboard-admin', () => visibleByTest(driver, 'recent-row'));
  });

  it('"去跟进" opens the follow-up form for that customer; a future next date takes it off the list', async () => {
    const c = world.dueToday;
    const before = Number(await textOf(driver, 'stat-pendingFollow'));
    await (await (await dueRow(driver, c.id)).findElement(By.css('[data-test="due-follow"]'))).click();
    await visibleByTest(driver, 'follow-form');
    const select = await el(driver, `${hook('ff-customer')} select`);
    assert.equal(await select.getAttribute('value'), String(c.id));
    assert.equal(await select.isEnabled(), false);
    await setValue(driver, hook('ff-content'), '电话回访确认了周末到店看车的时间，客户很期待');
    await setValue(driver, hook('ff-next'), day(5));
    await click(driver, 'ff-save');
    await waitToast(driver, '跟进已记录，回访计划已更新');
    await driver.wait(async () => (await driver.findElements(By.css(`[data-test="due-row"][data-customer="${c.id}"]`))).length === 0, 5000,
      'the customer stayed on the due list');
    assert.equal(await textOf(driver, 'stat-pendingFollow'), String(before - 1));
    c.nextAt = day(5);
  });

  it('opens the entry forms from the quick actions and the profile from the due list', async () => {
    for (const [hook, path] of [['quick-leads', '/leads'], ['quick-follows', '/follows'], ['quick-drives', '/drives'], ['quick-orders', '/orders']]) {
      await openDashboard(driver);
      await click(driver, hook);
      await waitForRoute(driver, path);
      assert.match(await driver.executeScript('return location.hash'), /[?&]new=1\b/);
    }
    await openDashboard(driver);
    const late = world.overdue[0];
    await (await (await dueRow(driver, late.id)).findElement(By.css('[data-test="due-profile"]'))).click();
    await waitForRoute(driver, `/customers/${late.id}`);
  });

  it('shows a consultant only the own customers', async () => {
    await signOut(driver);
    const me = world.consultants.find((c) => world.overdue.some((o) => o.owner.id === c.id)) ?? world.consultants[0];
    await signIn(driver, me.username, me.password);
    await waitForRoute(driver, '/dashboard');
    await openDashboard(driver);
    assert.equal(await textOf(driver, 'dash-sub'), '我的客户经营概览 · 数据实时统计自本地数据库');
    const want = await expected(app, world, me.id);
    assert.deepEqual(await figures(driver), want.figures);
    const ids = await Promise.all((await driver.findElements(By.css('[data-test="due-row"]'))).map((r) => r.getAttribute('data-customer')));
    assert.deepEqual(ids.map(Number).sort((a, b) => a - b), want.due.map((c) => c.id).sort((a, b) => a - b));
    const owners = await textsOf(driver, 'due-meta');
    assert.ok(owners.every((t) => t.endsWith(` · ${me.name}`)), owners.join('|'));
    await shootBothSizes(driver, 'dashboard-consultant', () => visibleByTest(driver, 'stat-monthAmount'));
  });
});
