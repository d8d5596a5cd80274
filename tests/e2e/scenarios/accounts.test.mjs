// The accounts page: figures, the own row, creating, resetting and disabling accounts with
// what each does to the next sign-in, the last-administrator refusal and the export.
import assert from 'node:assert/strict';
import { after, before, describe, it } from 'node:test';
import { By } from 'selenium-webdriver';
import { byTest, goTo, visibleByTest, waitForRoute } from '../lib/app.mjs';
import { click, service, signIn, signOut, textOf, typeInto } from '../lib/flows.mjs';
import { cancelExport, exportThroughPage, sheetBody, shootBothSizes } from '../lib/outputs.mjs';
import { waitToast } from '../lib/pages.mjs';
import { startSignedIn } from '../lib/seed.mjs';

const ROWS = By.css('[data-test="table-row"]');
const row = (driver, username) => driver.findElement(By.xpath(
  `//tr[@data-test="table-row"][.//*[@data-test="account-username"][normalize-space(.)="${username}"]]`));
const usernames = async (driver) => Promise.all((await driver.findElements(By.css('[data-test="account-username"]')))
  .map(async (e) => (await e.getText()).trim()));
const inRow = async (driver, username, hook) => (await row(driver, username)).findElement(By.css(`[data-test="${hook}"]`));

async function openAccounts(driver) {
  await goTo(driver, '/accounts');
  await waitForRoute(driver, '/accounts');
  await driver.wait(async () => (await driver.findElements(ROWS)).length > 0, 10000,
    'the account list did not load');
}

async function figures(driver) {
  return [await textOf(driver, 'stat-total'), await textOf(driver, 'stat-admins'), await textOf(driver, 'stat-sales')];
}

