// Realistic showroom data for page scenarios and screenshots: several consultants, a few dozen
// customers in every status, follow-ups whose next dates are overdue, due today and ahead, and
// the drives, orders and losses that put customers into "试驾", "已成交" and "战败".
//
// Every step goes through the service's own methods, so the data obeys the same rules as data
// typed into the pages. A caller is `async (method, ...args) => value` and throws on a rejection
// or a Result with ok false: `windowCaller(driver)` uses the open window's bridge,
// `headlessCaller(dataDir)` a kestrova-headless process on a data folder (before the window
// starts on it, see `startSeededApp`).
//
// To add records of your own area, write a phase like `seedPipeline` below that takes the world
// `seedShowroom` answers and the caller, and run it after `seedShowroom` (or from it).
import { execFileSync, spawn } from 'node:child_process';
import { mkdtempSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { dirname, join } from 'node:path';
import { createInterface } from 'node:readline';
import { callApp, startApp, waitForRoute } from './app.mjs';
import { signIn } from './flows.mjs';
import { onServer, serverDatabase, serverExec } from './server.mjs';

export const ADMIN = { username: 'admin', name: '王经理', password: 'admin123' };
export const CONSULTANTS = [
  { username: 'zhaoyang', name: '赵阳', password: 'sales123' },
  { username: 'liusiyu', name: '刘思雨', password: 'sales123' },
  { username: 'chenhao', name: '陈浩', password: 'sales123' },
  { username: 'sunxiaomei', name: '孙晓梅', password: 'sales123' },
];

const NAMES = [
  '张伟', '李娜', '王芳', '刘洋', '陈静', '杨帆', '黄磊', '赵敏', '周杰', '吴婷', '徐浩然', '孙丽',
  '马超', '朱琳', '胡斌', '郭强', '何欣', '高翔', '林晓峰', '罗雪', '郑凯', '梁晨', '谢娟', '宋佳',
  '唐明', '许文博', '韩冰', '冯涛', '曹宇', '彭飞', '曾静怡', '田甜', '董建国', '潘婷', '袁野',
  '蒋丽华', '蔡明辉', '余佳琪', '杜鹏', '叶子涵', '程浩', '魏思远', '苏晴', '吕冬梅', '丁一凡', '沈佳宜',
];
const PREFIXES = ['138', '139', '136', '135', '137', '150', '151', '158', '159', '186', '187', '188', '189', '177', '199', '166'];
const COLORS = ['雪域白', '极夜黑', '时光灰', '海洋蓝', '赤焰红', '星云紫', ''];
const BUDGETS = ['10-15 万', '15-18 万', '18-22 万', '20-25 万', '25-30 万', '30 万以上', ''];
const REMARKS = [
  '周末到店，关注续航和充电桩安装', '老车置换，需要评估残值', '公司用车，需要开具增值税发票',
  '关注金融分期和首付比例', '', '家里第二台车，太太主要开', '', '对比了几家品牌，价格敏感', '',
];
const CONTENTS = [
  '客户询问了落地价格和金融方案，约定周末再联系',
  '介绍了新款配置差异，客户对续航里程比较关心',
  '客户表示需要和家人商量，暂不确定到店时间',
  '发送了报价单和置换评估，客户正在对比竞品车型',
  '邀约本周六到店试驾，客户初步同意并确认了时间',
  '客户关注保险和上牌费用，已详细说明本月优惠政策',
  '电话回访试驾感受，客户对底盘和静谧性评价不错',
  '客户咨询充电桩安装条件，已转交服务专员跟进',
];
const FEEDBACKS = ['价格还想再谈谈', '周末带家人来看车', '', '先对比一下其他品牌', '对颜色比较犹豫', '', '基本满意，等月底优惠'];
const WAYS = ['电话', '微信', '到店', '电话', '短信'];
const ROUTES = ['城市道路 + 高架', '园区试驾线', '城市道路'];

// How many customers of each status, out of 36; the rest of a larger count are "跟进中".
const STATUS_PLAN = [
  ['新线索', 7], ['跟进中', 12], ['邀约到店', 5], ['试驾', 5], ['已成交', 4], ['战败', 3],
];

const pad = (n) => String(n).padStart(2, '0');
function localDate(d) {
  return `${d.getFullYear()}-${pad(d.getMonth() + 1)}-${pad(d.getDate())}`;
}
// The local date `offset` days from today (negative: in the past).
export function day(offset = 0) {
  const d = new Date();
  d.setDate(d.getDate() + offset);
  return localDate(d);
}
// A local time to the minute, `offset` days from today.
export function minute(offset, hh = 10, mm = 0) {
  return `${day(offset)} ${pad(hh)}:${pad(mm)}`;
}

// Small deterministic generator, so that every run sees the same showroom.
function rng(seed) {
  let s = seed >>> 0;
  const next = () => {
    s = (s + 0x6d2b79f5) >>> 0;
    let t = s;
    t = Math.imul(t ^ (t >>> 15), t | 1);
    t ^= t + Math.imul(t ^ (t >>> 7), t | 61);
    return ((t ^ (t >>> 14)) >>> 0) / 4294967296;
  };
  return {
    int: (lo, hi) => lo + Math.floor(next() * (hi - lo + 1)),
    pick: (list) => list[Math.floor(next() * list.length)],
  };
}

function check(method, value) {
  if (value && typeof value === 'object' && 'ok' in value && !value.ok) {
    throw new Error(`${method}: ${value.message}`);
  }
  return value;
}

export function windowCaller(driver) {
  return async (method, ...args) => {
    const r = await callApp(driver, method, ...args);
    if (!r.ok) throw new Error(`${method} rejected: ${r.error}`);
    return check(method, r.value);
  };
}

// A kestrova-headless process on the data folder; `close()` ends it and waits for it.
export function headlessCaller(dataDir) {
  const bin = process.env.KESTROVA_HEADLESS
    ?? join(dirname(process.env.KESTROVA_BIN ?? 'build/src/shell/kestrova'), '..', '..', 'kestrova-headless');
  const env = { ...process.env, APPDATA: dataDir, ...(onServer ? { KESTROVA_DATABASE: serverDatabase(dataDir) } : {}) };
  const child = spawn(bin, [], { env, stdio: ['pipe', 'pipe', 'inherit'] });
  const waiting = new Map();
  let nextId = 1;
  const exited = new Promise((resolve) => child.on('close', resolve));
  child.on('error', (e) => { for (const w of waiting.values()) w.reject(e); waiting.clear(); });
  createInterface({ input: child.stdout }).on('line', (line) => {
    const answer = JSON.parse(line);
    const w = waiting.get(answer.id);
    if (!w) return;
    waiting.delete(answer.id);
    if ('error' in answer) w.reject(new Error(`${w.method} rejected: ${answer.error}`));
    else w.resolve(answer.result);
  });
  const send = (extra, method, args) => new Promise((resolve, reject) => {
    const id = nextId++;
    waiting.set(id, { method, resolve, reject });
    child.stdin.write(JSON.stringify({ id, method, args, ...extra }) + '\n');
  }).then((value) => check(method, value));
  const call = (method, ...args) => send({}, method, args);
  // The same call with the save dialog answering `path`.
  call.saving = (path, method, ...args) => send({ saveAs: path }, method, args);
  call.pid = child.pid;
  call.close = async () => { child.stdin.end(); await exited; };
  return call;
}

// Runs `fn` signed in as `account`, then signs the administrator in again.
export async function as(call, world, account, fn) {
  await call('Login', account.username, account.password);
  try {
    return await fn();
  } finally {
    await call('Login', world.admin.username, world.admin.password);
  }
}

async function ensureAdmin(call, admin) {
  const info = await call('GetAppInfo');
  if (!info.hasUsers) await call('CreateFirstAdmin', admin.username, admin.name, admin.password);
  const login = await call('Login', admin.username, admin.password);
  return { ...admin, id: login.user.id };
}

// A consultant who has already chosen a password of their own (no forced change at sign-in).
async function addConsultant(call, admin, c) {
  const first = `${c.password}-0`;
  const created = await call('CreateUser', c.username, c.name, first, 'sales');
  await call('Login', c.username, first);
  await call('ChangePassword', first, c.password);
  await call('Login', admin.username, admin.password);
  return { ...c, id: created.id };
}

function dictValues(dicts, type) {
  return dicts.filter((d) => d.type === type && d.enabled).map((d) => d.value);
}

// The whole showroom; answers the world the scenarios assert against:
// { admin, consultants, customers: [{id, code, name, phone, model, source, status, owner,
//   nextAt, follows}], pendingCustomers, pendingFollows, dueToday, overdue }.
// Ends with the administrator signed in at the service.
export async function seedShowroom(call, { admin = ADMIN, consultants = CONSULTANTS, customers = 36, seed = 7 } = {}) {
  const r = rng(seed);
  const world = { admin: await ensureAdmin(call, admin), consultants: [], customers: [] };
  for (const c of consultants) world.consultants.push(await addConsultant(call, world.admin, c));
  const dicts = await call('ListDicts');
  const models = dictValues(dicts, 'model');
  const sources = dictValues(dicts, 'source');
  const reasons = dictValues(dicts, 'reason');

  const statuses = [];
  for (const [status, n] of STATUS_PLAN) for (let i = 0; i < n; i++) statuses.push(status);
  while (statuses.length < customers) statuses.push('跟进中');
  statuses.length = customers;

  const phones = new Set();
  for (let i = 0; i < customers; i++) {
    let phone;
    do phone = r.pick(PREFIXES) + String(r.int(0, 99999999)).padStart(8, '0'); while (phones.has(phone));
    phones.add(phone);
    const owner = world.consultants[i % world.consultants.length];
    const status = statuses[i];
    const input = {
      id: 0,
      name: NAMES[i % NAMES.length] + (i >= NAMES.length ? String(Math.floor(i / NAMES.length) + 1) : ''),
      phone,
      gender: r.pick(['男', '女', '男', '未知']),
      model: r.pick(models),
      color: r.pick(COLORS),
      budget: r.pick(BUDGETS),
      source: r.pick(sources),
      // "邀约到店" is only ever set by hand; the others come from their records below.
      status: status === '邀约到店' ? '邀约到店' : '新线索',
      ownerId: owner.id,
      remark: r.pick(REMARKS),
    };
    const saved = await call('SaveCustomer', input);
    world.customers.push({ ...input, id: saved.id, code: saved.code, status, owner, nextAt: '', follows: 0 });
  }

  // Next dates of the open customers' latest follow-ups: one due today, several overdue,
  // the rest ahead or not set.
  const open = world.customers.filter((c) => !['新线索', '已成交', '战败'].includes(c.status));
  const nextOffsets = open.map((_, i) => (i === 0 ? 0 : i % 4 === 1 ? -r.int(1, 6) : i % 4 === 3 ? null : r.int(1, 7)));
  open.forEach((c, i) => { c.plannedNext = nextOffsets[i]; });

  for (const owner of world.consultants) {
    await as(call, world, owner, async () => {
      for (const c of world.customers.filter((x) => x.owner === owner && x.status !== '新线索')) {
        const n = r.int(1, 3);
        // The latest contact lies a few days before an overdue next date, or in the last days.
        const lastAt = typeof c.plannedNext === 'number' && c.plannedNext < 0 ? c.plannedNext - r.int(2, 4) : -r.int(1, 3);
        for (let k = 0; k < n; k++) {
          const last = k === n - 1;
          const at = lastAt - (n - 1 - k) * 4;  // days from today, oldest first
          let nextAt = '';
          if (last && c.plannedNext !== undefined && c.plannedNext !== null) nextAt = day(c.plannedNext);
          if (last && c.plannedNext === undefined) nextAt = day(at + r.int(0, 2));  // closed ones
          await call('AddFollow', {
            customerId: c.id, followAt: minute(at, r.int(9, 17), r.pick([0, 15, 30, 45])), way: r.pick(WAYS),
            content: r.pick(CONTENTS), feedback: r.pick(FEEDBACKS), nextAt, quoted: r.int(0, 2) === 0,
          });
          c.follows++;
          if (last) c.nextAt = nextAt;
        }
        if (c.status === '试驾') {
          await call('SaveDrive', {
            id: 0, customerId: c.id, model: c.model, driveAt: minute(-1, 14, 30), sellerId: 0,
            checked: '已核验', route: r.pick(ROUTES), feedback: '动力响应快，后排空间满意', quoted: true,
          });
        } else if (c.status === '已成交') {
          const price = r.int(1500, 3200) * 10000;  // cents: 150 000 to 320 000 yuan
          await call('SaveOrder', {
            id: 0, customerId: c.id, model: c.model, vin: '', priceCents: price, depositCents: 500000,
            balanceCents: price - 500000, dealDate: day(-1), sellerId: 0, deliveryDate: day(10), deliveryPlace: '本店交付中心',
          });
        } else if (c.status === '战败') {
          await call('AddLoss', { customerId: c.id, reason: r.pick(reasons), remark: '客户最终选择了其他品牌，价格差距较大' });
        }
      }
    });
  }

  const today = day(0);
  const openDue = (c) => !['已成交', '战败'].includes(c.status) && c.nextAt !== '' && c.nextAt <= today;
  world.dueToday = world.customers.find((c) => openDue(c) && c.nextAt === today);
  world.overdue = world.customers.filter((c) => openDue(c) && c.nextAt < today);
  world.pendingCustomers = world.customers.filter(openDue).length;
  // Only a customer's latest follow-up carries a next date, so both lists count the same.
  world.pendingFollows = world.pendingCustomers;
  return world;
}

// Every account has had today's reminder of due follow-ups, as after a first sign-in, so the
// scenarios of other pages meet no reminder over the page (reminders.test.mjs has its own).
export function remindedToday(dataDir) {
  const sql = `INSERT INTO reminded(user_id, customer_id, day) SELECT u.id, c.id, '${day(0)}' FROM sys_user u, customer c
    WHERE true ON CONFLICT DO NOTHING`;
  if (onServer) serverExec(dataDir, sql);
  else execFileSync('sqlite3', [join(dataDir, 'Kestrova', 'kestrova.db'), sql]);
}

// A fresh data folder seeded through the headless host, then the window started on it (on the
// login page). Answers { app, world }.
export async function startSeededApp(options = {}) {
  const dataDir = mkdtempSync(join(tmpdir(), 'kestrova-e2e-'));
  const call = headlessCaller(dataDir);
  let world;
  try {
    world = await seedShowroom(call, options);
  } finally {
    await call.close();
  }
  remindedToday(dataDir);
  const app = await startApp({ dataDir, lang: options.lang });
  return { app, world };
}

// The seeded window with the administrator (or `account`) signed in on the dashboard.
export async function startSignedIn(account, options = {}) {
  const { app, world } = await startSeededApp(options);
  const who = account ?? world.admin;
  await signIn(app.driver, who.username, who.password);
  await waitForRoute(app.driver, '/dashboard');
  return { app, driver: app.driver, world };
}
