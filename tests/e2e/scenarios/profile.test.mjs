// The customer profile in the real window: one customer's whole path through follow-up, test
// drive, order and void; the header and actions by status; attachments; a consultant refused.
import assert from 'node:assert/strict';
import { writeFileSync } from 'node:fs';
import { join } from 'node:path';
import { after, before, describe, it } from 'node:test';
import { By } from 'selenium-webdriver';
import { byTest, waitForRoute } from '../lib/app.mjs';
import { service, signIn, signOut } from '../lib/flows.mjs';
import { shootBothSizes } from '../lib/outputs.mjs';
import { choose, el, hook, present, titleOf, waitToast } from '../lib/pages.mjs';
import {
  click, clickIn, enabled, field, fill, gone, open, openList, openProfile, optionTexts, profileActions, rowHooks,
  rowWith, tabCount, textOf,
} from '../lib/pipeline.mjs';
import { day } from '../lib/seed.mjs';
import { onServer } from '../lib/server.mjs';
import { startPipelineShowroom } from '../lib/seed-pipeline.mjs';

describe('customer profile on a seeded showroom', () => {
  let app;
  let driver;
  let world;
  before(async () => {
    ({ app, world } = await startPipelineShowroom());
    driver = app.driver;
  });
  after(async () => { await app?.stop(); });

  it('takes one customer from follow-up through drive and order to a void', async () => {
    const c = world.customers.find((x) => x.status === '邀约到店');
    await openProfile(driver, c.id);
    assert.equal(await textOf(driver, hook('profile-status')), '邀约到店');
    assert.ok((await (await byTest(driver, 'nav-leads')).getAttribute('class')).split(/\s+/).includes('on'));

    // Follow-up from the profile.
    const follows = await tabCount(driver, 'follows');
    await click(driver, hook('act-follow'));
    await el(driver, hook('follow-form'));
    await fill(driver, `textarea${hook('ff-content')}, ${hook('ff-content')} textarea`, '客户确认周六上午到店试驾，顺便看一下内饰颜色');
    await click(driver, hook('ff-save'));
    await gone(driver, hook('follow-form'));
    await driver.wait(async () => (await tabCount(driver, 'follows')) === follows + 1, 10000);

    // Test drive: the status moves from "邀约到店" to "试驾".
    const drives = await tabCount(driver, 'drives');
    await click(driver, hook('act-drive'));
    await el(driver, hook('drive-form'));
    assert.equal((await titleOf(driver, '.modal'))[0], '试驾登记');
    assert.equal(await enabled(driver, field('drive-customer', 'select')), false);
    assert.ok((await optionTexts(driver, field('drive-customer', 'select'))).some((o) => o.startsWith(`${c.name} · ${c.phone}`)));
    await choose(driver, field('drive-model', 'select'), '汉 EV 2026 款');
    await fill(driver, field('drive-feedback', 'textarea'), '客户对加速和续航很满意');
    await click(driver, hook('drive-save'));
    await waitToast(driver, '试驾记录已保存', 'success');
    await gone(driver, hook('drive-form'));
    await driver.wait(async () => (await textOf(driver, hook('profile-status'))) === '试驾', 10000);
    assert.equal(await tabCount(driver, 'drives'), drives + 1);

    // Order typed with separators and a lower-case VIN.
    await click(driver, hook('act-order'));
    await el(driver, hook('order-form'));
    assert.equal((await titleOf(driver, '.modal'))[0], '录入成交');
    await choose(driver, field('order-model', 'select'), '汉 EV 2026 款');
    await fill(driver, field('order-price'), '219,800');
    await fill(driver, field('order-deposit'), '20,000');
    await fill(driver, field('order-vin'), 'lgxce4cb1r0098765');
    assert.equal(await textOf(driver, hook('order-balance')), '¥199,800');
    await click(driver, hook('order-save'));
    await waitToast(driver, '成交订单已保存', 'success');
    await gone(driver, hook('order-form'));
    await driver.wait(async () => (await textOf(driver, hook('profile-status'))) === '已成交', 10000);
    assert.deepEqual(await profileActions(driver), ['编辑', '新增跟进', '试驾登记', '删除']);
    assert.equal(await tabCount(driver, 'orders'), 1);
    const detail = await service(driver, 'GetCustomerDetail', c.id);
    const order = detail.orders[0];
    assert.deepEqual([order.vin, order.priceCents, order.depositCents, order.balanceCents],
      ['LGXCE4CB1R0098765', 21980000, 2000000, 19980000]);

    // The administrator voids it from the orders page.
    await openList(driver, '/orders');
    // Pressed in the page: WebDriver finds the freshly listed row's button not yet interactable.
    await driver.executeScript('arguments[0].click()', await (await rowWith(driver, order.code)).findElement(By.css(hook('row-void'))));
    await el(driver, hook('void-dialog'));
    await fill(driver, field('void-reason', 'textarea'), '改主意');
    await click(driver, hook('void-submit'));
    assert.equal(await textOf(driver, hook('void-error')), '请填写作废原因（不少于 4 个字）');
    assert.equal(await present(driver, hook('confirm')), false);
    await fill(driver, field('void-reason', 'textarea'), '客户家人反对，协商取消');
    await click(driver, hook('void-submit'));
    await el(driver, hook('confirm'));
    assert.match(await textOf(driver, hook('confirm')), new RegExp(`确定作废订单「${order.code}」吗？`));
    await click(driver, hook('confirm-ok'));
    await waitToast(driver, '订单已作废', 'success');
    await gone(driver, hook('void-dialog'));
    await driver.wait(async () => (await rowHooks(await rowWith(driver, order.code))).join() === 'row-profile', 10000);

    await openProfile(driver, c.id);
    assert.equal(await textOf(driver, hook('profile-status')), '跟进中');
    await click(driver, hook('tab-orders'));
    const row = await rowWith(driver, order.code);
    const tag = await row.findElement(By.css('.tag'));
    assert.equal(await textOf(driver, tag), '作废');
    assert.ok((await tag.getAttribute('class')).includes('gray'));
  });

  it('shows a restored customer as followed up again, without the loss', async () => {
    const c = world.customers.find((x) => x.status === '跟进中' && x !== world.pipeline.voided.customer);
    await service(driver, 'AddLoss', { customerId: c.id, reason: '暂不购车', remark: '客户表示明年再考虑换车的事情' });
    const loss = (await service(driver, 'ListLosses', { keyword: c.code, reason: '', ownerId: 0, from: '', to: '', page: 1, pageSize: 5 })).list[0];
    await openProfile(driver, c.id);
    assert.equal(await textOf(driver, hook('profile-status')), '战败');
    assert.equal(await tabCount(driver, 'losses'), 1);
    await service(driver, 'RestoreLoss', loss.id);
    await open(driver, '/dashboard');  // the same address again would not reload the page
    await openProfile(driver, c.id);
    await driver.wait(async () => (await textOf(driver, hook('profile-status'))) === '跟进中', 10000);
    assert.equal(await tabCount(driver, 'losses'), 0);
  });

  it('opens an uploaded attachment with the desktop opener and refuses an 11 MB file', async () => {
    const c = world.customers.find((x) => x.status === '试驾');
    const small = join(app.dataDir, '报价单.txt');
    const big = join(app.dataDir, 'big.bin');
    writeFileSync(small, '汉 EV 2026 款 报价 219800\n');
    writeFileSync(big, Buffer.alloc(11 * 1024 * 1024));
    await openProfile(driver, c.id);
    await click(driver, hook('tab-files'));
    await (await byTest(driver, 'upload-input')).sendKeys(small);
    await waitToast(driver, '附件上传成功', 'success');
    const row = await rowWith(driver, '报价单.txt', 'att-row');
    assert.equal(await tabCount(driver, 'files'), 1);
    await clickIn(row, 'att-open');
    // The server store hands the opener a private copy named by the attachment's id.
    const reached = onServer ? (l) => /\/\.opened\/[^/]+\/attachment-\d+\.txt$/.test(l) : (l) => l.endsWith('_报价单.txt');
    await driver.wait(async () => app.opened().some((l) => reached(decodeURIComponent(l))), 5000, 'the attachment did not reach the opener');

    await (await byTest(driver, 'upload-input')).sendKeys(big);
    await waitToast(driver, '单个附件不能超过 10MB', 'error');
    assert.equal((await service(driver, 'GetCustomerDetail', c.id)).attachments.length, 1);
  });

  it('shows the profile header by status: overdue date, a lost and a dealt customer', async () => {
    const due = world.dueToday;
    await openProfile(driver, due.id);
    const next = await el(driver, hook('profile-next'));
    assert.equal(await textOf(driver, next), `下次回访 ${day(0)}`);
    assert.ok((await next.getAttribute('class')).includes('overdue'));
    const lost = world.customers.find((x) => x.status === '战败');
    await openProfile(driver, lost.id);
    assert.deepEqual(await profileActions(driver), ['编辑', '删除']);
    assert.equal(await tabCount(driver, 'losses'), 1);
  });

  it('pictures the profile and its tabs at both window sizes', async () => {
    const dealt = world.customers.find((x) => x.status === '已成交');
    await shootBothSizes(driver, 'profile', () => openProfile(driver, dealt.id));
    for (const tab of ['drives', 'orders', 'files']) {
      await shootBothSizes(driver, `profile-${tab}`, async () => {
        await openProfile(driver, dealt.id);
        await click(driver, hook(`tab-${tab}`));
      });
    }
    await click(driver, hook('tab-follows'));
  });

  it('refuses a consultant the profile of another consultant\'s customer', async () => {
    await signOut(driver);
    const me = world.consultants[0];
    await signIn(driver, me.username, me.password);
    await waitForRoute(driver, '/dashboard');
    const other = world.customers.find((x) => x.owner.id !== me.id);
    await open(driver, `/customers/${other.id}`);
    await waitToast(driver, '只能操作自己名下的客户', 'error');
    assert.equal((await textOf(driver, hook('profile-missing'))).includes('客户不存在或无权查看'), true);
  });
});
