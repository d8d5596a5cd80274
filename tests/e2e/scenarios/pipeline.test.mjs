// Test drives, orders and losses in the real window: the figures against the database, the
// entry forms with their checks, void and restore, and the exports.
import assert from 'node:assert/strict';
import { after, before, describe, it } from 'node:test';
import { startApp } from '../lib/app.mjs';
import { service, signedInAdmin } from '../lib/flows.mjs';
import { cancelExport, exportThroughPage } from '../lib/outputs.mjs';
import { choose, el, hook, setValue, titleOf, waitToast } from '../lib/pages.mjs';
import {
  ALL_DRIVES, ALL_LOSSES, ALL_ORDERS, click, clickIn, dialog, enabled, field, fill, gone, noRowWith, openList,
  rowHooks, rowWith, statValue, textOf,
} from '../lib/pipeline.mjs';
import { day, minute } from '../lib/seed.mjs';
import { startPipelineShowroom } from '../lib/seed-pipeline.mjs';

describe('order and drive figures against the database', () => {
  let app;
  let driver;
  before(async () => {
    app = await startApp();
    driver = app.driver;
    await signedInAdmin(driver);
  });
  after(async () => { await app?.stop(); });

  it('shows 3 台, ¥300 and ¥100 for three orders of which one is voided', async () => {
    const ids = [];
    for (const [i, name] of ['何雨萱', '蒋文博', '曹一鸣'].entries()) {
      const saved = await service(driver, 'SaveCustomer', {
        id: 0, name, phone: `1391234567${i}`, gender: '男', model: '海鸥', color: '', budget: '', source: '到店',
        status: '跟进中', ownerId: 0, remark: '',
      });
      ids.push(saved.id);
    }
    const orders = [];
    for (const [i, yuan] of [100, 200, 500].entries()) {
      orders.push(await service(driver, 'SaveOrder', {
        id: 0, customerId: ids[i], model: '海鸥', vin: '', priceCents: yuan * 100, depositCents: 0, balanceCents: yuan * 100,
        dealDate: day(0), sellerId: 0, deliveryDate: '', deliveryPlace: '',
      }));
    }
    await service(driver, 'VoidOrder', orders[2].id, '客户取消购车');
    await service(driver, 'SaveDrive', {
      id: 0, customerId: ids[0], model: '海鸥', driveAt: minute(0, 9, 30), sellerId: 0, checked: '已核验', route: '', feedback: '', quoted: false,
    });
    await service(driver, 'SaveDrive', {
      id: 0, customerId: ids[2], model: '海鸥', driveAt: minute(0, 11, 0), sellerId: 0, checked: '未核验', route: '', feedback: '', quoted: false,
    });

    const page = await service(driver, 'ListOrders', ALL_ORDERS);
    assert.deepEqual([page.total, page.amount], [3, 30000]);
    await openList(driver, '/orders');
    assert.equal(await statValue(driver, 'stat-count'), '3台');
    assert.equal(await statValue(driver, 'stat-amount'), '¥300');
    assert.equal(await statValue(driver, 'stat-average'), '¥100');
    assert.match(await textOf(driver, hook('list-foot')), /共 3 台\s*成交金额 ¥300\s*作废订单不计入金额/);
    // A voided row offers only the profile.
    const voided = await rowWith(driver, orders[2].code);
    assert.deepEqual(await rowHooks(voided), ['row-profile']);
    assert.ok((await textOf(driver, voided)).includes('作废'));

    const drives = await service(driver, 'ListDrives', ALL_DRIVES);
    assert.deepEqual([drives.monthCount, drives.checkedCount, drives.convertRate], [2, 1, 50]);
    await openList(driver, '/drives');
    assert.equal(await statValue(driver, 'stat-month'), '2批');
    assert.equal(await statValue(driver, 'stat-checked'), '1批');
    assert.equal(await statValue(driver, 'stat-rate'), '50.0%');
  });
});

