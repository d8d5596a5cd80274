// The pages as a day's work meets them: every row action visible at both window sizes, names
// whole and content readable, the customer chooser reaching past its first 500 customers, Back
// from a profile returning to the list as it was left, a refused save in a scrolled form showing
// its error, dates in Chinese under any desktop language, and a backup showing its progress.
import assert from 'node:assert/strict';
import { after, before, describe, it } from 'node:test';
import { goTo, screenshot, startApp, waitForRoute } from '../lib/app.mjs';
import { signIn } from '../lib/flows.mjs';
import { DEFAULT_SIZE, SMALL_SIZE } from '../lib/outputs.mjs';
import { calls, choose, countCalls, el, hook, noToasts, present, resizeWindow, selectedText, toastTexts, waitText, waitToast } from '../lib/pages.mjs';
import { click, field, fill, gone, open, rowWith, textOf } from '../lib/pipeline.mjs';
import { seedPipeline } from '../lib/seed-pipeline.mjs';
import { headlessCaller, seedShowroom, windowCaller } from '../lib/seed.mjs';
import { randomBytes } from 'node:crypto';
import { mkdtempSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';

// A customer far past the 500 most recently changed, and the many that come after him.
const FAR = { name: '欧阳晓峰', phone: '15697531864', fragment: '9753186' };
const MANY = 520;
const LONG_CONTENT = '客户详细询问了四驱版本的冬季续航表现、家用充电桩的安装条件以及置换旧车的残值评估流程，约定下周六带家人到店';

async function seedMany(call, world) {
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
  for (let i = 0; i < MANY; i += 40) {
    await Promise.all(Array.from({ length: Math.min(40, MANY - i) }, (_, k) =>
      call('SaveCustomer', { ...base, name: `批量客户${i + k + 1}`, phone: `186${String(i + k + 1).padStart(8, '0')}` })));
  }
}

// Where each row action sits against its cell and the visible part of the table.
async function hiddenActions(driver) {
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
async function columnFacts(driver, people, content) {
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
async function openList(driver, path) {
  await open(driver, path);
  await driver.wait(async () => !(await present(driver, hook('table-loading')))
    && ((await present(driver, hook('table-row'))) || (await present(driver, hook('table-empty')))), 10000, `${path} did not load`);
}

const PEOPLE = ['登记人', '销售顾问', '跟进人', '陪同销售', '归属销售', '姓名', '客户姓名', '操作人'];
const CONTENT = ['跟进内容', '试驾反馈', '战败说明', '操作对象'];
const LISTS = ['/leads', '/follows', '/drives', '/orders', '/losses', '/logs'];

describe('pages fit for a day\'s work', () => {
  let app;
  let driver;
  let world;
  before(async () => {
    const dataDir = mkdtempSync(join(tmpdir(), 'kestrova-e2e-'));
    const call = headlessCaller(dataDir);
    try {
      world = await seedShowroom(call);
      await seedMany(call, world);
    } finally {
      await call.close();
    }
    app = await startApp({ dataDir });
    driver = app.driver;
    await signIn(driver, world.admin.username, world.admin.password);
    await waitForRoute(driver, '/dashboard');
    await seedPipeline(windowCaller(driver), world);
  });
  after(async () => { await app?.stop(); });

  it('voids an order from the list at the default size', async () => {
    await resizeWindow(driver, ...DEFAULT_SIZE);
    await openList(driver, '/orders');
    assert.deepEqual(await hiddenActions(driver), []);
    const row = await rowWith(driver, '正常');
    const code = (await textOf(driver, row)).split(/\s+/)[0];
    await noToasts(driver);
    await screenshot(driver, 'workday-orders-void');
    // A real pointer click: the driver refuses an element it cannot see whole.
    await (await row.findElement({ css: hook('row-void') })).click();
    await el(driver, hook('void-dialog'));
    await fill(driver, field('void-reason', 'textarea'), '客户更换车型，重新下单');
    await click(driver, hook('void-submit'));
    await click(driver, hook('confirm-ok'));
    await waitToast(driver, '订单已作废');
    await gone(driver, hook('void-dialog'));
    const voided = await rowWith(driver, code);
    assert.match(await textOf(driver, voided), /作废/);
  });

  it('shows every list whole at both sizes: actions, names, readable content', async () => {
    for (const [w, h] of [DEFAULT_SIZE, SMALL_SIZE]) {
      await resizeWindow(driver, w, h);
      for (const path of LISTS) {
        await openList(driver, path);
        await driver.sleep(200);  // the fitted columns take their widths after the rows paint
        const label = `${path} at ${w}x${h}`;
        assert.deepEqual(await hiddenActions(driver), [], `${label}: actions hidden`);
        const { cut, widths } = await columnFacts(driver, PEOPLE, CONTENT);
        assert.deepEqual(cut, [], `${label}: names cut`);
        for (const [col, px] of Object.entries(widths)) assert.ok(px >= 170, `${label}: ${col} is ${px} px wide`);
        await noToasts(driver);
        await screenshot(driver, `workday-list${path.replace('/', '-')}-${w}x${h}`);
      }
    }
    await resizeWindow(driver, ...DEFAULT_SIZE);
  });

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

describe('date controls in Chinese whatever the desktop\'s language', () => {
  for (const lang of ['C.UTF-8', 'zh_CN.UTF-8']) {
    it(`reads YYYY-MM-DD, Chinese names and Monday first under LANG=${lang}`, async () => {
      const dataDir = mkdtempSync(join(tmpdir(), 'kestrova-e2e-'));
      const call = headlessCaller(dataDir);
      let seeded;
      try {
        seeded = await seedShowroom(call, { customers: 8 });
      } finally {
        await call.close();
      }
      const app = await startApp({ dataDir, lang });
      const { driver } = app;
      try {
        await signIn(driver, seeded.admin.username, seeded.admin.password);
        await waitForRoute(driver, '/dashboard');
        await openList(driver, '/follows');
        const from = await el(driver, hook('range-from'));
        assert.equal(await from.getAttribute('value'), '');
        assert.equal(await from.getAttribute('placeholder'), '开始日期');
        assert.equal(await (await el(driver, hook('range-to'))).getAttribute('placeholder'), '结束日期');
        await from.click();
        const picker = '.flatpickr-calendar.open';
        await el(driver, picker);
        const names = await driver.executeScript(`const c = document.querySelector(arguments[0]);
          return { week: Array.from(c.querySelectorAll('.flatpickr-weekday'), (d) => d.innerText.trim()),
                   month: c.querySelector('.cur-month').innerText.trim() };`, picker);
        assert.equal(names.week[0], '周一');
        assert.equal(names.week[6], '周日');
        assert.match(names.month, /^[一二三四五六七八九十]+月$/);
        await screenshot(driver, `workday-dates-picker-${lang}`);
        await (await el(driver, `${picker} .flatpickr-day:not(.prevMonthDay):not(.nextMonthDay)`)).click();
        await driver.wait(async () => /^\d{4}-\d{2}-01$/.test(await from.getAttribute('value')), 5000, 'no date chosen');
        await click(driver, hook('filter-search'));
        await driver.wait(async () => /from=\d{4}-\d{2}-01/.test(await driver.executeScript('return location.hash')), 5000);

        await click(driver, hook('follows-new'));
        await el(driver, hook('follow-form'));
        const at = await el(driver, `${hook('follow-form')} ${hook('ff-at')}`);
        assert.match(await at.getAttribute('value'), /^\d{4}-\d{2}-\d{2} \d{2}:\d{2}$/);
        const next = await el(driver, `${hook('follow-form')} ${hook('ff-next')}`);
        assert.equal(await next.getAttribute('value'), '');
        assert.equal(await next.getAttribute('placeholder'), '选择日期');
        await noToasts(driver);
        await screenshot(driver, `workday-dates-form-${lang}`);
        await click(driver, hook('ff-cancel'));
      } finally {
        await app.stop();
      }
    });
  }
});

describe('long work shows its progress', () => {
  it('holds the window under the step and progress of a backup until it ends', async () => {
    const dataDir = mkdtempSync(join(tmpdir(), 'kestrova-e2e-'));
    const call = headlessCaller(dataDir);
    let seeded;
    try {
      seeded = await seedShowroom(call, { customers: 8 });
      // Attachments that do not compress, so that writing the archive takes a moment.
      for (let i = 0; i < 4; i++) {
        await call('UploadAttachment', seeded.customers[i].id, `现场照片${i + 1}.jpg`, randomBytes(8 * 1024 * 1024).toString('base64'));
      }
    } finally {
      await call.close();
    }
    const app = await startApp({ dataDir });
    const { driver } = app;
    try {
      await signIn(driver, seeded.admin.username, seeded.admin.password);
      await waitForRoute(driver, '/dashboard');
      await open(driver, '/settings?tab=info');
      await el(driver, hook('backup-card'));
      await countCalls(driver, 'BackupProgress');
      await click(driver, hook('backup-now'));
      await el(driver, hook('work-progress'), 5000);
      await waitText(driver, hook('work-step'), /^正在(复制数据库|写入备份文件)…/);
      // The rest of the window waits under the dialog's mask.
      const covered = await driver.executeScript(`const item = document.querySelector('[data-test="nav-leads"]').getBoundingClientRect();
        const top = document.elementFromPoint(item.left + item.width / 2, item.top + item.height / 2);
        return !!top && !!top.closest('.modal-mask');`);
      assert.equal(covered, true);
      await screenshot(driver, 'workday-backup-progress');
      await driver.wait(async () => (await toastTexts(driver)).some((t) => t.startsWith('备份完成：')), 60000, 'no 备份完成 toast');
      await gone(driver, hook('work-progress'), 5000);
      assert.ok((await calls(driver, 'BackupProgress')) >= 1);
    } finally {
      await app.stop();
    }
  });
});
