// How the program starts when things are wrong: no display, a data folder it cannot use.
import assert from 'node:assert/strict';
import { spawnSync } from 'node:child_process';
import { existsSync, mkdirSync, mkdtempSync, rmSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { describe, it } from 'node:test';
import { alive, startApp, visibleByTest, waitFor, waitForRoute } from '../lib/app.mjs';
import { click, textOf, typeInto } from '../lib/flows.mjs';
import { onServer } from '../lib/server.mjs';

describe('start-up', () => {
  it('reports a window that cannot open on standard error and exits non-zero', () => {
    const data = mkdtempSync(join(tmpdir(), 'kestrova-nodisplay-'));
    const env = { ...process.env, APPDATA: data };
    delete env.DISPLAY;
    delete env.WAYLAND_DISPLAY;
    const r = spawnSync(process.env.KESTROVA_BIN, [], { env, encoding: 'utf8', timeout: 20000 });
    rmSync(data, { recursive: true, force: true });
    assert.notEqual(r.status, 0);
    assert.match(r.stderr, /^启动失败: .+\n/m);
  });

  it('keeps the window usable when the database cannot be opened, and says why', { skip: onServer && 'the file store\'s own' }, async () => {
    const data = mkdtempSync(join(tmpdir(), 'kestrova-e2e-'));
    mkdirSync(join(data, 'Kestrova', 'kestrova.db'), { recursive: true });  // a folder where the file belongs
    const app = await startApp({ dataDir: data });
    try {
      const { driver } = app;
      await waitForRoute(driver, '/login');
      // Without a database nobody is known, so the first-run form shows.
      await visibleByTest(driver, 'create-form');
      await typeInto(driver, 'create-name', '王经理');
      await typeInto(driver, 'create-password', 'admin123');
      await typeInto(driver, 'create-confirm', 'admin123');
      await click(driver, 'create-submit');
      assert.match(await textOf(driver, 'login-error'), /^数据初始化失败：/);
    } finally {
      await app.stop();
    }
  });

  it('loads the interface again when its page process crashes, and ends cleanly on SIGTERM', async () => {
    const app = await startApp();
    const pid = app.pid();
    try {
      await waitForRoute(app.driver, '/login');
      const [web] = app.children('WebKitWebProces');
      assert.ok(web, 'no page process found');
      process.kill(web, 'SIGKILL');
      // The driver drops its session with the page; a new page process means the reload ran.
      await waitFor(() => app.children('WebKitWebProces').some((p) => p !== web), 10000, 'no new page process');
      process.kill(pid, 'SIGTERM');
      await waitFor(() => !alive(pid), 10000, 'the program did not end on SIGTERM');
      // Closing the database folds the write-ahead log back into the file.
      assert.equal(existsSync(join(app.appData, 'kestrova.db-wal')), false, 'the database was not closed');
    } finally {
      if (alive(pid)) process.kill(pid, 'SIGKILL');
      await app.stop().catch(() => {});
    }
  });
});