describe('drives, orders and losses on a seeded showroom', () => {
  let app;
  let driver;
  let world;
  before(async () => {
    ({ app, world } = await startPipelineShowroom());
    driver = app.driver;
  });
  after(async () => { await app?.stop(); });

  it('records a loss with its checks, then restores it', async () => {
    const c = world.customers.find((x) => x.status === '跟进中' && x !== world.pipeline.voided.customer);
    await openList(driver, '/losses');
    const before = await service(driver, 'ListLosses', ALL_LOSSES);
    const countOf = (page, reason) => page.dist.find((d) => d.reason === reason)?.count ?? 0;

    await click(driver, hook('new-loss'));
    await el(driver, hook('loss-form'));
    await choose(driver, field('loss-customer', 'select'), `${c.name} · ${c.phone}`, { prefix: true });
    assert.match(await textOf(driver, hook('loss-customer')), new RegExp(`客户编号：${c.code}　归属销售：${c.owner.name}`));
    await choose(driver, field('loss-reason', 'select'), '价格偏高');
    await fill(driver, field('loss-remark', 'textarea'), '客户嫌落地价太高了');  // nine characters
    await click(driver, hook('loss-save'));
    assert.equal(await textOf(driver, hook('loss-error')), '战败说明不少于 10 个字，请记录具体情况');
    assert.equal((await service(driver, 'ListLosses', ALL_LOSSES)).total, before.total);
    await fill(driver, field('loss-remark', 'textarea'), '客户觉得落地价太高了，已在他店下定');
    await click(driver, hook('loss-save'));
    await waitToast(driver, '已登记战败', 'success');
    await gone(driver, hook('loss-form'));
    await rowWith(driver, c.code);
    const after = await service(driver, 'ListLosses', ALL_LOSSES);
    assert.equal(countOf(after, '价格偏高'), countOf(before, '价格偏高') + 1);
    assert.match(await textOf(driver, hook('loss-chart')), new RegExp(`价格偏高\\s*${countOf(after, '价格偏高')} 位 · `));

    // A customer who bought is accepted by the form and refused by the service.
    const dealt = world.customers.find((x) => x.status === '已成交');
    await click(driver, hook('new-loss'));
    await choose(driver, field('loss-customer', 'select'), `${dealt.name} · ${dealt.phone}`, { prefix: true });
    await choose(driver, field('loss-reason', 'select'), '选择他店');
    await fill(driver, field('loss-remark', 'textarea'), '客户已经提车，这里只是误操作的测试');
    await click(driver, hook('loss-save'));
    assert.equal(await textOf(driver, hook('loss-error')), '已成交客户不能登记战败');
    await click(driver, hook('loss-cancel'));
    await gone(driver, hook('loss-form'));

    await clickIn(await rowWith(driver, c.code), 'row-restore');
    await el(driver, hook('confirm'));
    assert.match(await textOf(driver, hook('confirm')), new RegExp(`确定将客户「${c.name}」恢复为跟进线索吗？`));
    await click(driver, hook('confirm-ok'));
    await waitToast(driver, '已恢复为跟进线索', 'success');
    await noRowWith(driver, c.code);
    const restored = await service(driver, 'ListLosses', ALL_LOSSES);
    assert.equal(restored.total, before.total);
    assert.equal(countOf(restored, '价格偏高'), countOf(before, '价格偏高'));
  });

  it('records and edits a test drive on the drives page, and opens the form from ?new=1', async () => {
    await openList(driver, '/drives?new=1');
    await el(driver, hook('drive-form'));
    await click(driver, hook('drive-cancel'));
    await gone(driver, hook('drive-form'));

    const c = world.customers.find((x) => x.status === '新线索');
    await click(driver, hook('new-drive'));
    await el(driver, hook('drive-form'));
    await click(driver, hook('drive-save'));
    assert.equal(await textOf(driver, hook('drive-error')), '请选择试驾客户');
    await choose(driver, field('drive-customer', 'select'), `${c.name} · ${c.phone}`, { prefix: true });
    assert.match(await textOf(driver, hook('drive-customer')), new RegExp(`归属销售：${c.owner.name}　状态：新线索`));
    await click(driver, hook('drive-save'));
    assert.equal(await textOf(driver, hook('drive-error')), '请选择试驾车型');
    await choose(driver, field('drive-model', 'select'), '唐 DM-i');
    await setValue(driver, field('drive-at'), `${day(-1)}T16:20`);
    await choose(driver, field('drive-seller', 'select'), c.owner.name);
    await fill(driver, field('drive-route'), '门店—滨江大道—城市快速路');
    await click(driver, hook('drive-save'));
    await waitToast(driver, '试驾记录已保存', 'success');
    await gone(driver, hook('drive-form'));
    const shown = await textOf(driver, await rowWith(driver, c.code));
    for (const part of [`${day(-1)} 16:20`, '未核验', '路线：门店—滨江大道—城市快速路']) assert.ok(shown.includes(part), `${part} not in ${shown}`);

    await clickIn(await rowWith(driver, c.code), 'row-edit');
    await el(driver, hook('drive-form'));
    assert.equal((await titleOf(driver, '.modal'))[0], '编辑试驾记录');
    assert.equal(await enabled(driver, field('drive-customer', 'select')), false);
    assert.equal(await (await el(driver, field('drive-at', 'input'))).getAttribute('value'), `${day(-1)} 16:20`);
    await choose(driver, field('drive-checked', 'select'), '已核验');
    await click(driver, hook('drive-save'));
    await waitToast(driver, '试驾记录已保存', 'success');
    await driver.wait(async () => (await textOf(driver, await rowWith(driver, c.code))).includes('已核验'), 10000);
    const stored = (await service(driver, 'ListDrives', { ...ALL_DRIVES, keyword: c.code })).list[0];
    assert.deepEqual([stored.checked, stored.driveAt, stored.model, stored.sellerId], ['已核验', `${day(-1)} 16:20`, '唐 DM-i', c.owner.id]);
  });

  it('exports each page through the save dialog and reads the workbook back', async () => {
    await openList(driver, '/drives');
    assert.deepEqual(await cancelExport(app, 'export'), []);
    for (const [path, file, code] of [
      ['/drives', 'drives', world.pipeline.drives[0].code],
      ['/orders', 'orders', world.pipeline.voided.code],
      ['/losses', 'losses', world.customers.find((x) => x.status === '战败').code],
    ]) {
      await openList(driver, path);
      const rows = await exportThroughPage(app, 'export', file);
      assert.ok(rows.some((r) => r.includes(code)), `${file} lacks ${code}`);
    }
  });
});
