// Resident memory over repeated follow-up exports, in the window and in the headless host (not a
// test):
//   bash tests/e2e/run.sh build tools/export-memory.mjs <kestrova.db> [exports]
// Works on a copy of the given database (say the bench's "group" file), whose first
// administrator gets the password admin123 first. The window exports the way a user does: the
// follow-up list's export button, the real save dialog, "导出成功"; the headless host sends the
// same request with saveAs. VmRSS of the host's own process, its anonymous part (the heap; the
// rest is mostly shared libraries) and its PSS are read once the program is idle, after every
// export and 10 s after the last one; the window's web process is shown beside it.
import { copyFileSync, existsSync, mkdirSync, mkdtempSync, readFileSync, rmSync } from 'node:fs';
import { execFileSync } from 'node:child_process';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { goTo, startApp, waitForRoute } from '../lib/app.mjs';
import { signIn } from '../lib/flows.mjs';
import { exportThroughPage } from '../lib/outputs.mjs';
import { ADMIN, headlessCaller } from '../lib/seed.mjs';

const [source, countArg = '24'] = process.argv.slice(2);
if (!source || !existsSync(source)) throw new Error('usage: export-memory.mjs <kestrova.db> [exports]');
const exports = Number(countArg);
const sleep = (ms) => new Promise((r) => setTimeout(r, ms));

function status(pid) {
  const text = readFileSync(`/proc/${pid}/status`, 'utf8');
  const kb = (key) => Number(text.match(new RegExp(`^${key}:\\s+(\\d+)`, 'm'))?.[1] ?? 0);
  const pss = Number(readFileSync(`/proc/${pid}/smaps_rollup`, 'utf8').match(/^Pss:\s+(\d+)/m)?.[1] ?? 0);
  return { rss: kb('VmRSS') / 1024, anon: kb('RssAnon') / 1024, pss: pss / 1024 };
}

function cpuTicks(pid) {
  const stat = readFileSync(`/proc/${pid}/stat`, 'utf8');
  const f = stat.slice(stat.lastIndexOf(')') + 2).split(' ');
  return Number(f[11]) + Number(f[12]);
}

// Start-up work in the background (checks, the daily backup, summaries) done: 3 s without CPU.
async function idle(pid) {
  for (let last = cpuTicks(pid), quiet = 0, end = Date.now() + 300000; quiet < 3 && Date.now() < end; quiet++) {
    await sleep(1000);
    const now = cpuTicks(pid);
    if (now - last > 2) quiet = -1;
    last = now;
  }
}

// A data folder holding a copy of the database whose first administrator signs in with ADMIN's
// password: the hash comes from the service itself, in a scratch folder.
async function preparedCopy() {
  const scratch = mkdtempSync(join(tmpdir(), 'kestrova-pw-'));
  const call = headlessCaller(scratch);
  try {
    await call('CreateFirstAdmin', ADMIN.username, ADMIN.name, ADMIN.password);
  } finally {
    await call.close();
  }
  const dataDir = mkdtempSync(join(tmpdir(), 'kestrova-exports-'));
  mkdirSync(join(dataDir, 'Kestrova'));
  const db = join(dataDir, 'Kestrova', 'kestrova.db');
  copyFileSync(source, db);
  if (existsSync(`${source}-wal`)) copyFileSync(`${source}-wal`, `${db}-wal`);
  const login = execFileSync('sqlite3', [db,
    `ATTACH '${join(scratch, 'Kestrova', 'kestrova.db')}' AS fresh;
     UPDATE sys_user SET password_hash = (SELECT password_hash FROM fresh.sys_user LIMIT 1), must_change = 0,
       status = 'enabled' WHERE id = (SELECT MIN(id) FROM sys_user WHERE role = 'admin');
     SELECT username FROM sys_user WHERE id = (SELECT MIN(id) FROM sys_user WHERE role = 'admin');`]).toString().trim();
  rmSync(scratch, { recursive: true, force: true });
  return { dataDir, login };
}

function table(title, rows, extra) {
  console.log(`\n${title}`);
  console.log(['step', 'VmRSS MiB', 'RssAnon MiB', 'PSS MiB', ...(extra ? [extra] : [])].map((h) => h.padStart(12)).join(''));
  for (const r of rows) {
    console.log([r.step, r.rss.toFixed(1), r.anon.toFixed(1), r.pss.toFixed(1), ...(extra ? [r.extra.toFixed(1)] : [])]
      .map((c) => String(c).padStart(12)).join(''));
  }
}

const { dataDir, login } = await preparedCopy();
try {
  // The window: the follow-up list, its export button, the save dialog.
  const app = await startApp({ dataDir });
  const rows = [];
  try {
    const { driver } = app;
    await signIn(driver, login, ADMIN.password);
    await waitForRoute(driver, '/dashboard', 60000);
    await goTo(driver, '/follows');
    await waitForRoute(driver, '/follows');
    const pid = app.pid();
    const sample = async (step) => {
      const [web] = app.children('WebKitWebProces');
      rows.push({ step, ...status(pid), extra: web ? status(web).rss : 0 });
    };
    await idle(pid);
    await sample('before');
    for (let i = 1; i <= exports; i++) {
      const sheet = await exportThroughPage(app, 'export', 'follows');
      if (i === 1) console.log(`window: the export holds ${sheet.length} rows`);
      await sample(String(i));
    }
    await sleep(10000);
    await sample('end');
  } finally {
    await app.stop({ keepData: true });
  }
  table('window (kestrova UI process; last column: its web process VmRSS)', rows, 'web MiB');

  // The headless host on the same copy, the page's request.
  const call = headlessCaller(dataDir);
  const hrows = [];
  try {
    await call('Login', login, ADMIN.password);
    await idle(call.pid);
    hrows.push({ step: 'before', ...status(call.pid) });
    const request = { kind: 'follows', follow: { keyword: '', way: '', ownerId: 0, from: '', to: '', page: 1, pageSize: 10000 } };
    const target = join(dataDir, 'headless.xlsx');
    for (let i = 1; i <= exports; i++) {
      rmSync(target, { force: true });
      await call.saving(target, 'Export', request);
      hrows.push({ step: String(i), ...status(call.pid) });
    }
    await sleep(10000);
    hrows.push({ step: 'end', ...status(call.pid) });
  } finally {
    await call.close();
  }
  table('headless host (kestrova-headless)', hrows);
} finally {
  rmSync(dataDir, { recursive: true, force: true });
}
