// Page flows that many scenarios start from: accounts, sign-in and sign-out.
import assert from 'node:assert/strict';
import { callApp, visibleByTest, waitForRoute } from './app.mjs';

export async function click(driver, hook) {
  await (await visibleByTest(driver, hook)).click();
}

export async function typeInto(driver, hook, text) {
  const el = await visibleByTest(driver, hook);
  await el.clear();
  await el.sendKeys(text);
}

export async function textOf(driver, hook) {
  return (await visibleByTest(driver, hook)).getText();
}

// A bridge call that must succeed: a Result with ok, or a value.
export async function service(driver, method, ...args) {
  const r = await callApp(driver, method, ...args);
  assert.ok(r.ok, `${method} rejected: ${r.error}`);
  if (r.value && typeof r.value === 'object' && 'ok' in r.value) assert.ok(r.value.ok, `${method}: ${r.value.message}`);
  return r.value;
}

// First run through the page: the create form, then the login form it switches to.
export async function createFirstAdmin(driver, { username = 'admin', name = '王经理', password = 'admin123' } = {}) {
  await waitForRoute(driver, '/login');
  await visibleByTest(driver, 'create-form');
  await typeInto(driver, 'create-name', name);
  await typeInto(driver, 'create-username', username);
  await typeInto(driver, 'create-password', password);
  await typeInto(driver, 'create-confirm', password);
  await click(driver, 'create-submit');
  await visibleByTest(driver, 'login-form');
}

export async function signIn(driver, username, password) {
  await waitForRoute(driver, '/login');
  await typeInto(driver, 'login-username', username);
  await typeInto(driver, 'login-password', password);
  await click(driver, 'login-submit');
}

// Signs out from the user menu, answering the confirmation.
export async function signOut(driver) {
  await click(driver, 'user-chip');
  await click(driver, 'menu-logout');
  await click(driver, 'confirm-ok');
  await waitForRoute(driver, '/login');
}

// Adds an account through the service as the administrator, leaving nobody signed in.
// With settled true the account has already chosen its own password (no forced change).
export async function addAccount(driver, admin, { username, name, password, role = 'sales', settled = true }) {
  await service(driver, 'Login', admin.username, admin.password);
  const created = await service(driver, 'CreateUser', username, name, password, role);
  await service(driver, 'Logout');
  if (settled) {
    await service(driver, 'Login', username, password);
    await service(driver, 'ChangePassword', password, password + 'x');
    await service(driver, 'Logout');
    return { id: created.id, username, name, password: password + 'x' };
  }
  return { id: created.id, username, name, password };
}

// The side menu's routes, in order.
export async function menuRoutes(driver) {
  const side = await visibleByTest(driver, 'side-menu');
  const links = await side.findElements({ css: '[data-test^="nav-"]' });
  return Promise.all(links.map(async (l) => '/' + (await l.getAttribute('data-test')).slice(4)));
}

// The usual start of a page scenario: an administrator exists and is signed in on the dashboard.
export async function signedInAdmin(driver, admin = { username: 'admin', name: '王经理', password: 'admin123' }) {
  await service(driver, 'CreateFirstAdmin', admin.username, admin.name, admin.password);
  await driver.navigate().refresh();  // the page learns that an account exists
  await signIn(driver, admin.username, admin.password);
  await waitForRoute(driver, '/dashboard');
  return admin;
}
