// The settings page: tabs per role, the own password, the dictionary cycle as the customer form
// sees it, the dictionary export, and the data-storage tab.
import assert from 'node:assert/strict';
import { after, before, describe, it } from 'node:test';
import { By } from 'selenium-webdriver';
import { currentRoute, goTo, visibleByTest, waitForRoute } from '../lib/app.mjs';
import { click, service, signIn, signOut, textOf, typeInto } from '../lib/flows.mjs';
import { cancelExport, exportThroughPage, sheetBody, shootBothSizes, textsOf } from '../lib/outputs.mjs';
import { el, waitToast } from '../lib/pages.mjs';
import { startSignedIn } from '../lib/seed.mjs';
import { onServer, serverDatabase } from '../lib/server.mjs';

const MODEL = '星穹 EV 长续航版';

async function openSettings(driver, tab) {
  await goTo(driver, tab ? `/settings?tab=${tab}` : '/settings');
  await waitForRoute(driver, '/settings');
  await visibleByTest(driver, 'settings-tabs');
}

const tabs = (driver) => driver.findElements(By.css('[data-test^="settings-tab-"]'));
const activeTab = async (driver) => (await driver.findElement(By.css('[data-test^="settings-tab-"].on'))).getText();

// The texts of every option offered by the select boxes of the open dialog.
async function offeredInDialog(driver) {
  await el(driver, '.modal-mask select');
  return driver.executeScript(`return Array.from(document.querySelectorAll('.modal-mask select option'), (o) => o.textContent.trim())`);
}

// The customer form of the leads page, opened as the dashboard's shortcut opens it.
async function customerFormOffers(driver) {
  await goTo(driver, '/leads?new=1');
  await waitForRoute(driver, '/leads');
  const offered = await offeredInDialog(driver);
  await openSettings(driver, 'dicts');
  await driver.wait(async () => !!(await modelItem(driver)), 5000);
  return offered;
}

async function modelItem(driver) {
  const items = await driver.findElements(By.css(`[data-test="dict-item"][data-type="model"][data-value="${MODEL}"]`));
  return items[0];
}

