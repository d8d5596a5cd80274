// The follow-up page and form on a seeded showroom: overdue marks, the pending figure, recording
// follow-ups (new, again, from the lead pool), the client checks, export and a consultant's note.
import assert from 'node:assert/strict';
import { mkdirSync } from 'node:fs';
import { join } from 'node:path';
import { after, afterEach, before, describe, it } from 'node:test';
import { Key } from 'selenium-webdriver';
import { answerSaveDialog, callApp, goTo, screenshot, waitForRoute } from '../lib/app.mjs';
import { signIn, signOut } from '../lib/flows.mjs';
import {
  calls, choose, countCalls, el, noToasts, focusedHook, hook, present, resizeWindow, rowTexts, selectedText, setValue,
  textAt, titleOf, waitText, waitToast,
} from '../lib/pages.mjs';
import { day, startSeededApp } from '../lib/seed.mjs';
import { readSheet } from '../lib/xlsx.mjs';

const FORM = hook('follow-form');
// Own inputs of a FormField carry the hook themselves; a slotted control sits inside it.
const field = (name, control = '') => `${FORM} ${hook(name)}${control ? ` ${control}` : ''}`;
const PICKER = `${FORM} ${hook('customer-picker')}`;

async function openFollows(driver) {
  await goTo(driver, '/follows');
  await waitForRoute(driver, '/follows');
  await waitText(driver, hook('follows-total'), /^共 \d+ 条跟进记录$/);
}

async function search(driver, keyword) {
  await setValue(driver, hook('filter-keyword'), keyword);
  await (await el(driver, hook('filter-search'))).click();
  await driver.sleep(150);
  await driver.wait(async () => !(await present(driver, hook('table-loading'))), 5000);
}

const closed = async (driver) => driver.wait(async () => !(await present(driver, FORM)), 5000);

