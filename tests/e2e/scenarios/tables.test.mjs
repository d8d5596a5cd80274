// Every list page whole at both window sizes: no row action hidden, people's names never cut,
// content columns readable, and the void reachable from the orders list at the default size.
import assert from 'node:assert/strict';
import { after, before, describe, it } from 'node:test';
import { screenshot } from '../lib/app.mjs';
import { DEFAULT_SIZE, SMALL_SIZE } from '../lib/outputs.mjs';
import { el, hook, noToasts, resizeWindow, waitToast } from '../lib/pages.mjs';
import { click, field, fill, gone, rowWith, textOf } from '../lib/pipeline.mjs';
import { CONTENT, LISTS, PEOPLE, columnFacts, hiddenActions, openList, startWorkday } from '../lib/workday.mjs';

describe('list pages at both window sizes', () => {
  let app;
  let driver;
  before(async () => {
    ({ app, driver } = await startWorkday({ pipeline: true }));
  });
  after(async () => { await app?.stop(); });

  it('voids an order from the list at the default size', async () => {
    await resizeWindow(driver, ...DEFAULT_SIZE);
    await openList(driver, '/orders');
    assert.deepEqual(await hiddenActions(driver), []);
    const row = await rowWith(driver, '正常');
    const code = (await textOf(driver, row)).split(/\s+/)[0];
    await noToasts(driver);
    await screenshot(driver, 'workday-orders-void');
    // A real pointer click: the driver refuses an element it cannot see whole.
    await (await row.findElement({ css: hook('row-void') })).click();
    await el(driver, hook('void-dialog'));
    await fill(driver, field('void-reason', 'textarea'), '客户更换车型，重新下单');
    await click(driver, hook('void-submit'));
    await click(driver, hook('confirm-ok'));
    await waitToast(driver, '订单已作废');
    await gone(driver, hook('void-dialog'));
    const voided = await rowWith(driver, code);
    assert.match(await textOf(driver, voided), /作废/);
  });

  it('shows every list whole at both sizes: actions, names, readable content', async () => {
    for (const [w, h] of [DEFAULT_SIZE, SMALL_SIZE]) {
      await resizeWindow(driver, w, h);
      for (const path of LISTS) {
        await openList(driver, path);
        await driver.sleep(200);  // the fitted columns take their widths after the rows paint
        const label = `${path} at ${w}x${h}`;
        assert.deepEqual(await hiddenActions(driver), [], `${label}: actions hidden`);
        const { cut, widths } = await columnFacts(driver, PEOPLE, CONTENT);
        assert.deepEqual(cut, [], `${label}: names cut`);
        for (const [col, px] of Object.entries(widths)) assert.ok(px >= 170, `${label}: ${col} is ${px} px wide`);
        await noToasts(driver);
        await screenshot(driver, `workday-list${path.replace('/', '-')}-${w}x${h}`);
      }
    }
    await resizeWindow(driver, ...DEFAULT_SIZE);
  });

});
