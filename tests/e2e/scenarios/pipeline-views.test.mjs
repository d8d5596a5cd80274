// The test-drive, order and loss pages pictured with a showroom's data, and as a consultant
// sees them.
import assert from 'node:assert/strict';
import { after, before, describe, it } from 'node:test';
import { By } from 'selenium-webdriver';
import { waitForRoute } from '../lib/app.mjs';
import { signIn, signOut } from '../lib/flows.mjs';
import { shootBothSizes } from '../lib/outputs.mjs';
import { choose, el, hook, present } from '../lib/pages.mjs';
import { click, dialog, enabled, field, fill, gone, openList, optionTexts, rowWith } from '../lib/pipeline.mjs';
import { startPipelineShowroom } from '../lib/seed-pipeline.mjs';

describe('drives, orders and losses pictured, and a consultant\'s view', () => {
  let app;
  let driver;
  let world;
  before(async () => {
    ({ app, world } = await startPipelineShowroom());
    driver = app.driver;
  });
  after(async () => { await app?.stop(); });

  it('pictures the three pages and their dialogs at both window sizes', async () => {
    // A row button pressed right after a resize may still be moving: pressed in the page.
    const press = async (row, name) => driver.executeScript('arguments[0].click()', await row.findElement(By.css(hook(name))));
    const due = world.dueToday;
    await shootBothSizes(driver, 'drives', () => openList(driver, '/drives'));
    await shootBothSizes(driver, 'drives-form', async () => {
      await dialog(driver, 'new-drive', 'drive-form');
      await choose(driver, field('drive-customer', 'select'), `${due.name} · ${due.phone}`, { prefix: true });
    });
    await click(driver, hook('drive-cancel'));
    await gone(driver, hook('drive-form'));
    await shootBothSizes(driver, 'orders', () => openList(driver, '/orders'));
    await shootBothSizes(driver, 'orders-form', async () => {
      if (!(await present(driver, hook('order-form')))) await press(await rowWith(driver, '正常'), 'row-edit');
      await el(driver, hook('order-form'));
    });
    await click(driver, hook('order-cancel'));
    await gone(driver, hook('order-form'));
    await shootBothSizes(driver, 'orders-void', async () => {
      if (!(await present(driver, hook('void-dialog')))) await press(await rowWith(driver, '正常'), 'row-void');
      await fill(driver, field('void-reason', 'textarea'), '客户要求更换车型，重新下单');
    });
    await click(driver, hook('void-cancel'));
    await gone(driver, hook('void-dialog'));
    await shootBothSizes(driver, 'losses', () => openList(driver, '/losses'));
    await shootBothSizes(driver, 'losses-form', async () => {
      await dialog(driver, 'new-loss', 'loss-form');
      await choose(driver, field('loss-customer', 'select'), `${due.name} · ${due.phone}`, { prefix: true });
      await choose(driver, field('loss-reason', 'select'), '选择他店');
      await fill(driver, field('loss-remark', 'textarea'), '客户已在他店提车，对方给了更低的置换补贴');
    });
    await click(driver, hook('loss-cancel'));
    await gone(driver, hook('loss-form'));
  });

  it('gives a consultant his own pages only', async () => {
    await signOut(driver);
    const me = world.consultants[0];
    await signIn(driver, me.username, me.password);
    await waitForRoute(driver, '/dashboard');

    await openList(driver, '/drives');
    assert.equal(await present(driver, hook('filter-seller')), false);
    await click(driver, hook('new-drive'));
    await el(driver, hook('drive-form'));
    assert.deepEqual(await optionTexts(driver, field('drive-seller', 'select')), [me.name]);
    assert.equal(await enabled(driver, field('drive-seller', 'select')), false);
    await click(driver, hook('drive-cancel'));
    await gone(driver, hook('drive-form'));

    await openList(driver, '/orders');
    assert.equal(await present(driver, hook('filter-seller')), false);
    assert.equal(await present(driver, hook('row-void')), false);
    assert.equal(await present(driver, hook('table-row')), true);

    await openList(driver, '/losses');
    assert.equal(await present(driver, hook('filter-owner')), false);
    assert.equal(await present(driver, hook('row-restore')), false);
  });
});
