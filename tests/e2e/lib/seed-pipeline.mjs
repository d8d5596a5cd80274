// The pipeline phase of the showroom data: drives of this month (verified and not, with routes
// and feedback), VINs and delivery details on the orders, and one voided order, on top of what
// `seedShowroom` recorded. Runs with the administrator signed in and leaves him signed in.
import { waitForRoute } from './app.mjs';
import { signIn } from './flows.mjs';
import { day, minute, startSeededApp, windowCaller } from './seed.mjs';

const VINS = ['LGXCE4CB5R0012345', 'LGXCE4CB7R0023456', 'LGXCE4CB9R0034567', 'LGXCE4CB0R0045678'];
const PLACES = ['本店交付中心', '城东展厅交付区', '本店交付中心', '客户指定地点'];
const ROUTES = ['门店—滨江大道—城市快速路', '园区试驾线', '门店—环城高架—门店'];
const FEEDBACKS = [
  '对加速和静谧性很满意，关心冬季续航',
  '觉得后排空间够用，想再对比一下同级车型',
  '',
  '家人一起试驾，对座椅舒适度评价很高',
];

// Adds to world.pipeline: { drives: [{customer, code}], voided: {customer, code, priceCents} }.
export async function seedPipeline(call, world) {
  const pipeline = { drives: [], voided: null };
  const following = world.customers.filter((c) => c.status === '跟进中');
  const dealt = world.customers.filter((c) => c.status === '已成交');

  // Drives of this month for customers still being followed up: they move to "试驾".
  for (let i = 0; i < 4 && i < following.length - 1; i++) {
    const c = following[i];
    const saved = await call('SaveDrive', {
      id: 0, customerId: c.id, model: c.model, driveAt: minute(-(i + 2), 10 + i, 30), sellerId: c.owner.id,
      checked: i % 2 ? '已核验' : '未核验', route: ROUTES[i % ROUTES.length], feedback: FEEDBACKS[i], quoted: i % 2 === 1,
    });
    c.status = '试驾';
    pipeline.drives.push({ customer: c, code: saved.code });
  }
  // A drive before the deal for two of the customers who bought.
  for (const c of dealt.slice(0, 2)) {
    const saved = await call('SaveDrive', {
      id: 0, customerId: c.id, model: c.model, driveAt: minute(-3, 15, 0), sellerId: c.owner.id,
      checked: '已核验', route: ROUTES[0], feedback: '试驾后当场确认了配置', quoted: true,
    });
    pipeline.drives.push({ customer: c, code: saved.code });
  }

  // VINs and delivery details on the existing orders.
  const orders = (await call('ListOrders', { keyword: '', model: '', sellerId: 0, from: '', to: '', page: 1, pageSize: 50 })).list;
  for (const [i, o] of orders.entries()) {
    if (i >= VINS.length) break;
    await call('SaveOrder', {
      id: o.id, customerId: o.customerId, model: o.model, vin: VINS[i], priceCents: o.priceCents,
      depositCents: o.depositCents, balanceCents: o.balanceCents, dealDate: o.dealDate, sellerId: o.sellerId,
      deliveryDate: day(7 + i * 3), deliveryPlace: PLACES[i],
    });
  }

  // One deal that fell through: recorded, then voided by the administrator.
  const back = following[following.length - 1];
  if (back) {
    const price = 16980000;
    const saved = await call('SaveOrder', {
      id: 0, customerId: back.id, model: back.model, vin: '', priceCents: price, depositCents: 300000,
      balanceCents: price - 300000, dealDate: day(-2), sellerId: back.owner.id, deliveryDate: '', deliveryPlace: '',
    });
    await call('VoidOrder', saved.id, '客户贷款审批未通过，双方协商取消订单');
    pipeline.voided = { customer: back, code: saved.code, priceCents: price };
  }
  world.pipeline = pipeline;
  return world;
}

// A window on a seeded showroom with the pipeline phase, the administrator signed in on the
// dashboard. Answers { app, world }.
export async function startPipelineShowroom() {
  const { app, world } = await startSeededApp();
  await signIn(app.driver, world.admin.username, world.admin.password);
  await waitForRoute(app.driver, '/dashboard');
  await seedPipeline(windowCaller(app.driver), world);
  return { app, world };
}
