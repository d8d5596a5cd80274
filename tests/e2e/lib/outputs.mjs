// What the program produced, read back for page scenarios: a workbook saved through the page's
// export button and the real save dialog, rows of the database, and pictures of the page at the
// default window size and at 1120x720.
import { execFile } from 'node:child_process';
import { existsSync, mkdirSync, readFileSync, readdirSync, rmSync } from 'node:fs';
import { basename, join } from 'node:path';
import { promisify } from 'node:util';
import { SHOTS_DIR, answerSaveDialog, findWindow, visibleByTest } from './app.mjs';
import { noToasts, resizeWindow, toastTexts, waitToast } from './pages.mjs';
import { onServer, serverRows } from './server.mjs';
import { readSheet } from './xlsx.mjs';

const run = promisify(execFile);

export const SAVE_DIALOG = '^选择导出位置$';
export const DEFAULT_SIZE = [1360, 860];
export const SMALL_SIZE = [1120, 720];

// The texts of every element with the hook, in page order.
export async function textsOf(driver, name) {
  return driver.executeScript(`return Array.from(document.querySelectorAll('[data-test="' + arguments[0] + '"]'),
    (e) => e.innerText.trim())`, name);
}

// Presses the export button (hook), answers the save dialog with a fresh file in the data
// folder, waits for "导出成功" and answers the sheet's rows.
export async function exportThroughPage(app, name, file) {
  const target = join(app.dataDir, `${file}.xlsx`);
  rmSync(target, { force: true });
  await noToasts(app.driver);  // an earlier "导出成功" still shown would pass for this one's
  await (await visibleByTest(app.driver, name)).click();
  await answerSaveDialog(SAVE_DIALOG, target);
  await waitToast(app.driver, '导出成功');
  return readSheet(target);
}

// Presses the export button and closes the save dialog; answers the toasts shown afterwards
// (there should be none).
export async function cancelExport(app, name) {
  const { driver } = app;
  const before = (await toastTexts(driver)).length;
  await (await visibleByTest(driver, name)).click();
  await answerSaveDialog(SAVE_DIALOG, null);
  await driver.wait(async () => (await (await visibleByTest(driver, name)).getAttribute('disabled')) === null, 5000,
    'the export button stayed busy after the dialog closed');
  await driver.sleep(300);
  return (await toastTexts(driver)).slice(before);
}

// The rows after the header row whose first cell is `firstHeader`.
export function sheetBody(rows, firstHeader) {
  const at = rows.findIndex((r) => r[0] === firstHeader);
  if (at < 0) throw new Error(`no header ${firstHeader} in ${JSON.stringify(rows.slice(0, 4))}`);
  return { header: rows[at], rows: rows.slice(at + 1) };
}

// Rows of the database as objects, read beside the running program.
export async function dbRows(app, sql) {
  if (onServer) return serverRows(app.dataDir, sql);
  const { stdout } = await run('sqlite3', ['-json', '-readonly', join(app.appData, 'kestrova.db'), sql]);
  return stdout.trim() ? JSON.parse(stdout) : [];
}

// A customer's stored attachment files by their stored names: the data folder's files, or on the
// server store the bytes in the database.
export async function storedFiles(app, customerId) {
  if (onServer) {
    const rows = await dbRows(app, `SELECT a.rel_path, encode(f.data, 'hex') AS hex FROM attachment a
      JOIN attachment_file f ON f.attachment_id = a.id WHERE a.customer_id = ${Number(customerId)}`);
    return rows.map((r) => ({ name: basename(r.rel_path), bytes: Buffer.from(r.hex, 'hex') }));
  }
  const folder = join(app.appData, 'attachments', String(customerId));
  if (!existsSync(folder)) return [];
  return readdirSync(folder).map((name) => ({ name, bytes: readFileSync(join(folder, name)) }));
}

// A picture of the whole window, taken by the X server: WebDriver's own screenshot never
// answers once the window has been resized.
async function windowShot(name) {
  mkdirSync(SHOTS_DIR, { recursive: true });
  const file = join(SHOTS_DIR, `${name}.png`);
  await run('import', ['-window', await findWindow('^Lumaret Kestrova$'), file]);
  return file;
}

// Pictures at both sizes; `ready` runs before each and waits for what the picture must show.
export async function shootBothSizes(driver, name, ready = async () => {}) {
  await ready();
  await noToasts(driver);
  await windowShot(name);
  await resizeWindow(driver, ...SMALL_SIZE);
  try {
    await ready();
    await windowShot(`${name}-1120x720`);
  } finally {
    await resizeWindow(driver, ...DEFAULT_SIZE);
  }
}


