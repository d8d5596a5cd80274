// The lead pool and the customer form on a seeded showroom: creating and finding customers,
// refusals in the form, closed statuses, attachments, deletion, export, and a consultant's view.
import assert from 'node:assert/strict';
import { mkdirSync, rmSync, writeFileSync } from 'node:fs';
import { join } from 'node:path';
import { after, afterEach, before, describe, it } from 'node:test';
import { Key } from 'selenium-webdriver';
import { answerSaveDialog, callApp, goTo, screenshot, waitForRoute } from '../lib/app.mjs';
import { signIn, signOut } from '../lib/flows.mjs';
import {
  calls, choose, countCalls, el, noToasts, focusedHook, hook, present, resizeWindow, rowTexts, selectedText, setValue,
  textAt, titleOf, toastTexts, waitText, waitToast,
} from '../lib/pages.mjs';
import { storedFiles } from '../lib/outputs.mjs';
import { startSeededApp } from '../lib/seed.mjs';
import { readSheet } from '../lib/xlsx.mjs';

const FORM = hook('customer-form');
// Own inputs of a FormField carry the hook themselves; a slotted control sits inside it.
const field = (name, control = '') => `${FORM} ${hook(name)}${control ? ` ${control}` : ''}`;

async function openLeads(driver) {
  await goTo(driver, '/leads');
  await waitForRoute(driver, '/leads');
  await waitText(driver, hook('leads-total'), /^共 \d+ 位客户$/);
}

async function search(driver, keyword) {
  await setValue(driver, hook('filter-keyword'), keyword);
  await (await el(driver, hook('filter-search'))).click();
  await driver.sleep(150);
  await driver.wait(async () => !(await present(driver, hook('table-loading'))), 5000);
}

async function service(driver, method, ...args) {
  const r = await callApp(driver, method, ...args);
  assert.ok(r.ok, r.error);
  return r.value;
}

async function fillNewCustomer(driver, c) {
  await setValue(driver, field('cf-name'), c.name);
  await setValue(driver, field('cf-phone'), c.phone);
  await choose(driver, field('cf-model', 'select'), c.model);
  await choose(driver, field('cf-source', 'select'), c.source);
  if (c.color) await setValue(driver, field('cf-color'), c.color);
  if (c.budget) await setValue(driver, field('cf-budget'), c.budget);
  if (c.owner) await choose(driver, field('cf-owner', 'select'), c.owner, { prefix: true });
  if (c.remark) await setValue(driver, field('cf-remark'), c.remark);
}

