// The seeded showroom of the working-day scenarios and what they measure on a list page.
import { mkdtempSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { startApp, waitForRoute } from './app.mjs';
import { signIn } from './flows.mjs';
import { hook, present } from './pages.mjs';
import { open } from './pipeline.mjs';
import { seedPipeline } from './seed-pipeline.mjs';
import { headlessCaller, remindedToday, seedShowroom, windowCaller } from './seed.mjs';

// A customer far past the 500 most recently changed, and the many that come after him.
export const FAR = { name: '欧阳晓峰', phone: '15697531864', fragment: '9753186' };
export const MANY = 520;
export const LONG_CONTENT = '客户详细询问了四驱版本的冬季续航表现、家用充电桩的安装条件以及置换旧车的残值评估流程，约定下周六带家人到店';

// A far customer with the longest follow-up texts, then `many` customers changed after him.
async function seedMany(call, world, many) {
  const dicts = await call('ListDicts');
  const model = dicts.find((d) => d.type === 'model' && d.enabled).value;
  const source = dicts.find((d) => d.type === 'source' && d.enabled).value;
  const owner = world.consultants[0];
  const base = { id: 0, gender: '未知', model, color: '', budget: '', source, status: '新线索', ownerId: owner.id, remark: '' };
  const far = await call('SaveCustomer', { ...base, name: FAR.name, phone: FAR.phone });
  world.far = { ...FAR, id: far.id, code: far.code, owner };
  // The longest texts of the follow-up list; the many customers below come after it.
  await call('AddFollow', {
    customerId: far.id, followAt: '', way: '到店', content: LONG_CONTENT, feedback: '想等月底看看有没有更大的置换补贴和金融贴息政策', nextAt: '', quoted: true,
  });
  for (let i = 0; i < many; i += 40) {
    await Promise.all(Array.from({ length: Math.min(40, many - i) }, (_, k) =>
      call('SaveCustomer', { ...base, name: `批量客户${i + k + 1}`, phone: `186${String(i + k + 1).padStart(8, '0')}` })));
  }
}

// Where each row action sits against its cell and the visible part of the table.
export async function hiddenActions(driver) {
  return driver.executeScript(`const out = [];
    for (const wrap of document.querySelectorAll('.table-wrap')) {
      const view = wrap.getBoundingClientRect();
      for (const cell of wrap.querySelectorAll('td.ops')) {
        const box = cell.getBoundingClientRect();
        for (const b of cell.querySelectorAll('a, button')) {
          const r = b.getBoundingClientRect();
          if (r.left < box.left - 0.5 || r.right > box.right + 0.5 || r.left < view.left - 0.5 || r.right > view.right + 0.5
              || getComputedStyle(cell).textOverflow === 'ellipsis' && cell.scrollWidth > cell.clientWidth)
            out.push(b.innerText.trim());
        }
      }
    }
    return out;`);
}

// Cells of the named columns whose text is cut, and each content column's width.
export async function columnFacts(driver, people, content) {
  return driver.executeScript(`const [people, content] = [arguments[0], arguments[1]];
    const table = document.querySelector('.table');
    const heads = Array.from(table.tHead.rows[0].cells, (c) => c.innerText.trim());
    const cut = [];
    const widths = {};
    heads.forEach((label, i) => {
      // What shows of a content column: not scrolled out of the card, not under the actions.
      if (content.includes(label)) {
        const head = table.tHead.rows[0].cells[i].getBoundingClientRect();
        const view = table.closest('.table-wrap').getBoundingClientRect();
        const ops = table.tHead.querySelector('th.ops');
        const right = Math.min(head.right, view.right, ops ? ops.getBoundingClientRect().left : Infinity);
        widths[label] = right - Math.max(head.left, view.left);
      }
      if (!people.includes(label)) return;
      for (const row of table.tBodies[0].rows) {
        const cell = row.cells[i];
        const inner = cell && cell.querySelector('.cell-fit');
        if (inner && inner.getBoundingClientRect().width > cell.clientWidth) cut.push(label + ':' + cell.innerText.trim());
      }
    });
    return { cut, widths };`, people, content);
}

// Opens a list page and waits for its first answer.
export async function openList(driver, path) {
  await open(driver, path);
  await driver.wait(async () => !(await present(driver, hook('table-loading')))
    && ((await present(driver, hook('table-row'))) || (await present(driver, hook('table-empty')))), 10000, `${path} did not load`);
}

export const PEOPLE = ['登记人', '销售顾问', '跟进人', '陪同销售', '归属销售', '姓名', '客户姓名', '操作人'];
export const CONTENT = ['跟进内容', '试驾反馈', '战败说明', '操作对象'];
export const LISTS = ['/leads', '/follows', '/drives', '/orders', '/losses', '/logs'];

// The showroom with the far customer and `many` after him, the pipeline phase when asked; the
// window on it with the administrator signed in. Answers { app, driver, world }.
export async function startWorkday({ many = 0, pipeline = false } = {}) {
  const dataDir = mkdtempSync(join(tmpdir(), 'kestrova-e2e-'));
  const call = headlessCaller(dataDir);
  let world;
  try {
    world = await seedShowroom(call);
    await seedMany(call, world, many);
  } finally {
    await call.close();
  }
  remindedToday(dataDir);
  const app = await startApp({ dataDir });
  await signIn(app.driver, world.admin.username, world.admin.password);
  await waitForRoute(app.driver, '/dashboard');
  if (pipeline) await seedPipeline(windowCaller(app.driver), world);
  return { app, driver: app.driver, world };
}

// A fresh small showroom through the headless host, then the window on it (not signed in), the
// desktop's language `lang` when given. Answers { app, driver, world }.
export async function startSmall({ lang, extra } = {}) {
  const dataDir = mkdtempSync(join(tmpdir(), 'kestrova-e2e-'));
  const call = headlessCaller(dataDir);
  let world;
  try {
    world = await seedShowroom(call, { customers: 8 });
    if (extra) await extra(call, world);
  } finally {
    await call.close();
  }
  remindedToday(dataDir);
  const app = await startApp({ dataDir, lang });
  await signIn(app.driver, world.admin.username, world.admin.password);
  await waitForRoute(app.driver, '/dashboard');
  return { app, driver: app.driver, world };
}
