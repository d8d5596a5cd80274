// The operation-log page: filters by action and date, the result and role tags, rows without a
// user, the foot, the pager and the export of the filtered list.
import assert from 'node:assert/strict';
import { after, before, describe, it } from 'node:test';
import { By } from 'selenium-webdriver';
import { callApp, goTo, visibleByTest, waitForRoute } from '../lib/app.mjs';
import { click, service, textOf, typeInto } from '../lib/flows.mjs';
import { cancelExport, exportThroughPage, sheetBody, shootBothSizes } from '../lib/outputs.mjs';
import { hook, setValue } from '../lib/pages.mjs';
import { day, startSignedIn } from '../lib/seed.mjs';

// 操作时间, 操作人, 角色, 操作类型, 操作对象, 结果 of every row, with the tone of the two tags.
async function rows(driver) {
  return driver.executeScript(`return Array.from(document.querySelectorAll('[data-test="table-row"]'), (r) => {
    const c = Array.from(r.cells);
    const tone = (td) => Array.from(td.querySelector('.tag').classList).find((k) => k !== 'tag');
    return { user: c[1].innerText.trim(), role: c[2].innerText.trim(), roleTone: tone(c[2]),
      action: c[3].innerText.trim(), result: c[5].innerText.trim(), resultTone: tone(c[5]) };
  })`);
}

// Waits until the page shows the total the service answers for the same filter.
async function shows(driver, total) {
  await driver.wait(async () => (await textOf(driver, 'logs-foot')).includes(`共 ${total} 条日志`), 8000,
    `the foot did not show ${total}`);
}

async function chooseAction(driver, action) {
  const select = await visibleByTest(driver, 'logs-action');
  await select.findElement(By.css(`option[value="${action}"]`)).click();
}

describe('logs page', () => {
  let app;
  let driver;
  let world;
  before(async () => {
    ({ app, driver, world } = await startSignedIn());
    // One sign-in refused for a wrong password, one for a name nobody has; neither ends the session.
    await callApp(driver, 'Login', world.admin.username, 'wrong-password');
    await callApp(driver, 'Login', 'nobody_here', 'whatever1');
  });
  after(async () => { await app?.stop(); });

  it('lists the newest rows first with the total, tags and pager', async () => {
    await goTo(driver, '/logs');
    await waitForRoute(driver, '/logs');
    const all = await service(driver, 'ListLogs', { keyword: '', action: '', from: '', to: '', page: 1, pageSize: 20 });
    await shows(driver, all.total);
    const shown = await rows(driver);
    assert.equal(shown.length, 20);
    assert.deepEqual(shown.map((r) => r.action), all.list.map((l) => l.action));
    assert.ok(all.totalPage > 1);
    await shootBothSizes(driver, 'logs', () => visibleByTest(driver, 'logs-foot'));
  });

  it('filters by action and day; results are green or red, a row without a user shows 系统', async () => {
    await chooseAction(driver, '账号登录');
    await setValue(driver, hook('range-from'), day(0));
    await setValue(driver, hook('range-to'), day(0));
    await click(driver, 'filter-search');
    const expected = await service(driver, 'ListLogs', { keyword: '', action: '账号登录', from: day(0), to: day(0), page: 1, pageSize: 20 });
    await shows(driver, expected.total);
    const shown = await rows(driver);
    assert.ok(shown.length > 0 && shown.every((r) => r.action === '账号登录'));

    const wrong = shown.find((r) => r.result === '失败：密码错误');
    assert.ok(wrong, 'no refused sign-in row');
    assert.equal(wrong.resultTone, 'red');
    assert.equal(wrong.user, world.admin.name);
    assert.equal(wrong.roleTone, 'purple');

    const unknown = shown.find((r) => r.result === '失败：账号不存在');
    assert.ok(unknown, 'no unknown-name row');
    assert.deepEqual([unknown.user, unknown.role], ['系统', '系统']);
    assert.equal(unknown.roleTone, 'gray');

    const ok = shown.find((r) => r.result === '成功' && r.user === world.consultants[0].name);
    assert.ok(ok, 'no successful consultant sign-in row');
    assert.equal(ok.resultTone, 'green');
    assert.equal(ok.roleTone, 'cyan');
  });

  it('exports what the filter shows; a cancelled save dialog shows nothing', async () => {
    assert.deepEqual(await cancelExport(app, 'export'), []);
    const expected = await service(driver, 'ListLogs', { keyword: '', action: '账号登录', from: day(0), to: day(0), page: 1, pageSize: 10000 });
    const sheet = await exportThroughPage(app, 'export', 'logs');
    const { rows: body } = sheetBody(sheet, '操作时间');
    const data = body.filter((r) => r[3] === '账号登录');
    assert.equal(data.length, expected.total);
    assert.deepEqual(data.map((r) => r[5]), expected.list.map((l) => l.result));
  });

  it('shows the empty state for a range without rows, and reset brings everything back', async () => {
    await setValue(driver, hook('range-from'), day(1));
    await setValue(driver, hook('range-to'), day(1));
    await click(driver, 'filter-search');
    await shows(driver, 0);
    assert.match(await textOf(driver, 'table-empty'), /暂无符合条件的日志/);
    assert.match(await textOf(driver, 'pager'), /^上一页\s*1\s*下一页$/);
    await click(driver, 'filter-reset');
    const all = await service(driver, 'ListLogs', { keyword: '', action: '', from: '', to: '', page: 1, pageSize: 20 });
    await shows(driver, all.total);
    assert.equal(await (await visibleByTest(driver, 'logs-action')).getAttribute('value'), '');
  });

  it('finds rows by the operator name, not by the result text', async () => {
    await typeInto(driver, 'filter-keyword', world.consultants[1].name + '\uE007');
    const byName = await service(driver, 'ListLogs', { keyword: world.consultants[1].name, action: '', from: '', to: '', page: 1, pageSize: 20 });
    assert.ok(byName.total > 0);
    await shows(driver, byName.total);
    await typeInto(driver, 'filter-keyword', '失败：密码错误\uE007');
    await shows(driver, 0);
  });
});