describe('settings page', () => {
  let app;
  let driver;
  let world;
  before(async () => { ({ app, driver, world } = await startSignedIn()); });
  after(async () => { await app?.stop(); });

  it('gives an administrator three tabs and opens the dictionary tab from the address', async () => {
    await openSettings(driver, 'dicts');
    assert.equal((await tabs(driver)).length, 3);
    assert.equal(await activeTab(driver), '字典维护');
    const titles = await textsOf(driver, 'dict-title');
    assert.deepEqual(titles, ['车型字典', '线索来源', '战败原因']);
    const dicts = await service(driver, 'ListDicts');
    assert.deepEqual(await textsOf(driver, 'dict-count'),
      ['model', 'source', 'reason'].map((t) => String(dicts.filter((d) => d.type === t).length)));
    await shootBothSizes(driver, 'settings-dicts', () => visibleByTest(driver, 'dict-column'));
  });

  it('adds a model the customer form then offers; disabled it is greyed here and gone there; deleted after confirming', async () => {
    await click(driver, 'dict-add-model');
    await waitToast(driver, '请输入要新增的选项内容', 'error');
    await typeInto(driver, 'dict-input-model', `  ${MODEL}  \uE007`);  // Enter adds; the text is trimmed
    await waitToast(driver, '字典项已新增');
    await driver.wait(async () => !!(await modelItem(driver)), 5000, 'the new model is not listed');
    assert.equal(await (await visibleByTest(driver, 'dict-input-model')).getAttribute('value'), '');
    await typeInto(driver, 'dict-input-model', MODEL + '\uE007');
    await waitToast(driver, '该选项已存在', 'error');
    assert.ok((await customerFormOffers(driver)).includes(MODEL), 'the customer form does not offer the new model');

    await (await (await modelItem(driver)).findElement(By.css('[data-test="dict-toggle"]'))).click();
    await waitToast(driver, '字典项已停用');
    await driver.wait(async () => (await (await modelItem(driver)).getAttribute('class')).includes('off'), 5000);
    assert.equal(await (await (await modelItem(driver)).findElement(By.css('[data-test="dict-toggle"]'))).getText(), '启用');
    assert.ok(!(await customerFormOffers(driver)).includes(MODEL), 'the customer form still offers a disabled model');

    await (await (await modelItem(driver)).findElement(By.css('[data-test="dict-delete"]'))).click();
    assert.match(await textOf(driver, 'confirm'), new RegExp(`确定删除「${MODEL}」吗？已录入的历史数据不受影响。`));
    await click(driver, 'confirm-cancel');
    assert.ok(await modelItem(driver), 'cancelling the deletion removed the option');
    await (await (await modelItem(driver)).findElement(By.css('[data-test="dict-delete"]'))).click();
    await click(driver, 'confirm-ok');
    await waitToast(driver, '字典项已删除');
    await driver.wait(async () => !(await modelItem(driver)), 5000, 'the deleted model is still listed');
  });

  it('exports the dictionaries through the save dialog; cancelling shows nothing', async () => {
    assert.deepEqual(await cancelExport(app, 'export'), []);
    const sheet = await exportThroughPage(app, 'export', 'dicts');
    const { rows } = sheetBody(sheet, '字典类型');
    const dicts = await service(driver, 'ListDicts');
    const label = { model: '车型', source: '线索来源', reason: '战败原因' };
    assert.deepEqual(rows.filter((r) => label.model === r[0] || Object.values(label).includes(r[0])).map((r) => r.slice(0, 3)),
      dicts.map((d) => [label[d.type], d.value, d.enabled ? '启用' : '停用']));
  });

  it('shows where the data lives, in the words of the store in use, and opens the folder', async () => {
    await click(driver, 'settings-tab-info');
    const info = await service(driver, 'GetAppInfo');
    assert.equal(await textOf(driver, 'info-data-dir'), info.dataDir);
    if (onServer) {
      // The server's address as the program reaches it, never its connection string.
      const { host, port, database, user } = info.store;
      assert.equal(info.store.mode, 'server');
      assert.equal(database, serverDatabase(app.dataDir).match(/dbname=(\S+)/)[1]);
      assert.equal(await textOf(driver, 'info-store-title'), '服务器 PostgreSQL');
      assert.equal(await textOf(driver, 'info-server'), `${host}:${port}`);
      assert.equal(await textOf(driver, 'info-server-db'), `${database}（用户 ${user}）`);
      assert.equal((await driver.findElements(By.css('[data-test="info-db-path"]'))).length, 0);
      assert.equal(await textOf(driver, 'info-store-note'),
        '所有客户数据保存在展厅服务器的数据库中，各台电脑共用同一份数据，不上传云端。建议定期备份数据。');
      assert.equal(await textOf(driver, 'footer-store'), '数据存放在展厅服务器 · 安全可控');
    } else {
      assert.equal(await textOf(driver, 'info-store-title'), '本地 SQLite');
      assert.equal(await textOf(driver, 'info-db-path'), info.dbPath);
      assert.equal(await textOf(driver, 'info-store-note'), '所有客户数据保存在本机，不上传云端。建议定期备份数据目录中的数据库文件。');
      assert.equal(await textOf(driver, 'footer-store'), '数据本地存储 · 安全可控');
    }
    assert.equal(await textOf(driver, 'info-version'), `v${info.version}`);
    await click(driver, 'open-data-dir');
    await driver.wait(async () => app.opened().some((l) => l.includes(info.dataDir)), 5000, 'the data folder did not open');
    await shootBothSizes(driver, onServer ? 'settings-info-server' : 'settings-info', () => visibleByTest(driver, 'info-version'));
  });

  it('checks the new password on the page, then changes it', async () => {
    await click(driver, 'settings-tab-password');
    await typeInto(driver, 'settings-pwd-old', world.admin.password);
    await typeInto(driver, 'settings-pwd-new1', '12345');
    await typeInto(driver, 'settings-pwd-new2', '12345');
    await click(driver, 'settings-pwd-save');
    assert.equal(await textOf(driver, 'settings-pwd-error'), '新密码长度不能少于 6 位');
    await typeInto(driver, 'settings-pwd-new1', world.admin.password);
    await typeInto(driver, 'settings-pwd-new2', world.admin.password);
    await click(driver, 'settings-pwd-save');
    assert.equal(await textOf(driver, 'settings-pwd-error'), '新密码不能与当前密码相同');
    await typeInto(driver, 'settings-pwd-old', 'not-my-password');
    await typeInto(driver, 'settings-pwd-new1', 'brandnew1');
    await typeInto(driver, 'settings-pwd-new2', 'brandnew1');
    await click(driver, 'settings-pwd-save');
    await driver.wait(async () => (await textOf(driver, 'settings-pwd-error')) === '当前密码不正确', 5000);
    await typeInto(driver, 'settings-pwd-old', world.admin.password);
    await typeInto(driver, 'settings-pwd-new2', 'brandnew1\uE007');  // Enter in the confirmation submits
    await waitToast(driver, '密码修改成功');
    assert.equal(await (await visibleByTest(driver, 'settings-pwd-old')).getAttribute('value'), '');
    assert.match(await textOf(driver, 'account-card'), new RegExp(`${world.admin.name}（${world.admin.username}）`));
    await shootBothSizes(driver, 'settings-password', () => visibleByTest(driver, 'account-card'));
    await signOut(driver);
    await signIn(driver, world.admin.username, 'brandnew1');
    await waitForRoute(driver, '/dashboard');
  });

  it('gives a consultant two tabs; the dictionary tab by address lands on the password tab', async () => {
    await signOut(driver);
    const me = world.consultants[0];
    await signIn(driver, me.username, me.password);
    await waitForRoute(driver, '/dashboard');
    await openSettings(driver, 'dicts');
    assert.equal(await currentRoute(driver), '/settings');
    assert.equal((await tabs(driver)).length, 2);
    assert.equal(await activeTab(driver), '修改密码');
    assert.equal((await driver.findElements(By.css('[data-test="dict-column"]'))).length, 0);
  });
});