describe('follow-ups page', () => {
  let app;
  let world;
  let driver;
  let total;
  before(async () => {
    ({ app, world } = await startSeededApp());
    driver = app.driver;
    total = world.customers.reduce((n, c) => n + c.follows, 0);
    await signIn(driver, world.admin.username, world.admin.password);
    await waitForRoute(driver, '/dashboard');
    await openFollows(driver);
  });
  after(async () => { await app?.stop(); });
  // A failed step leaves no dialog over the next one.
  afterEach(async () => {
    if (driver && await present(driver, '.modal-mask')) await driver.actions().sendKeys(Key.ESCAPE).perform();
  });

  it('lists follow-ups with the pending figure, an overdue mark under a past next date and none for today', async () => {
    assert.equal(await textAt(driver, hook('follows-total')), `共 ${total} 条跟进记录`);
    assert.equal(await textAt(driver, hook('follows-pending')), `当前待回访 ${world.pendingFollows} 位客户`);
    assert.equal(await textAt(driver, hook('follows-sub')), '全店跟进记录与回访计划 · 到期回访自动进入首页提醒');
    await noToasts(driver);
    await screenshot(driver, 'follows-admin');

    const late = world.overdue[0];
    const days = Math.round((Date.parse(day(0)) - Date.parse(late.nextAt)) / 86400000);
    await search(driver, late.code);
    assert.equal((await rowTexts(driver))[0][6], `${late.nextAt}\n逾期 ${days} 天`);
    await search(driver, world.dueToday.code);
    assert.equal((await rowTexts(driver))[0][6], day(0));
    await search(driver, '');
  });

  it('records a follow-up with a past next date: the pending figure grows and the row shows it overdue', async () => {
    const lead = world.customers.find((c) => c.status === '新线索');
    await (await el(driver, hook('follows-new'))).click();
    await el(driver, FORM);
    assert.deepEqual(await titleOf(driver, FORM), ['新增跟进记录', '记录沟通内容并设定下次回访']);
    assert.equal(await focusedHook(driver), 'customer-picker');
    assert.equal(await (await el(driver, PICKER)).isEnabled(), true);
    await choose(driver, PICKER, `${lead.name} · ${lead.phone} · ${lead.code}`);
    await waitText(driver, `${FORM} ${hook('ff-customer')} .hint`,
      `当前状态：新线索　归属销售：${lead.owner.name}　意向车型：${lead.model}`);
    await setValue(driver, field('ff-at'), `${day(-3)}T10:30`);
    await choose(driver, field('ff-way', 'select'), '微信');
    await setValue(driver, field('ff-next'), day(-1));
    await setValue(driver, field('ff-content'), '微信发送了宋 PLUS 的配置表和本月金融政策，客户说周末考虑');
    await setValue(driver, field('ff-feedback'), '想等月底看看有没有更大优惠');
    await (await el(driver, `${FORM} ${hook('ff-quoted')} input`)).click();
    await noToasts(driver);
    await screenshot(driver, 'follow-form');
    await (await el(driver, field('ff-feedback'))).sendKeys(Key.ENTER);  // Enter in the last field saves
    await waitToast(driver, '跟进记录已保存');
    await closed(driver);
    await waitText(driver, hook('follows-total'), `共 ${total + 1} 条跟进记录`);
    assert.equal(await textAt(driver, hook('follows-pending')), `当前待回访 ${world.pendingFollows + 1} 位客户`);
    await search(driver, lead.code);
    const [row] = await rowTexts(driver);
    assert.deepEqual([row[0], row[4], row[6], row[8]], [`${day(-3)}\n10:30`, '微信', `${day(-1)}\n逾期 1 天`, '跟进中']);
    assert.equal(row[5], '微信发送了宋 PLUS 的配置表和本月金融政策，客户说周末考虑\n反馈：想等月底看看有没有更大优惠');
  });

  it('opens "再跟进" locked on the customer, checks content and next date without calling the service', async () => {
    const lead = world.customers.find((c) => c.status === '新线索');
    await (await el(driver, hook('row-again'))).click();
    await el(driver, FORM);
    assert.equal(await (await el(driver, PICKER)).isEnabled(), false);
    assert.equal(await selectedText(driver, PICKER), `${lead.name} · ${lead.phone} · ${lead.code}`);
    await countCalls(driver, 'AddFollow');
    await setValue(driver, field('ff-content'), '  客户说再考虑一下吧  ');  // nine characters
    await (await el(driver, hook('ff-save'))).click();
    await waitText(driver, `${FORM} ${hook('ff-error')}`, '跟进内容不少于 10 个字，请描述沟通要点');
    await setValue(driver, field('ff-content'), '客户说再考虑一下吧，下周二再联系');
    await setValue(driver, field('ff-at'), `${day(0)}T09:00`);
    await setValue(driver, field('ff-next'), day(-1));
    await (await el(driver, hook('ff-save'))).click();
    await waitText(driver, `${FORM} ${hook('ff-error')}`, '下次回访时间不能早于本次跟进时间');
    assert.equal(await calls(driver, 'AddFollow'), 0);

    // An empty follow time goes to the service empty; it records the current minute.
    await setValue(driver, field('ff-next'), '');
    await setValue(driver, field('ff-at'), '');
    await (await el(driver, hook('ff-save'))).click();
    await waitToast(driver, '跟进记录已保存');
    assert.equal(await calls(driver, 'AddFollow'), 1);
    await closed(driver);
    const [row] = await rowTexts(driver);
    assert.match(row[0], new RegExp(`^${day(0)}\\n\\d\\d:\\d\\d$`));
    assert.equal(row[6], '—');
  });

  it('shows the refusal for a lost customer in the form', async () => {
    const lost = world.customers.find((c) => c.status === '战败');
    await search(driver, lost.code);
    await (await el(driver, hook('row-again'))).click();
    await el(driver, FORM);
    await setValue(driver, field('ff-content'), '客户来电询问新款车型，想重新了解一下');
    await (await el(driver, hook('ff-save'))).click();
    await waitText(driver, `${FORM} ${hook('ff-error')}`, '战败客户请先恢复为跟进线索后再跟进');
    await (await el(driver, hook('ff-cancel'))).click();
    await closed(driver);
  });

  it('opens the form from /follows?new=1 with the customer to choose', async () => {
    await goTo(driver, '/dashboard');
    await waitForRoute(driver, '/dashboard');
    await goTo(driver, '/follows?new=1');
    await el(driver, FORM);
    assert.equal(await (await el(driver, PICKER)).isEnabled(), true);
    assert.equal(await selectedText(driver, PICKER), '请选择客户');
    await (await el(driver, hook('ff-save'))).click();
    await waitText(driver, `${FORM} ${hook('ff-error')}`, '请选择要跟进的客户');
    await (await el(driver, `${FORM} ${hook('modal-close')}`)).click();
    await closed(driver);
  });

  it('opens the same form from the lead pool with that customer as the only choice', async () => {
    const c = world.customers.find((x) => x.status === '邀约到店');
    await goTo(driver, '/leads');
    await waitText(driver, hook('leads-total'), /^共 \d+ 位客户$/);
    await search(driver, c.code);
    await (await el(driver, hook('row-follow'))).click();
    await el(driver, FORM);
    assert.equal(await (await el(driver, PICKER)).isEnabled(), false);
    const options = await driver.executeScript('return Array.from(arguments[0].options, (o) => o.text)', await el(driver, PICKER));
    assert.deepEqual(options, ['请选择客户', `${c.name} · ${c.phone} · ${c.code}`]);
    await setValue(driver, field('ff-content'), '客户确认周六上午十点到店看车并试驾');
    await setValue(driver, field('ff-next'), day(5));
    await (await el(driver, hook('ff-save'))).click();
    await waitToast(driver, '跟进记录已保存');
    await closed(driver);
    const [row] = await rowTexts(driver);
    assert.equal(row[7].slice(0, 10), day(0));  // 最近跟进 is now
  });

  it('exports the filtered follow-ups', async () => {
    await openFollows(driver);
    await choose(driver, hook('filter-way'), '到店');
    await (await el(driver, hook('filter-search'))).click();
    await waitText(driver, hook('follows-total'), /^共 \d+ 条跟进记录$/);
    const shown = Number((await textAt(driver, hook('follows-total'))).match(/\d+/)[0]);
    assert.ok(shown > 0);
    const target = join(app.dataDir, 'exports', 'follows.xlsx');
    mkdirSync(join(app.dataDir, 'exports'), { recursive: true });
    await (await el(driver, hook('export'))).click();
    await answerSaveDialog('^选择导出位置$', target);
    await waitToast(driver, '导出成功');
    const sheet = readSheet(target);
    assert.equal(sheet[0][4], '跟进方式');
    const rows = sheet.slice(1, -1);
    assert.equal(rows.length, shown);
    assert.ok(rows.every((r) => r[4] === '到店'));
  });

  it('fits the smallest window', async () => {
    await resizeWindow(driver, 1120, 720);
    await openFollows(driver);
    await (await el(driver, hook('filter-reset'))).click();
    await driver.sleep(300);
    await noToasts(driver);
    await screenshot(driver, 'follows-admin-1120');
    await (await el(driver, hook('follows-new'))).click();
    await el(driver, FORM);
    const c = world.customers.find((x) => x.status === '跟进中');
    await choose(driver, PICKER, `${c.name} · ${c.phone} · ${c.code}`);
    await noToasts(driver);
    await screenshot(driver, 'follow-form-1120');
    await (await el(driver, hook('ff-cancel'))).click();
    await resizeWindow(driver, 1360, 860);
  });

  it('shows a consultant the own-name note and no owner filter', async () => {
    await signOut(driver);
    const me = world.consultants[2];
    await signIn(driver, me.username, me.password);
    await waitForRoute(driver, '/dashboard');
    await openFollows(driver);
    assert.equal(await textAt(driver, hook('follows-sub')), '我名下的跟进记录与回访计划 · 到期回访自动进入首页提醒');
    assert.equal(await present(driver, hook('filter-owner')), false);
    await (await el(driver, hook('follows-new'))).click();
    await el(driver, FORM);
    assert.equal(await textAt(driver, `${FORM} ${hook('ff-note')}`), `跟进人：${me.name}　跟进记录将按时间线归档到客户档案`);
    const options = await driver.executeScript('return Array.from(arguments[0].options, (o) => o.value)', await el(driver, PICKER));
    const own = new Set(world.customers.filter((c) => c.owner === me && c.status !== '战败').map((c) => String(c.id)));
    assert.deepEqual(options.slice(1).sort(), [...own].sort());
    await noToasts(driver);
    await screenshot(driver, 'follow-form-consultant');
    await (await el(driver, hook('ff-cancel'))).click();
    assert.ok((await callApp(driver, 'CurrentUser')).value.id === me.id);
  });
});