describe('accounts page', () => {
  let app;
  let driver;
  let world;
  before(async () => { ({ app, driver, world } = await startSignedIn()); });
  after(async () => { await app?.stop(); });

  it('lists every account with figures, and marks the own row', async () => {
    await openAccounts(driver);
    const n = world.consultants.length;
    assert.deepEqual(await figures(driver), [String(n + 1), '1', String(n)]);
    assert.deepEqual(await usernames(driver), [world.admin.username, ...world.consultants.map((c) => c.username)]);
    assert.equal(await (await inRow(driver, 'admin', 'account-current')).getText(), '当前');
    assert.equal(await (await inRow(driver, 'admin', 'account-toggle')).getAttribute('disabled'), 'true');
    assert.equal(await (await inRow(driver, 'admin', 'account-reset')).isEnabled(), true);
    assert.equal((await (await row(driver, world.consultants[0].username))
      .findElements(By.css('[data-test="account-current"]'))).length, 0);
    assert.match(await textOf(driver, 'accounts-foot'), new RegExp(`共 ${n + 1} 个账号`));
    await shootBothSizes(driver, 'accounts', () => visibleByTest(driver, 'accounts-foot'));
  });

  it('checks the create form in order, closes on Escape, then creates a consultant', async () => {
    await click(driver, 'accounts-new');
    await typeInto(driver, 'acc-username', 'ab');
    await click(driver, 'acc-submit');
    assert.equal(await textOf(driver, 'acc-error'), '登录账号需为 3-20 位字母、数字或下划线');
    await typeInto(driver, 'acc-username', 'lisi');
    await click(driver, 'acc-submit');
    assert.equal(await textOf(driver, 'acc-error'), '请输入姓名');
    await driver.actions().sendKeys('\uE00C').perform();  // Escape
    await driver.wait(async () => (await driver.findElements(By.css('[data-test="acc-form"]'))).length === 0, 3000);
    assert.equal((await service(driver, 'ListUsers')).some((u) => u.username === 'lisi'), false);

    await click(driver, 'accounts-new');
    assert.equal(await (await byTest(driver, 'acc-username')).getAttribute('value'), '');
    await typeInto(driver, 'acc-name', '李四');
    await typeInto(driver, 'acc-username', 'lisi');
    await typeInto(driver, 'acc-password', 'first1');
    await typeInto(driver, 'acc-confirm', 'first2');
    await click(driver, 'acc-submit');
    assert.equal(await textOf(driver, 'acc-error'), '两次输入的密码不一致');
    await typeInto(driver, 'acc-confirm', 'first1\uE007');  // Enter submits
    await waitToast(driver, '账号创建成功');
    await driver.wait(async () => (await usernames(driver)).includes('lisi'), 5000);
    assert.equal((await usernames(driver)).at(-1), 'lisi');
    assert.match(await (await inRow(driver, 'lisi', 'account-role')).getText(), /销售顾问/);
  });

  it('resets a password: the account must choose a new one at its next sign-in', async () => {
    await (await inRow(driver, 'lisi', 'account-reset')).click();
    assert.match(await textOf(driver, 'reset-form'), /重置后该账号下次登录需重新设置密码。/);
    await typeInto(driver, 'reset-new', '12345');
    await click(driver, 'reset-submit');
    assert.equal(await textOf(driver, 'reset-error'), '新密码长度不能少于 6 位');
    await typeInto(driver, 'reset-new', 'reset99');
    await typeInto(driver, 'reset-confirm', 'reset98');
    await click(driver, 'reset-submit');
    assert.equal(await textOf(driver, 'reset-error'), '两次输入的密码不一致');
    await typeInto(driver, 'reset-confirm', 'reset99');
    await click(driver, 'reset-submit');
    await waitToast(driver, '已重置 李四 的密码');

    await signOut(driver);
    await signIn(driver, 'lisi', 'reset99');
    await waitForRoute(driver, '/settings');
    await visibleByTest(driver, 'pwd-dialog');
    await click(driver, 'pwd-logout');
    await click(driver, 'confirm-ok');
    await waitForRoute(driver, '/login');
  });

  it('disables a consultant after the confirmation; the account can no longer sign in', async () => {
    await signIn(driver, world.admin.username, world.admin.password);
    await waitForRoute(driver, '/dashboard');
    await openAccounts(driver);
    await (await inRow(driver, 'lisi', 'account-toggle')).click();
    assert.match(await textOf(driver, 'confirm'), /^停用账号[\s\S]*确定停用账号「李四（lisi）」吗？\n停用后该账号将无法登录系统。/);
    await click(driver, 'confirm-cancel');
    assert.equal(await (await inRow(driver, 'lisi', 'account-status')).getText(), '正常');
    await (await inRow(driver, 'lisi', 'account-toggle')).click();
    await click(driver, 'confirm-ok');
    await waitToast(driver, '已停用账号 李四');
    await driver.wait(async () => (await (await inRow(driver, 'lisi', 'account-status')).getText()) === '已停用', 5000);
    assert.equal(await (await inRow(driver, 'lisi', 'account-toggle')).getText(), '启用');

    await signOut(driver);
    await signIn(driver, 'lisi', 'reset99');
    assert.equal(await textOf(driver, 'login-error'), '该账号已被停用，请联系管理员');
  });

  it('refuses to disable the last enabled administrator, as a toast after the confirmation', async () => {
    await signIn(driver, world.admin.username, world.admin.password);
    await waitForRoute(driver, '/dashboard');
    const boss = await service(driver, 'CreateUser', 'boss2', '周总', 'boss123', 'admin');
    await openAccounts(driver);
    assert.deepEqual((await figures(driver)).slice(1), ['2', String(world.consultants.length + 1)]);
    // Someone disables boss2 while the page still shows it enabled: the administrator signed in
    // is then the only enabled one, and the service refuses.
    await service(driver, 'SetUserEnabled', boss.id, false);
    await (await inRow(driver, 'boss2', 'account-toggle')).click();
    assert.match(await textOf(driver, 'confirm'), /确定停用账号「周总（boss2）」吗？\n停用后该账号将无法登录系统。/);
    await click(driver, 'confirm-ok');
    await waitToast(driver, '系统至少需要保留一个启用状态的管理员', 'error');
    await goTo(driver, '/dashboard');  // entering the page again reloads it
    await waitForRoute(driver, '/dashboard');
    await openAccounts(driver);
    assert.equal(await (await inRow(driver, 'boss2', 'account-status')).getText(), '已停用');
    await (await inRow(driver, 'boss2', 'account-toggle')).click();
    assert.match(await textOf(driver, 'confirm'), /确定启用账号「周总（boss2）」吗？\n启用后可正常登录使用系统。/);
    await click(driver, 'confirm-ok');
    await waitToast(driver, '已启用账号 周总');
    await driver.wait(async () => (await (await inRow(driver, 'boss2', 'account-status')).getText()) === '正常', 5000);
  });

  it('exports the list through the save dialog; a cancelled dialog shows nothing', async () => {
    assert.deepEqual(await cancelExport(app, 'export'), []);
    const sheet = await exportThroughPage(app, 'export', 'accounts');
    const { header, rows } = sheetBody(sheet, '登录账号');
    assert.deepEqual(header.slice(0, 6), ['登录账号', '姓名', '角色', '状态', '最近登录', '创建时间']);
    const users = await service(driver, 'ListUsers');
    const body = rows.filter((r) => users.some((u) => u.username === r[0]));
    assert.deepEqual(body.map((r) => r.slice(0, 4)), users.map((u) => [u.username, u.name, u.role === 'admin' ? '管理员' : '销售顾问',
      u.status === 'enabled' ? '正常' : '已停用']));
  });
});
