// Work that spans pages: the customer chooser reaching past its first 500 customers, Back from a
// profile returning to the list as it was left, and a refused save in a scrolled form.
import assert from 'node:assert/strict';
import { after, before, describe, it } from 'node:test';
import { goTo, screenshot, waitForRoute } from '../lib/app.mjs';
import { DEFAULT_SIZE, SMALL_SIZE } from '../lib/outputs.mjs';
import { choose, el, hook, noToasts, resizeWindow, selectedText, waitText, waitToast } from '../lib/pages.mjs';
import { click, fill, gone, textOf } from '../lib/pipeline.mjs';
import { FAR, MANY, openList, startWorkday } from '../lib/workday.mjs';

describe('the chooser, coming back and refused saves', () => {
  let app;
  let driver;
  let world;
  before(async () => {
    ({ app, driver, world } = await startWorkday({ many: MANY }));
  });
  after(async () => { await app?.stop(); });

  it('finds a customer past the first 500 by a fragment of the phone', async () => {
    await openList(driver, '/follows');
    await click(driver, hook('follows-new'));
    const form = hook('follow-form');
    await el(driver, form);
    const picker = `${form} ${hook('customer-picker')}`;
    const before = await driver.executeScript('return Array.from(document.querySelector(arguments[0]).options, (o) => o.text)', picker);
    assert.equal(before.length, 501);
    assert.ok(!before.some((t) => t.startsWith(FAR.name)), 'already among the first 500');
    await (await el(driver, `${form} ${hook('customer-search')}`)).sendKeys(FAR.fragment);
    await driver.wait(async () => (await selectedText(driver, picker)).startsWith(`${FAR.name} · ${FAR.phone}`), 5000,
      'the far customer was not found');
    await waitText(driver, `${form} ${hook('ff-customer')} .hint`, new RegExp(`归属销售：${world.far.owner.name}`));
    await noToasts(driver);
    await screenshot(driver, 'workday-chooser-far');
    await fill(driver, `${form} ${hook('ff-content')}`, '电话确认了到店时间，客户会带家人一起来看车');
    await click(driver, hook('ff-save'));
    await waitToast(driver, '跟进记录已保存');
    await gone(driver, form);
  });

  it('comes back from a profile to page 2 of the filtered list, scrolled as left', async () => {
    await resizeWindow(driver, ...SMALL_SIZE);
    await openList(driver, '/leads');
    await fill(driver, hook('filter-keyword'), '186000');
    await choose(driver, hook('filter-status'), '新线索');
    await click(driver, hook('filter-search'));
    await waitText(driver, hook('leads-total'), `共 ${MANY} 位客户`);
    await driver.executeScript(`Array.from(document.querySelectorAll('[data-test="pager"] button'))
      .find((b) => b.innerText.trim() === '2').click()`);
    await waitText(driver, `${hook('pager')} .on`, '2');
    const firstRow = async () => textOf(driver, hook('table-row'));
    const shownRow = await firstRow();
    const scrolled = await driver.executeScript(`const a = document.querySelector('[data-scroll="page"]');
      a.scrollTop = a.scrollHeight; return a.scrollTop;`);
    assert.ok(scrolled > 100, `the page scrolls only ${scrolled} px`);
    const rows = await driver.findElements({ css: hook('table-row') });
    const last = rows[rows.length - 1];
    await driver.executeScript('arguments[0].click()', last);
    await el(driver, hook('profile-header'));
    await driver.navigate().back();
    await waitForRoute(driver, '/leads');
    await waitText(driver, `${hook('pager')} .on`, '2');
    assert.equal(await firstRow(), shownRow);
    assert.equal(await (await el(driver, hook('filter-keyword'))).getAttribute('value'), '186000');
    assert.equal(await selectedText(driver, hook('filter-status')), '新线索');
    const top = await driver.executeScript('return document.querySelector(\'[data-scroll="page"]\').scrollTop');
    assert.ok(Math.abs(top - scrolled) < 4, `scrolled to ${top}, left at ${scrolled}`);
    await noToasts(driver);
    await screenshot(driver, 'workday-back-page2');

    // The address carries the list: a reload keeps it, and so does the way back through the menu.
    assert.match(await driver.executeScript('return location.hash'), /page=2/);
    await driver.executeScript('location.reload()');
    await waitForRoute(driver, '/leads');
    await waitText(driver, `${hook('pager')} .on`, '2');
    await goTo(driver, '/dashboard');
    await waitForRoute(driver, '/dashboard');
    await click(driver, hook('nav-leads'));
    await waitForRoute(driver, '/leads');
    await waitText(driver, `${hook('pager')} .on`, '2');
    assert.equal(await firstRow(), shownRow);
    await click(driver, hook('filter-reset'));
    await waitText(driver, `${hook('pager')} .on`, '1');
    await resizeWindow(driver, ...DEFAULT_SIZE);
  });

  it('brings a refused save\'s error into view in a scrolled form and focuses the field at fault', async () => {
    await resizeWindow(driver, ...SMALL_SIZE);
    await openList(driver, '/leads');
    await click(driver, hook('leads-new'));
    const form = hook('customer-form');
    await el(driver, form);
    await fill(driver, `${form} ${hook('cf-name')}`, '郑晓雯');
    await fill(driver, `${form} ${hook('cf-phone')}`, '1380013');
    const scrolled = await driver.executeScript(`const b = document.querySelector('.modal-body');
      b.scrollTop = b.scrollHeight; return b.scrollTop;`);
    assert.ok(scrolled > 50, `the form scrolls only ${scrolled} px`);
    await click(driver, hook('cf-save'));
    await waitText(driver, hook('cf-error'), '请输入正确的 11 位手机号码');
    const where = await driver.executeScript(`const e = document.querySelector('[data-test="cf-error"]').getBoundingClientRect();
      const b = document.querySelector('.modal-body').getBoundingClientRect();
      return { error: [e.top, e.bottom], body: [b.top, b.bottom] };`);
    assert.ok(where.error[0] >= where.body[0] - 1 && where.error[1] <= where.body[1] + 1, JSON.stringify(where));
    assert.equal(await driver.executeScript('return document.activeElement.closest("[data-field]")?.dataset.field'), 'phone');
    await noToasts(driver);
    await screenshot(driver, 'workday-form-error');
    await click(driver, hook('cf-cancel'));
    await gone(driver, form);
    await resizeWindow(driver, ...DEFAULT_SIZE);
  });
});
