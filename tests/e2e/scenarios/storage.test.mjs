// The settings page's choice of where the data lives: the server's fields, a connection test the
// server refuses (said plainly), a save refused the same way, and the way back to this PC.
import assert from 'node:assert/strict';
import { existsSync, readFileSync } from 'node:fs';
import { join } from 'node:path';
import { after, before, describe, it } from 'node:test';
import { goTo, visibleByTest, waitForRoute } from '../lib/app.mjs';
import { click, service, textOf, typeInto } from '../lib/flows.mjs';
import { shootBothSizes } from '../lib/outputs.mjs';
import { waitToast } from '../lib/pages.mjs';
import { startSignedIn } from '../lib/seed.mjs';
import { onServer } from '../lib/server.mjs';

// Nothing listens on port 1 of this machine.
const REFUSING = { host: '127.0.0.1', port: '1', database: 'kestrova', user: 'showroom', password: 'not-kept-here' };

// A PC's own choice: on the server store KESTROVA_DATABASE wins, and the card says so instead.
describe('data storage choice', { skip: onServer && 'the environment names the server' }, () => {
  let app;
  let driver;
  before(async () => { ({ app, driver } = await startSignedIn()); });
  after(async () => { await app?.stop(); });

  it('tests a server that refuses, says so plainly and saves nothing', async () => {
    await goTo(driver, '/settings?tab=info');
    await waitForRoute(driver, '/settings');
    const card = await visibleByTest(driver, 'store-card');
    await driver.executeScript('arguments[0].scrollIntoView({ block: "start" })', card);
    const info = await service(driver, 'GetAppInfo');
    assert.equal(await textOf(driver, 'store-in-use'), `本机：${info.dbPath}`);

    await click(driver, 'store-mode-server');
    await click(driver, 'store-test');
    assert.equal(await textOf(driver, 'store-error'), '请输入服务器地址');
    for (const [field, value] of Object.entries(REFUSING)) await typeInto(driver, `store-${field}`, value);
    await click(driver, 'store-test');
    const shown = await visibleByTest(driver, 'store-test-result', 15000);
    assert.equal(await shown.getAttribute('data-ok'), 'no');
    assert.match(await shown.getText(), /^连接失败：服务器拒绝连接：地址或端口不对，或数据库服务未启动（/);
    await shootBothSizes(driver, 'settings-store-refused', async () => {
      await driver.executeScript('arguments[0].scrollIntoView({ block: "start" })', await visibleByTest(driver, 'store-card'));
      await visibleByTest(driver, 'store-test-result');
    });

    await click(driver, 'store-save');
    await driver.wait(async () => (await textOf(driver, 'store-error')).startsWith('连接失败：服务器拒绝连接'), 15000);
    assert.ok(!existsSync(join(app.appData, 'server.json')), 'a refused server was saved');
    assert.ok(!existsSync(join(app.appData, 'pgpass')), 'a password file was written');
  });

  it('goes back to this PC: saved for the next start, the password nowhere', async () => {
    await click(driver, 'store-mode-local');
    await click(driver, 'store-save');
    await waitToast(driver, '已改为本机存放数据，重新启动软件后生效；本机数据文件保持原样');
    const saved = readFileSync(join(app.appData, 'server.json'), 'utf8');
    assert.equal(JSON.parse(saved).mode, 'local');
    assert.ok(!saved.includes(REFUSING.password));
    const setting = await service(driver, 'GetStoreSetting');
    assert.equal(setting.mode, 'local');
    assert.equal(setting.inUse, 'local');
  });
});