describe('leads page', () => {
  let app;
  let world;
  let driver;
  before(async () => {
    ({ app, world } = await startSeededApp());
    driver = app.driver;
    await signIn(driver, world.admin.username, world.admin.password);
    await waitForRoute(driver, '/dashboard');
    await openLeads(driver);
  });
  after(async () => { await app?.stop(); });
  // A failed step leaves no dialog over the next one.
  afterEach(async () => {
    if (driver && await present(driver, '.modal-mask')) await driver.actions().sendKeys(Key.ESCAPE).perform();
  });

  it('lists the pool without lost customers, with the pending figure in the foot', async () => {
    const lost = world.customers.filter((c) => c.status === '战败');
    assert.equal(await textAt(driver, hook('leads-total')), `共 ${world.customers.length - lost.length} 位客户`);
    assert.equal(await textAt(driver, hook('leads-pending')), `待回访 ${world.pendingCustomers} 位`);
    assert.equal(await textAt(driver, hook('leads-sub')), '全店客户线索池，可分配归属销售');
    const rows = await rowTexts(driver);
    assert.equal(rows.length, 20);
    assert.ok(rows.every((r) => !r.includes('战败')));
    await noToasts(driver);
    await screenshot(driver, 'leads-admin');
    await choose(driver, hook('filter-status'), '战败');
    await (await el(driver, hook('filter-search'))).click();
    await waitText(driver, hook('leads-total'), `共 ${lost.length} 位客户`);
    assert.equal(await present(driver, hook('leads-pending')), false);
    await (await el(driver, hook('filter-reset'))).click();
    await waitText(driver, hook('leads-total'), `共 ${world.customers.length - lost.length} 位客户`);
  });

  it('creates a customer through the form (a double click saves once) and finds it by phone fragment and by code', async () => {
    await (await el(driver, hook('leads-new'))).click();
    await el(driver, FORM);
    assert.deepEqual(await titleOf(driver, FORM), ['新增客户', '录入新的客户线索']);
    assert.equal(await focusedHook(driver), 'cf-name');
    assert.equal(await selectedText(driver, field('cf-owner', 'select')), `${world.admin.name}（管理员）`);
    await fillNewCustomer(driver, {
      name: '欧阳明轩', phone: '13912345678', model: '汉 DM-i', source: '抖音', color: '雪域白', budget: '20-25 万',
      owner: world.consultants[1].name, remark: '看过抖音直播，想了解置换补贴',
    });
    await noToasts(driver);
    await screenshot(driver, 'customer-form-new');
    await countCalls(driver, 'SaveCustomer');
    await driver.actions().doubleClick(await el(driver, hook('cf-save'))).perform();
    await waitToast(driver, '客户新增成功');
    await driver.wait(async () => !(await present(driver, FORM)), 5000);
    assert.equal(await calls(driver, 'SaveCustomer'), 1);

    await search(driver, '1234567');
    const rows = await rowTexts(driver);
    assert.equal(rows.length, 1);
    const [code, name, phone, model, source, status, owner, last] = rows[0];
    assert.match(code, /^KH-\d{4}-\d{4}$/);
    assert.deepEqual([name, phone, model, source, status, owner, last],
      ['欧阳明轩', '13912345678', '汉 DM-i\n预算 20-25 万', '抖音', '新线索', world.consultants[1].name, '—']);
    await search(driver, code);
    assert.deepEqual((await rowTexts(driver)).map((r) => r[1]), ['欧阳明轩']);
  });

  it('saves with Enter in a field, and shows a refused duplicate phone in the error line with nothing created', async () => {
    const taken = world.customers[3];
    const before = (await service(driver, 'ListCustomers', { page: 1, pageSize: 1 })).total;
    await (await el(driver, hook('leads-new'))).click();
    await fillNewCustomer(driver, { name: '上官婉', phone: taken.phone, model: '海鸥', source: '到店' });
    await (await el(driver, field('cf-budget'))).sendKeys(Key.ENTER);
    await waitText(driver, `${FORM} ${hook('cf-error')}`, `该手机号已被客户 ${taken.code} 使用`);
    assert.equal((await service(driver, 'ListCustomers', { page: 1, pageSize: 1 })).total, before);
    // The client checks come first and stop before the service.
    await setValue(driver, field('cf-phone'), '1391234567');
    await (await el(driver, hook('cf-save'))).click();
    await waitText(driver, `${FORM} ${hook('cf-error')}`, '请输入正确的 11 位手机号码');
    await setValue(driver, field('cf-phone'), '13700001111');
    await (await el(driver, field('cf-budget'))).sendKeys(Key.ENTER);
    await waitToast(driver, '客户新增成功');
    assert.equal((await service(driver, 'ListCustomers', { page: 1, pageSize: 1 })).total, before + 1);
  });

  it('edits a closed customer with the status locked, and keeps the status on save', async () => {
    const deal = world.customers.find((c) => c.status === '已成交');
    await search(driver, deal.code);
    await (await el(driver, hook('row-edit'))).click();
    await el(driver, FORM);
    assert.deepEqual(await titleOf(driver, FORM), ['编辑客户', '更新客户基础信息与意向']);
    const status = await el(driver, field('cf-status', 'select'));
    assert.equal(await status.isEnabled(), false);
    assert.equal(await selectedText(driver, field('cf-status', 'select')), '已成交');
    assert.equal(await textAt(driver, `${FORM} ${hook('cf-status')} .hint`), '成交状态由成交订单管理');
    await setValue(driver, field('cf-remark'), '已提车，推荐了两位同事');
    await noToasts(driver);
    await screenshot(driver, 'customer-form-deal');
    await (await el(driver, hook('cf-save'))).click();
    await waitToast(driver, '客户资料已保存');
    const saved = await service(driver, 'GetCustomerDetail', deal.id);
    assert.deepEqual([saved.customer.status, saved.customer.remark], ['已成交', '已提车，推荐了两位同事']);
  });

  it('uploads the queued files after the save, skipping one over 10MB, and deletes one again', async () => {
    const dir = join(app.dataDir, 'upload');
    mkdirSync(dir, { recursive: true });
    const files = {
      '报价单.pdf': Buffer.from('%PDF-1.4 报价单'),
      '驾驶证 正面.png': Buffer.from([0x89, 0x50, 0x4e, 0x47, 0x0d, 0x0a, 0x1a, 0x0a, 1, 2, 3]),
      'video.mp4': Buffer.alloc(12 * 1024 * 1024, 7),
    };
    for (const [name, bytes] of Object.entries(files)) writeFileSync(join(dir, name), bytes);

    await (await el(driver, hook('leads-new'))).click();
    await fillNewCustomer(driver, { name: '司马嘉怡', phone: '18611112222', model: '宋 PLUS DM-i', source: '转介绍' });
    const chooser = await driver.findElement({ css: `${FORM} ${hook('cf-file')}` });
    await chooser.sendKeys(Object.keys(files).map((n) => join(dir, n)).join('\n'));
    await waitToast(driver, 'video.mp4 超过 10MB，已跳过', 'error');
    await driver.wait(async () => (await driver.findElements({ css: hook('cf-queued') })).length === 2, 5000);
    await screenshot(driver, 'customer-form-files');
    await (await el(driver, hook('cf-save'))).click();
    await waitToast(driver, '客户新增成功');

    await search(driver, '18611112222');
    const [row] = await service(driver, 'ListCustomers', { keyword: '18611112222', page: 1, pageSize: 1 }).then((p) => p.list);
    const stored = await storedFiles(app, row.id);
    assert.equal(stored.length, 2);
    for (const [name, bytes] of Object.entries(files).slice(0, 2)) {
      const file = stored.find((f) => f.name.endsWith(`_${name}`));
      assert.ok(file, `${name} not stored: ${stored.map((f) => f.name)}`);
      assert.deepEqual(file.bytes, bytes);
    }

    await (await el(driver, hook('row-edit'))).click();
    await driver.wait(async () => (await driver.findElements({ css: hook('cf-attachment') })).length === 2, 5000);
    await (await el(driver, `${hook('cf-attachment')} ${hook('cf-attachment-delete')}`)).click();
    await waitToast(driver, '附件已删除');
    assert.equal((await driver.findElements({ css: hook('cf-attachment') })).length, 1);
    assert.equal((await storedFiles(app, row.id)).length, 1);
    await (await el(driver, hook('cf-cancel'))).click();
    await driver.wait(async () => !(await present(driver, FORM)), 5000);
  });

  it('deletes a customer only after the confirmation; cancelling calls nothing', async () => {
    const victim = world.customers.find((c) => c.status === '新线索');
    await search(driver, victim.code);
    await countCalls(driver, 'DeleteCustomer');
    await (await el(driver, hook('row-delete'))).click();
    assert.equal(await textAt(driver, `${hook('confirm')} .modal-body`),
      `确定删除客户「${victim.name}」（${victim.code}）吗？\n其跟进、试驾、成交记录将一并删除，且不可恢复。`);
    await (await el(driver, hook('confirm-cancel'))).click();
    assert.equal(await calls(driver, 'DeleteCustomer'), 0);
    assert.equal((await rowTexts(driver)).length, 1);
    await (await el(driver, hook('row-delete'))).click();
    await (await el(driver, hook('confirm-ok'))).click();
    await waitToast(driver, '客户已删除');
    await waitText(driver, hook('leads-total'), '共 0 位客户');
    assert.equal(await textAt(driver, hook('table-empty')), '暂无符合条件的客户');
    assert.equal(await calls(driver, 'DeleteCustomer'), 1);
    victim.deleted = true;
  });

  it('exports the filtered list through the save dialog; a cancelled dialog shows nothing', async () => {
    await setValue(driver, hook('filter-keyword'), '');
    await choose(driver, hook('filter-status'), '试驾');
    await (await el(driver, hook('filter-search'))).click();
    const drives = world.customers.filter((c) => c.status === '试驾');
    await waitText(driver, hook('leads-total'), `共 ${drives.length} 位客户`);
    const listed = (await rowTexts(driver)).map((r) => r[0]);

    const target = join(app.dataDir, 'exports', 'leads.xlsx');
    mkdirSync(join(app.dataDir, 'exports'), { recursive: true });
    rmSync(target, { force: true });
    await (await el(driver, hook('export'))).click();
    await waitText(driver, hook('export'), '导出中…');
    await answerSaveDialog('^选择导出位置$', target);
    await waitToast(driver, '导出成功');
    const sheet = readSheet(target);
    assert.equal(sheet[0][0], '客户编号');
    assert.deepEqual(sheet.slice(1, 1 + drives.length).map((r) => r[0]), listed);
    assert.ok(sheet.slice(1, 1 + drives.length).every((r) => r[8] === '试驾'));
    assert.deepEqual(sheet[1 + drives.length].slice(0, 2), ['合计', `${drives.length} 位客户`]);

    await driver.sleep(2700);  // the success toast has gone
    await (await el(driver, hook('export'))).click();
    await answerSaveDialog('^选择导出位置$', null);
    await waitText(driver, hook('export'), '导出 Excel');
    await driver.sleep(300);
    assert.deepEqual(await toastTexts(driver), []);
  });

  it('opens the empty form from /leads?new=1', async () => {
    await goTo(driver, '/dashboard');
    await waitForRoute(driver, '/dashboard');
    await goTo(driver, '/leads?new=1');
    await el(driver, FORM);
    assert.equal(await (await el(driver, field('cf-name'))).getAttribute('value'), '');
    await waitText(driver, hook('leads-total'), /^共 \d+ 位客户$/);
    await driver.actions().sendKeys('\uE00C').perform();  // Escape
    await driver.wait(async () => !(await present(driver, FORM)), 5000);
  });

  it('fits the smallest window', async () => {
    await resizeWindow(driver, 1120, 720);
    await openLeads(driver);
    await (await el(driver, hook('filter-reset'))).click();
    await driver.sleep(300);
    await noToasts(driver);
    await screenshot(driver, 'leads-admin-1120');
    await (await el(driver, hook('leads-new'))).click();
    await el(driver, FORM);
    await noToasts(driver);
    await screenshot(driver, 'customer-form-1120');
    await (await el(driver, hook('cf-cancel'))).click();
    await resizeWindow(driver, 1360, 860);
  });

  it('shows a consultant only their own customers, without the owner filter or deletion', async () => {
    await signOut(driver);
    const me = world.consultants[0];
    await signIn(driver, me.username, me.password);
    await waitForRoute(driver, '/dashboard');
    await openLeads(driver);
    const mine = world.customers.filter((c) => c.owner === me && c.status !== '战败' && !c.deleted);
    assert.equal(await textAt(driver, hook('leads-total')), `共 ${mine.length} 位客户`);
    assert.equal(await textAt(driver, hook('leads-sub')), '仅展示我名下的客户线索');
    assert.equal(await present(driver, hook('filter-owner')), false);
    assert.equal(await present(driver, hook('row-delete')), false);
    const rows = await rowTexts(driver);
    assert.ok(rows.length > 0 && rows.every((r) => r[6] === me.name), JSON.stringify(rows));
    // Another consultant's customer is not found even by its exact code.
    const other = world.customers.find((c) => c.owner !== me);
    await search(driver, other.code);
    await waitText(driver, hook('leads-total'), '共 0 位客户');
    await noToasts(driver);
    await screenshot(driver, 'leads-consultant-empty');
    await search(driver, '');

    await (await el(driver, hook('leads-new'))).click();
    const owner = await el(driver, field('cf-owner', 'select'));
    assert.equal(await owner.isEnabled(), false);
    assert.equal(await selectedText(driver, field('cf-owner', 'select')), `${me.name}（销售顾问）`);
    await (await el(driver, hook('cf-cancel'))).click();

    await goTo(driver, '/follows');
    await waitForRoute(driver, '/follows');
    await waitText(driver, hook('follows-total'), /^共 \d+ 条跟进记录$/);
    const own = world.customers.filter((c) => c.owner === me && !c.deleted);
    const codes = new Set(own.map((c) => c.code));
    const follows = own.reduce((n, c) => n + c.follows, 0);
    assert.equal(await textAt(driver, hook('follows-total')), `共 ${follows} 条跟进记录`);
    const followRows = await rowTexts(driver);
    assert.ok(followRows.every((r) => codes.has(r[1])), JSON.stringify(followRows));
  });
});
