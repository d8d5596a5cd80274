// Moving a showroom in, in the window: the template through the save dialog, a workbook with one
// bad row through the open dialog, the check result saved, the commit, the new customers in the
// list, and the undo from the import records.
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import { rmSync } from 'node:fs';
import { join } from 'node:path';
import { after, before, describe, it } from 'node:test';
import { answerOpenDialog, answerSaveDialog, goTo, startApp, visibleByTest, waitFor, waitForRoute } from '../lib/app.mjs';
import { click, service, signedInAdmin } from '../lib/flows.mjs';
import { shootBothSizes } from '../lib/outputs.mjs';
import { hook, present, rowTexts, textAt, waitText, waitToast } from '../lib/pages.mjs';
import { readSheet } from '../lib/xlsx.mjs';

const OPEN_DIALOG = '^选择要导入的客户文件$';
const TEMPLATE_DIALOG = '^保存导入模板$';
const CHECK_DIALOG = '^保存检查结果$';

// Three customers as another program's export: a title row, phones stored as numbers, and one
// row without a phone.
function writeWorkbook(file) {
  execFileSync('/usr/bin/python3', ['-c', `
import sys, openpyxl
wb = openpyxl.Workbook()
ws = wb.active
ws.title = "客户"
ws.append(["展厅客户名单"])
ws.append(["客户姓名", "手机号", "意向车型", "线索来源", "备注"])
ws.append(["钱多多", 13912340001, "汉 DM-i", "到店", "周末到店"])
ws.append(["孔明亮", 13912340002, "海鸥", "抖音", ""])
ws.append(["没电话", None, "海鸥", "抖音", "这一行缺手机号"])
wb.save(sys.argv[1])
`, file]);
}

describe('customer import', () => {
  let app;
  let driver;
  before(async () => {
    app = await startApp();
    driver = app.driver;
    await signedInAdmin(driver);
    await goTo(driver, '/leads');
    await waitForRoute(driver, '/leads');
    await waitText(driver, hook('leads-total'), '共 0 位客户');
  });
  after(async () => { await app?.stop(); });

  it('saves the template through the save dialog', async () => {
    await click(driver, 'leads-import');
    await visibleByTest(driver, 'import-dialog');
    const file = join(app.dataDir, 'template.xlsx');
    rmSync(file, { force: true });
    await click(driver, 'import-template');
    await answerSaveDialog(TEMPLATE_DIALOG, file);
    await waitToast(driver, `模板已保存：${file}`);
    const rows = readSheet(file);
    assert.deepEqual(rows[0].slice(0, 4), ['姓名', '手机号', '性别', '意向车型']);
    assert.equal(rows[1][1], '13800138000');
  });

  it('checks a workbook with one bad row, saves the check result and imports the rest', async () => {
    const file = join(app.dataDir, 'showroom.xlsx');
    writeWorkbook(file);
    await click(driver, 'import-choose');
    await answerOpenDialog(OPEN_DIALOG, file);
    await waitText(driver, hook('import-create'), '2', 15000);
    assert.equal(await textAt(driver, hook('import-errors')), '1');
    assert.equal(await textAt(driver, hook('import-duplicates')), '0');
    const problems = await driver.executeScript(
      "return Array.from(document.querySelectorAll('[data-test=\"import-problem\"]'), (r) => r.innerText)");
    assert.ok(problems.some((r) => r.includes('第 5 行') && r.includes('请输入正确的 11 位手机号码')), JSON.stringify(problems));
    assert.match(await textAt(driver, hook('import-meta')), /表头在第 2 行/);
    await shootBothSizes(driver, 'import-check', () => visibleByTest(driver, 'import-problems'));

    const result = join(app.dataDir, 'check.xlsx');
    rmSync(result, { force: true });
    await click(driver, 'import-check-result');
    await answerSaveDialog(CHECK_DIALOG, result);
    await waitToast(driver, `检查结果已保存：${result}`);
    const sheet = readSheet(result);
    assert.equal(sheet[0].at(-1), '检查结果');
    assert.match(sheet[3].at(-1), /^错误：手机号：请输入正确的 11 位手机号码/);

    await click(driver, 'import-commit');
    await waitFor(async () => present(driver, hook('import-batch')), 15000, 'the import is not listed');
    await click(driver, 'import-cancel');
    await waitText(driver, hook('leads-total'), '共 2 位客户');
    const rows = await rowTexts(driver);
    assert.ok(rows.some((r) => r.includes('钱多多') && r.includes('13912340001')), JSON.stringify(rows));
    assert.ok(rows.some((r) => r.includes('孔明亮')), JSON.stringify(rows));
    const logs = await service(driver, 'ListLogs', { action: '导入客户', page: 1, pageSize: 20 });
    assert.equal(logs.total, 1);
    await shootBothSizes(driver, 'import-leads', () => visibleByTest(driver, 'leads-total'));
  });

  it('undoes the import from the import records', async () => {
    await click(driver, 'leads-import');
    await click(driver, 'import-tab-history');
    await visibleByTest(driver, 'import-batch');
    await shootBothSizes(driver, 'import-history', () => visibleByTest(driver, 'import-batch'));
    await click(driver, 'import-undo');
    await click(driver, 'confirm-ok');
    await waitToast(driver, '已撤销导入：删除 2 位客户');
    await visibleByTest(driver, 'import-undone');
    await click(driver, 'import-cancel');
    await waitText(driver, hook('leads-total'), '共 0 位客户');
  });
});
