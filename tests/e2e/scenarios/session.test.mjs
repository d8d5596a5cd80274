// Signing in and out, the route guard, the role's menu and the forced password change.
import assert from 'node:assert/strict';
import { after, before, describe, it } from 'node:test';
import { By } from 'selenium-webdriver';
import { byTest, callApp, goTo, screenshot, startApp, visibleByTest, waitForRoute } from '../lib/app.mjs';
import { addAccount, click, createFirstAdmin, menuRoutes, service, signIn, signOut, textOf, typeInto } from '../lib/flows.mjs';

const admin = { username: 'admin', name: '王经理', password: 'admin123' };
const ALL_MENU = ['/dashboard', '/leads', '/follows', '/drives', '/orders', '/losses', '/reports', '/accounts', '/settings', '/logs'];

async function landsOn(driver, path, expected) {
  await goTo(driver, path);
  await waitForRoute(driver, expected);
}

describe('session', () => {
  let app;
  let driver;
  let consultant;
  before(async () => {
    app = await startApp();
    driver = app.driver;
  });
  after(async () => { await app?.stop(); });

  it('first run creates the administrator and signs in', async () => {
    await screenshot(driver, 'login-first-run');
    // The maker's website in the footer opens in the system browser, not in the window.
    const site = await visibleByTest(driver, 'login-website');
    const href = await site.getAttribute('href');
    await site.click();
    await driver.wait(async () => app.opened().includes(href), 5000, 'the website did not open in the browser');
    await waitForRoute(driver, '/login');
    await createFirstAdmin(driver, admin);
    assert.equal(await (await byTest(driver, 'login-username')).getAttribute('value'), admin.username);
    await typeInto(driver, 'login-password', admin.password);
    await click(driver, 'login-submit');
    await waitForRoute(driver, '/dashboard');
    assert.equal(await textOf(driver, 'user-name'), admin.name);
    assert.equal(await textOf(driver, 'user-role'), '管理员');
    assert.deepEqual(await menuRoutes(driver), ALL_MENU);
    await driver.sleep(400);  // let the welcome toast settle for the picture
    await screenshot(driver, 'frame-admin');
  });

  it('sends a signed-in user from /login, / and unknown paths to the dashboard', async () => {
    for (const path of ['/login', '/', '/no/such/page']) await landsOn(driver, path, '/dashboard');
    await landsOn(driver, '/accounts', '/accounts');
  });

  it('signs out after confirming, and then every path leads to /login', async () => {
    await click(driver, 'user-chip');
    await click(driver, 'menu-logout');
    await click(driver, 'confirm-cancel');
    await waitForRoute(driver, '/accounts');
    await signOut(driver);
    assert.deepEqual(await callApp(driver, 'CurrentUser'), { ok: true, value: null });
    for (const path of ['/dashboard', '/accounts', '/customers/1', '/nowhere']) await landsOn(driver, path, '/login');
  });

  it('shows a consultant only the consultant menu and keeps the admin pages closed', async () => {
    consultant = await addAccount(driver, admin, { username: 'zhangsan', name: '张三', password: 'sales123' });
    await signIn(driver, consultant.username, consultant.password);
    await waitForRoute(driver, '/dashboard');
    assert.equal(await textOf(driver, 'user-role'), '销售顾问');
    assert.deepEqual(await menuRoutes(driver), ALL_MENU.filter((p) => p !== '/accounts' && p !== '/logs'));
    for (const path of ['/accounts', '/logs']) await landsOn(driver, path, '/dashboard');
    await landsOn(driver, '/reports', '/reports');
    await screenshot(driver, 'frame-consultant');
    await signOut(driver);
  });

  it('forces a new password after a reset: the dialog cannot be dismissed, signing out asks first', async () => {
    await service(driver, 'Login', admin.username, admin.password);
    await service(driver, 'ResetPassword', consultant.id, 'reset123');
    await service(driver, 'Logout');
    await signIn(driver, consultant.username, 'reset123');
    await waitForRoute(driver, '/settings');
    assert.match(await driver.executeScript('return location.hash'), /tab=password/);
    await visibleByTest(driver, 'toast-info');
    const dialog = await visibleByTest(driver, 'pwd-dialog');
    await screenshot(driver, 'forced-password');

    const pressOutside = async (hook) => {
      const mask = await visibleByTest(driver, hook);
      await driver.actions().move({ origin: mask, x: -600, y: -380 }).press().release().perform();
      await driver.sleep(200);
    };
    await driver.actions().sendKeys('\uE00C').perform();  // Escape
    await pressOutside('modal-mask');
    assert.ok(await dialog.isDisplayed(), 'the forced dialog closed');
    assert.equal((await driver.findElements(By.css('[data-test="modal-close"]'))).length, 0);

    // The same press outside does dismiss the confirmation: it answers "no".
    await click(driver, 'pwd-logout');
    assert.match(await textOf(driver, 'confirm'), /确定要退出当前账号吗？/);
    await pressOutside('confirm');
    assert.equal((await driver.findElements(By.css('[data-test="confirm"]'))).length, 0);
    assert.ok(await dialog.isDisplayed());
    assert.equal((await service(driver, 'CurrentUser')).username, consultant.username);
    await click(driver, 'pwd-logout');
    await click(driver, 'confirm-ok');
    await waitForRoute(driver, '/login');
    assert.deepEqual(await callApp(driver, 'CurrentUser'), { ok: true, value: null });
  });

  it('closes the forced dialog only by a successful change', async () => {
    await signIn(driver, consultant.username, 'reset123');
    await visibleByTest(driver, 'pwd-dialog');
    await typeInto(driver, 'pwd-old', 'reset123');
    await typeInto(driver, 'pwd-new1', 'mine4567');
    await typeInto(driver, 'pwd-new2', 'mine4567');
    await click(driver, 'pwd-save');
    await driver.wait(async () => (await driver.findElements(By.css('[data-test="pwd-dialog"]'))).length === 0, 5000,
      'the dialog stayed after a successful change');
    const me = await service(driver, 'CurrentUser');
    assert.equal(me.mustChange, false);
  });
});
