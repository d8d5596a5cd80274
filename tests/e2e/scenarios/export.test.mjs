// The native save-file dialog: the export waits in it while other calls go on.
import assert from 'node:assert/strict';
import { existsSync, mkdirSync, readFileSync } from 'node:fs';
import { join } from 'node:path';
import { after, before, describe, it } from 'node:test';
import { answerSaveDialog, callApp, findWindow, inPage, startApp } from '../lib/app.mjs';
import { signedInAdmin } from '../lib/flows.mjs';

const DIALOG = '^选择导出位置$';

// Starts an export in the page without waiting for it; `exportAnswer` collects its answer.
async function startExport(driver, kind) {
  await driver.executeScript(`window.__export = window.App.Export({ kind: arguments[0] })
    .then((v) => ({ value: v }), (e) => ({ error: e.message }))`, kind);
}
const exportAnswer = (driver) => inPage(driver, 'return await window.__export');

describe('save-file dialog', () => {
  let app;
  let driver;
  before(async () => {
    app = await startApp();
    driver = app.driver;
    await signedInAdmin(driver);
  });
  after(async () => { await app?.stop(); });

  it('writes where the user chose, while other calls keep answering', async () => {
    const dir = join(app.dataDir, 'exports');
    mkdirSync(dir);
    const target = join(dir, 'accounts.xlsx');
    await startExport(driver, 'accounts');
    await findWindow(DIALOG);
    const meanwhile = await callApp(driver, 'CurrentUser');
    assert.equal(meanwhile.value?.username, 'admin');
    await answerSaveDialog(DIALOG, target);
    const { value } = await exportAnswer(driver);
    assert.equal(value.ok, true, value.message);
    assert.equal(value.path, target);
    assert.equal(readFileSync(target).subarray(0, 2).toString(), 'PK');
  });

  it('answers a cancelled dialog as cancelled', async () => {
    await startExport(driver, 'accounts');
    await answerSaveDialog(DIALOG, null);
    const { value } = await exportAnswer(driver);
    assert.deepEqual([value.ok, value.message], [false, '已取消导出']);
  });

  it('closes with a dialog still open, leaving no call hanging', async () => {
    await startExport(driver, 'accounts');
    await findWindow(DIALOG);
    await app.stop({ keepData: true });  // waits for the process to end
    assert.equal(existsSync(join(app.appData, 'kestrova.db-wal')), false);
  });
});
