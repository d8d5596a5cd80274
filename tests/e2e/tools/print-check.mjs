// Seeds showrooms through the headless host, exports their lists as the pages do, converts each
// workbook to PDF with LibreOffice (a private profile and HOME, so no desktop setting leaks in)
// and reads every page back with pdftotext. Run it through print-check.sh, which installs the
// converters.
import { execFileSync } from 'node:child_process';
import { mkdirSync, mkdtempSync, rmSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { basename, join, resolve } from 'node:path';
import { pathToFileURL } from 'node:url';
import { headlessCaller, minute, seedShowroom } from '../lib/seed.mjs';

const MAX_PAGES = 3;
const ROWS = 60;
const build = resolve(process.argv[2] ?? 'build');
const keep = process.argv[3] ? resolve(process.argv[3]) : null;  // where the PDFs stay for a look
process.env.KESTROVA_HEADLESS ??= join(build, 'kestrova-headless');

const work = mkdtempSync(join(tmpdir(), 'kestrova-print-'));
const home = join(work, 'home');
mkdirSync(home);

const customerQuery = { keyword: '', model: '', source: '', status: '', ownerId: 0, from: '', to: '', page: 1, pageSize: 20 };
const followQuery = { keyword: '', way: '', ownerId: 0, from: '', to: '', page: 1, pageSize: 20 };
const orderQuery = { keyword: '', model: '', sellerId: 0, from: '', to: '', page: 1, pageSize: 20 };

// What a consultant writes after a call, at the lengths the seeded showroom uses.
const CONTENTS = [
  '电话回访，客户对比了两款车型的续航和空间，倾向于长续航版本，约定下周带家人到店',
  '微信发送了最新的金融方案和置换补贴说明，客户表示周末前答复',
  '客户到店看了展车，关注内饰做工和智能驾驶辅助功能，已预约试驾',
];
const FEEDBACKS = ['价格还想再谈谈', '周末带家人来看车', '', '对颜色比较犹豫'];

async function withShowroom(customers, fn) {
  const dataDir = mkdtempSync(join(work, 'data-'));
  const call = headlessCaller(dataDir);
  try {
    const world = await seedShowroom(call, { customers });
    return await fn(call, world, dataDir);
  } finally {
    await call.close();
  }
}

async function exportTo(call, dir, request) {
  const target = join(dir, `${request.kind}.xlsx`);
  const answer = await call.saving(target, 'Export', request);
  return answer.path;
}

// A showroom of exactly ROWS follow-ups: a smaller seeded one, topped up by the administrator.
async function topUpFollows(call, world) {
  let { total } = await call('ListFollows', followQuery);
  const open = world.customers.filter((c) => !['已成交', '战败'].includes(c.status));
  for (let i = 0; total < ROWS; i++, total++) {
    await call('AddFollow', {
      customerId: open[i % open.length].id, followAt: minute(-1 - (i % 20), 9 + (i % 8), 15),
      way: ['电话', '微信', '到店'][i % 3], content: CONTENTS[i % CONTENTS.length], feedback: FEEDBACKS[i % FEEDBACKS.length],
      nextAt: '', quoted: i % 2 === 0,
    });
  }
  return total;
}

function toPdf(xlsx) {
  const outDir = keep ?? join(work, 'pdf');
  execFileSync('libreoffice', [`-env:UserInstallation=${pathToFileURL(join(work, 'profile'))}`, '--headless',
    '--convert-to', 'pdf', '--outdir', outDir, xlsx], { env: { ...process.env, HOME: home }, stdio: 'pipe', timeout: 300000 });
  return join(outDir, basename(xlsx).replace(/\.xlsx$/, '.pdf'));
}

const squeeze = (s) => s.replace(/\s+/g, '');

function pages(pdf) {
  const count = Number(/^Pages:\s+(\d+)/m.exec(execFileSync('pdfinfo', [pdf], { encoding: 'utf8' }))[1]);
  return Array.from({ length: count }, (_, i) =>
    squeeze(execFileSync('pdftotext', ['-f', String(i + 1), '-l', String(i + 1), pdf, '-'], { encoding: 'utf8' })));
}

const results = [];
async function check(name, rows, xlsx, headers) {
  const texts = pages(toPdf(xlsx));
  const withHeader = texts.filter((text) => headers.every((h) => text.includes(squeeze(h)))).length;
  const withFooter = texts.filter((text, i) => text.includes(`第${i + 1}页，共${texts.length}页`)).length;
  const ok = withHeader === texts.length && withFooter === texts.length && texts.length <= MAX_PAGES;
  results.push({ export: name, rows, pages: texts.length, 'with header row': withHeader, 'with footer': withFooter,
    result: ok ? 'ok' : 'FAIL' });
}

const CUSTOMER_HEADERS = ['客户编号', '姓名', '手机号', '性别', '意向车型', '颜色', '预算', '来源', '状态', '归属销售',
  '最近跟进', '下次回访', '创建时间', '备注'];
const FOLLOW_HEADERS = ['跟进时间', '客户编号', '客户姓名', '手机号', '跟进方式', '跟进内容', '客户反馈', '下次回访',
  '是否报价', '跟进人', '客户状态'];
const ORDER_HEADERS = ['订单编号', '成交日期', '客户编号', '客户姓名', '成交车型', '车架号', '成交价(元)', '定金(元)',
  '尾款(元)', '销售顾问', '预计交付', '交付地点', '状态', '作废原因'];

try {
  await withShowroom(ROWS, async (call, world, dir) => {
    const orders = (await call('ListOrders', orderQuery)).total;
    await check('customers', world.customers.length, await exportTo(call, dir, { kind: 'customers', customer: customerQuery }),
      CUSTOMER_HEADERS);
    await check('orders', orders, await exportTo(call, dir, { kind: 'orders', order: orderQuery }), ORDER_HEADERS);
  });
  await withShowroom(20, async (call, world, dir) => {
    const follows = await topUpFollows(call, world);
    await check('follows', follows, await exportTo(call, dir, { kind: 'follows', follow: followQuery }), FOLLOW_HEADERS);
  });
  console.table(results);
} finally {
  rmSync(work, { recursive: true, force: true });
}
process.exit(results.every((r) => r.result === 'ok') ? 0 : 1);
