// The window itself and the bridge between the page and the service.
import assert from 'node:assert/strict';
import { existsSync, rmSync } from 'node:fs';
import { join } from 'node:path';
import { after, before, describe, it } from 'node:test';
import { callApp, currentRoute, findWindow, inPage, startApp, windowGeometry } from '../lib/app.mjs';
import { onServer } from '../lib/server.mjs';

describe('window and bridge', () => {
  let app;
  before(async () => { app = await startApp(); });
  after(async () => { await app?.stop(); });

  it('opens one window titled with the product name at its default size', async () => {
    const id = await findWindow('^Lumaret Kestrova$');
    assert.deepEqual(await windowGeometry(id), { width: 1360, height: 860 });
    assert.match(await app.driver.getCurrentUrl(), /^app:\/\/localhost\//);
  });

  it('serves the interface files from memory with their types, routes falling back to the entry page', async () => {
    const r = await inPage(app.driver, `
      const entry = document.querySelector('script[type=module]').getAttribute('src');
      const style = document.querySelector('link[rel=stylesheet]').getAttribute('href');
      const head = async (path) => {
        try { const res = await fetch(path); return [res.status, res.headers.get('content-type')]; }
        catch (e) { return ['failed']; }
      };
      return {
        sheets: Array.from(document.styleSheets, (s) => s.cssRules.length),
        entry: await head(entry), style: await head(style),
        route: await head('/dashboard'), missing: await head('/assets/missing.js'),
      };`);
    assert.ok(r.sheets.length > 0 && r.sheets.every((n) => n > 0), `style sheets not applied: ${r.sheets}`);
    assert.deepEqual(r.entry, [200, 'text/javascript; charset=utf-8']);
    assert.deepEqual(r.style, [200, 'text/css; charset=utf-8']);
    assert.deepEqual(r.route, [200, 'text/html; charset=utf-8']);
    assert.deepEqual(r.missing, ['failed']);
  });

  it('exposes every bound method and settles 200 concurrent calls, each with its own answer or rejection', async () => {
    const names = await app.driver.executeScript('return Object.keys(window.App)');
    for (const name of ['GetAppInfo', 'CurrentUser', 'OpenDataDir']) assert.ok(names.includes(name), name);

    // Three kinds interleaved, one of them rejecting: each promise must get its own answer.
    const answers = await inPage(app.driver, `
      const methods = ['GetAppInfo', 'CurrentUser', 'ListUsers'];
      const calls = [];
      for (let i = 0; i < 200; i++) {
        const method = methods[i % 3];
        calls.push(window.App[method]().then((v) => ({ i, method, v }), (e) => ({ i, method, error: e.message })));
      }
      return Promise.all(calls);`);
    assert.equal(answers.length, 200);
    for (const a of answers) {
      if (a.method === 'ListUsers') {
        assert.equal(a.error, '登录状态已失效，请重新登录', `call ${a.i}`);
        continue;
      }
      assert.equal(a.error, undefined, `call ${a.i} rejected: ${a.error}`);
      if (a.method === 'CurrentUser') {
        assert.equal(a.v, null);
      } else {
        assert.equal(a.v.productName, 'Lumaret Kestrova');
        assert.equal(a.v.dataDir, app.appData);
        assert.equal(a.v.startupError, '');
      }
    }
  });

  it('rejects with the service text for an unknown name or a malformed message', async () => {
    const raw = await inPage(app.driver, `
      const post = (m) => window.webkit.messageHandlers.app.postMessage(m).then((v) => 'resolved ' + v, (e) => e.message);
      return [await post(JSON.stringify({ method: 'NoSuchMethod', args: [] })), await post('not json'), await post(42)];`);
    assert.deepEqual(raw, ['未知的服务方法：NoSuchMethod', '调用格式错误', '调用格式错误']);
    assert.equal(await app.driver.executeScript('return typeof window.App.NoSuchMethod'), 'undefined');
  });

  it('binds every service name of the interface call table; unbound ones reject as not ready', async () => {
    // The call table is one of the entry module's exports: the object with appInfo and exportExcel.
    const r = await inPage(app.driver, `
      const entry = await import(document.querySelector('script[type=module]').src);
      const api = Object.values(entry).find((v) => v && typeof v.appInfo === 'function' && typeof v.exportExcel === 'function');
      if (!api) return { missingTable: true };
      const table = Object.entries(api).map(([key, fn]) => [key, String(fn).match(/[\x60'"]([A-Z][A-Za-z]+)[\x60'"]/)?.[1]]);
      const unbound = table.filter(([, method]) => !Object.hasOwn(window.App, method));
      const answers = await Promise.all(unbound.map(([key]) => api[key]().then(() => 'resolved', (e) => e.message)));
      return { size: table.length, unnamed: table.filter(([, m]) => !m).map(([k]) => k), unbound: unbound.map(([k]) => k), answers };`);
    assert.equal(r.missingTable, undefined, 'the interface call table was not found');
    assert.equal(r.size, 61);
    assert.deepEqual(r.unnamed, []);
    // Until every service area has landed some names are unbound: the page must say so plainly.
    for (const text of r.answers) assert.equal(text, '应用服务未就绪，请重新启动软件');
    if (r.unbound.length) console.log(`# not bound yet: ${r.unbound.join(', ')}`);
  });

  it('keeps the bridge object fixed against page scripts', async () => {
    const result = await app.driver.executeScript(`
      try { window.App = {}; } catch (e) {}
      try { window.App.GetAppInfo = null; } catch (e) {}
      return typeof window.App.GetAppInfo;`);
    assert.equal(result, 'function');
  });

  it('refuses navigation away from the interface and sends web links to the system browser', async () => {
    const { driver } = app;
    const before = await driver.getCurrentUrl();
    await driver.executeScript(`location.href = 'file:///etc/passwd'`);
    await driver.executeScript(`location.href = 'data:text/html,<p>x</p>'`);
    // A script may not send the user anywhere by itself, not even to the browser.
    await driver.executeScript(`location.href = 'https://www.example.com/scripted'`);
    await driver.executeScript(`
      for (const [href, target] of [['https://www.example.com/a', '_blank'], ['http://www.example.com/b', '']]) {
        const a = document.createElement('a');
        a.href = href; a.target = target; a.textContent = href; a.dataset.test = 'ext-' + target;
        a.style.display = 'block';
        document.body.prepend(a);
      }`);
    await (await driver.findElement({ css: '[data-test="ext-_blank"]' })).click();
    await (await driver.findElement({ css: '[data-test="ext-"]' })).click();
    await driver.wait(async () => app.opened().length === 2, 5000, 'links did not reach the system browser');
    assert.deepEqual(app.opened(), ['https://www.example.com/a', 'http://www.example.com/b']);
    // The window speaks Chinese; the user's browser keeps the user's language.
    assert.deepEqual(app.openedLanguages(), ['unset', 'unset']);
    await driver.sleep(300);
    assert.equal(await driver.getCurrentUrl(), before);
    assert.equal((await driver.getAllWindowHandles()).length, 1);
    assert.equal(await driver.executeScript('return typeof window.App.GetAppInfo'), 'function');
    assert.ok(await currentRoute(driver));
  });

  it('opens the data folder with the desktop file manager', async () => {
    const r = await callApp(app.driver, 'OpenDataDir');
    assert.deepEqual(r, { ok: true, value: { ok: true, message: '已打开数据目录', id: 0, code: '', path: app.appData, kind: 'done' } });
    await app.driver.wait(async () => app.opened().some((l) => l.endsWith('/Kestrova')), 5000);
  });

  it('runs shutdown when the window closes: the database is closed', { skip: onServer && 'the file store\'s own' }, async () => {
    await app.stop({ keepData: true });
    assert.equal(existsSync(join(app.appData, 'kestrova.db')), true);
    assert.equal(existsSync(join(app.appData, 'kestrova.db-wal')), false, 'the database was left open');
    rmSync(app.dataDir, { recursive: true, force: true });
  });
});
