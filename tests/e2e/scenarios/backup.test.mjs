// Backup and restore in the window: "立即备份", then "从备份恢复…" through the real open dialog.
import assert from 'node:assert/strict';
import { copyFileSync } from 'node:fs';
import { join } from 'node:path';
import { after, before, describe, it } from 'node:test';
import { answerOpenDialog, byTest, goTo, startApp, visibleByTest, waitFor, waitForRoute } from '../lib/app.mjs';
import { shootBothSizes } from '../lib/outputs.mjs';
import { click, service, signIn, signedInAdmin } from '../lib/flows.mjs';

const OPEN_DIALOG = '^选择要恢复的备份文件$';

const customer = (name, phone) => ({
  id: 0, name, phone, gender: '男', model: '汉 DM-i', source: '到店', status: '新线索', ownerId: 0, remark: '',
});

async function rows(driver) {
  const list = await visibleByTest(driver, 'backup-list');
  return list.findElements({ css: '[data-test="table-row"]' });
}

describe('backup and restore', () => {
  let app;
  let driver;
  let admin;
  before(async () => {
    app = await startApp();
    driver = app.driver;
    admin = await signedInAdmin(driver);
    await service(driver, 'SaveCustomer', customer('王先生', '13800000001'));
  });
  after(async () => { await app?.stop(); });

  it('立即备份 adds a backup to the list', async () => {
    await goTo(driver, '/settings?tab=info');
    await visibleByTest(driver, 'backup-card');
    const before = (await rows(driver)).length;
    await click(driver, 'backup-now');
    await waitFor(async () => (await rows(driver)).length === before + 1, 15000, 'the new backup is not listed');
    await shootBothSizes(driver, 'settings-backup', () => visibleByTest(driver, 'backup-card'));
  });

  it('从备份恢复… asks first, takes the file from the open dialog and signs out on success', async () => {
    // xdotool drops characters of Chinese names, so the dialog gets a copy under a plain one.
    const { dir, list } = await service(driver, 'ListBackups');
    const archive = join(app.dataDir, 'restore-me.zip');
    copyFileSync(join(dir, list[0].name), archive);
    await service(driver, 'SaveCustomer', customer('赵女士', '13800000002'));

    await click(driver, 'backup-restore');
    const message = await (await visibleByTest(driver, 'confirm')).getText();
    assert.match(message, /替换当前的全部数据/);
    await click(driver, 'confirm-ok');
    await answerOpenDialog(OPEN_DIALOG, archive);
    await waitForRoute(driver, '/login', 30000);

    await signIn(driver, admin.username, admin.password);
    await waitForRoute(driver, '/dashboard');
    const page = await service(driver, 'ListCustomers', { page: 1, pageSize: 20 });
    assert.deepEqual(page.list.map((c) => c.name), ['王先生']);
    await byTest(driver, 'page');
  });
});
