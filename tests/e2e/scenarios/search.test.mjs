// Searching as people type, in the real window: the header's box opened with Ctrl+K finds
// customers by pinyin initials and by a phone written with blanks, the arrows and Enter open a
// profile, Escape closes; the forms' customer chooser finds by pinyin the same way.
import assert from 'node:assert/strict';
import { after, before, describe, it } from 'node:test';
import { Key } from 'selenium-webdriver';
import { waitForRoute } from '../lib/app.mjs';
import { service } from '../lib/flows.mjs';
import { shootBothSizes } from '../lib/outputs.mjs';
import { el, focusedHook, hook, present, selectedText } from '../lib/pages.mjs';
import { click, gone, optionTexts } from '../lib/pipeline.mjs';
import { openList } from '../lib/workday.mjs';
import { startSignedIn } from '../lib/seed.mjs';

const hitNames = (driver) => driver.executeScript(
  `return Array.from(document.querySelectorAll('[data-test="head-search-hit"] .hit-name'), (e) => e.textContent.trim())`);
const markedName = (driver) => driver.executeScript(
  `return document.querySelector('[data-test="head-search-hit"].on .hit-name')?.textContent.trim() ?? ''`);

describe('searching customers by pinyin and written phones', () => {
  let app;
  let driver;
  let world;
  before(async () => {
    ({ app, driver, world } = await startSignedIn());
  });
  after(async () => { await app?.stop(); });

  it('Ctrl+K opens the header search; initials find the customers, Enter opens the marked one', async () => {
    const wanted = world.customers.filter((c) => c.name.startsWith('林晓峰'));
    assert.ok(wanted.length > 0, 'the showroom has no 林晓峰');
    await (await el(driver, 'body')).sendKeys(Key.chord(Key.CONTROL, 'k'));
    await driver.wait(async () => (await focusedHook(driver)) === 'head-search-input', 5000, 'Ctrl+K did not focus the box');
    await (await el(driver, hook('head-search-input'))).sendKeys('lxf');
    await driver.wait(async () => (await hitNames(driver)).length === wanted.length, 5000, 'no hits for lxf');
    // Every hit is one of them, newest change first as the service answers.
    const byService = await service(driver, 'SearchCustomers', 'lxf');
    assert.deepEqual(await hitNames(driver), byService.map((c) => c.name));
    assert.deepEqual([...new Set(byService.map((c) => c.name.replace(/\d+$/, '')))], ['林晓峰']);
    await shootBothSizes(driver, 'search-header-pinyin', async () => {
      await el(driver, hook('head-search-hit'));
    });

    const input = await el(driver, hook('head-search-input'));
    if (byService.length > 1) {
      await input.sendKeys(Key.ARROW_DOWN);
      assert.equal(await markedName(driver), byService[1].name);
      await input.sendKeys(Key.ARROW_UP);
    }
    assert.equal(await markedName(driver), byService[0].name);
    await input.sendKeys(Key.ENTER);
    await waitForRoute(driver, `/customers/${byService[0].id}`);
    await gone(driver, hook('head-search-list'));
    await el(driver, hook('profile-header'));
  });

  it('finds a phone read out with blanks, and Escape closes the box', async () => {
    const c = world.customers[3];
    const spoken = `${c.phone.slice(0, 3)} ${c.phone.slice(3, 7)} ${c.phone.slice(7)}`;
    await (await el(driver, 'body')).sendKeys(Key.chord(Key.CONTROL, 'k'));
    const input = await el(driver, hook('head-search-input'));
    assert.equal(await input.getAttribute('value'), '', 'the box kept the last text');
    await input.sendKeys(spoken);
    await driver.wait(async () => (await hitNames(driver)).includes(c.name), 5000, `no hit for ${spoken}`);
    assert.deepEqual(await hitNames(driver), [c.name]);
    await shootBothSizes(driver, 'search-header-phone', async () => {
      await el(driver, hook('head-search-hit'));
    });
    await input.sendKeys(Key.ESCAPE);
    await gone(driver, hook('head-search-list'));
    assert.equal(await present(driver, hook('head-search-list')), false);
  });

  it('the follow-up form\'s chooser finds customers by pinyin, a surname by its own reading', async () => {
    const wanted = world.customers.filter((c) => c.name.startsWith('曾静怡') && c.status !== '战败');
    assert.ok(wanted.length > 0, 'the showroom has no 曾静怡 to choose');
    await openList(driver, '/follows');
    await click(driver, hook('follows-new'));
    const form = hook('follow-form');
    await el(driver, form);
    const picker = `${form} ${hook('customer-picker')}`;
    // 曾 read "zeng" as a surname.
    await (await el(driver, `${form} ${hook('customer-search')}`)).sendKeys('zjy');
    await driver.wait(async () => (await optionTexts(driver, picker)).slice(1).some((t) => t.startsWith('曾静怡')), 5000,
      'the chooser did not find 曾静怡');
    const shown = (await optionTexts(driver, picker)).slice(1);
    assert.deepEqual(shown.map((t) => t.split(' · ')[0]), wanted.map((c) => c.name));
    if (wanted.length === 1) assert.ok((await selectedText(driver, picker)).startsWith('曾静怡'));
    await shootBothSizes(driver, 'search-chooser-pinyin', async () => {
      await el(driver, picker);
    });
    await click(driver, hook('modal-close'));
    await gone(driver, form);
  });
});
