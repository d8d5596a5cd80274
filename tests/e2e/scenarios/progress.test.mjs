// A backup holds the window under its step and progress until it ends.
import assert from 'node:assert/strict';
import { randomBytes } from 'node:crypto';
import { describe, it } from 'node:test';
import { screenshot } from '../lib/app.mjs';
import { calls, countCalls, el, hook, toastTexts, waitText } from '../lib/pages.mjs';
import { click, gone, open } from '../lib/pipeline.mjs';
import { startSmall } from '../lib/workday.mjs';

describe('long work shows its progress', () => {
  it('holds the window under the step and progress of a backup until it ends', async () => {
    // Attachments that do not compress, so that writing the archive takes a moment.
    const { app, driver } = await startSmall({
      extra: async (call, world) => {
        for (let i = 0; i < 4; i++) {
          await call('UploadAttachment', world.customers[i].id, `现场照片${i + 1}.jpg`, randomBytes(8 * 1024 * 1024).toString('base64'));
        }
      },
    });
    try {
      await open(driver, '/settings?tab=info');
      await el(driver, hook('backup-card'));
      await countCalls(driver, 'BackupProgress');
      await click(driver, hook('backup-now'));
      await el(driver, hook('work-progress'), 5000);
      await waitText(driver, hook('work-step'), /^正在(复制数据库|写入备份文件)…/);
      // The rest of the window waits under the dialog's mask.
      const covered = await driver.executeScript(`const item = document.querySelector('[data-test="nav-leads"]').getBoundingClientRect();
        const top = document.elementFromPoint(item.left + item.width / 2, item.top + item.height / 2);
        return !!top && !!top.closest('.modal-mask');`);
      assert.equal(covered, true);
      await screenshot(driver, 'workday-backup-progress');
      await driver.wait(async () => (await toastTexts(driver)).some((t) => t.startsWith('备份完成：')), 60000, 'no 备份完成 toast');
      await gone(driver, hook('work-progress'), 5000);
      assert.ok((await calls(driver, 'BackupProgress')) >= 1);
    } finally {
      await app.stop();
    }
  });
});
