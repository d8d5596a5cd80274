// Small helpers every scenario uses: a session on a fresh data folder, routes, data-test hooks,
// calls into the bridge, screenshots and the native save dialog.
import { execFile } from 'node:child_process';
import { mkdtempSync, mkdirSync, readFileSync, readdirSync, rmSync, writeFileSync, existsSync, chmodSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { dirname, join } from 'node:path';
import { fileURLToPath } from 'node:url';
import { promisify } from 'node:util';
import { Builder, By, until } from 'selenium-webdriver';
import { onServer, serverDatabase } from './server.mjs';

const here = dirname(fileURLToPath(import.meta.url));
const run = promisify(execFile);
export { By, until };

export const DRIVER_URL = process.env.KESTROVA_DRIVER ?? 'http://127.0.0.1:4444';
export const SHOTS_DIR = process.env.KESTROVA_SHOTS ?? join(tmpdir(), 'kestrova-shots');

// A desktop in which opening a link, a folder or a text file only writes a line to opened.txt.
function fakeDesktop(data) {
  const apps = join(data, 'xdg-data', 'applications');
  mkdirSync(apps, { recursive: true });
  const recorder = join(data, 'record-open.sh');
  writeFileSync(recorder, `#!/bin/sh\nprintf '%s\\n' "$1" >> '${join(data, 'opened.txt')}'\n` +
    `printf '%s\\n' "\${LANGUAGE-unset}" >> '${join(data, 'opened-language.txt')}'\n`);
  chmodSync(recorder, 0o755);
  writeFileSync(join(apps, 'kestrova-recorder.desktop'),
    `[Desktop Entry]\nType=Application\nName=Recorder\nExec=${recorder} %u\n` +
    'MimeType=x-scheme-handler/http;x-scheme-handler/https;inode/directory;text/plain;\nNoDisplay=true\n');
  writeFileSync(join(apps, 'mimeapps.list'),
    '[Default Applications]\nx-scheme-handler/http=kestrova-recorder.desktop\n' +
    'x-scheme-handler/https=kestrova-recorder.desktop\ninode/directory=kestrova-recorder.desktop\n' +
    'text/plain=kestrova-recorder.desktop\n');
}

export function alive(pid) {
  try {
    process.kill(pid, 0);
    return !readFileSync(`/proc/${pid}/stat`, 'utf8').includes(') Z ');
  } catch {
    return false;
  }
}

export async function waitFor(check, ms, message) {
  const end = Date.now() + ms;
  while (!check()) {
    if (Date.now() > end) throw new Error(message);
    await new Promise((r) => setTimeout(r, 100));
  }
}

// A hung driver or program fails the scenario instead of stalling the whole run.
function within(ms, what, promise) {
  let timer;
  const limit = new Promise((_, reject) => { timer = setTimeout(() => reject(new Error(`${what} took over ${ms} ms`)), ms); });
  return Promise.race([promise, limit]).finally(() => clearTimeout(timer));
}

// Starts the real window on a fresh data folder (or the given one, to test a restart); `lang`
// sets the desktop's LANG for the program (C.UTF-8, zh_CN.UTF-8…).
export async function startApp({ dataDir, lang } = {}) {
  const data = dataDir ?? mkdtempSync(join(tmpdir(), 'kestrova-e2e-'));
  fakeDesktop(data);
  if (onServer) serverDatabase(data);
  if (lang) writeFileSync(join(data, 'lang'), lang);
  else rmSync(join(data, 'lang'), { force: true });
  const driver = await within(60000, 'starting the session', new Builder()
    .usingServer(DRIVER_URL)
    .withCapabilities({
      browserName: 'kestrova',
      'webkitgtk:browserOptions': { binary: join(here, '..', 'launch-app.sh'), args: [data, '--automation'] },
    })
    .build());
  await driver.manage().setTimeouts({ script: 30000 });
  const session = {
    driver,
    dataDir: data,
    appData: join(data, 'Kestrova'),
    // The LANGUAGE each opened program saw ("unset" when none).
    openedLanguages() {
      const file = join(data, 'opened-language.txt');
      return existsSync(file) ? readFileSync(file, 'utf8').split('\n').filter(Boolean) : [];
    },
    // The program's process: the one whose APPDATA is this session's folder.
    pid() {
      for (const entry of readdirSync('/proc')) {
        if (!/^\d+$/.test(entry)) continue;
        try {
          if (readFileSync(`/proc/${entry}/comm`, 'utf8').trim() !== 'kestrova') continue;
          if (readFileSync(`/proc/${entry}/environ`, 'utf8').split('\0').includes(`APPDATA=${data}`)) return Number(entry);
        } catch { /* gone meanwhile */ }
      }
      throw new Error('the program is not running');
    },
    // Its child processes by name (WebKitWebProcess shows as "WebKitWebProces").
    children(comm) {
      const pid = String(this.pid());
      return readdirSync('/proc').filter((e) => /^\d+$/.test(e)).filter((e) => {
        try {
          const stat = readFileSync(`/proc/${e}/stat`, 'utf8');
          const fields = stat.slice(stat.lastIndexOf(')') + 2).split(' ');
          return fields[1] === pid && readFileSync(`/proc/${e}/comm`, 'utf8').trim() === comm;
        } catch { return false; }
      }).map(Number);
    },
    // Lines the fake system browser / file manager received.
    opened() {
      const file = join(data, 'opened.txt');
      return existsSync(file) ? readFileSync(file, 'utf8').split('\n').filter(Boolean) : [];
    },
    stopped: false,
    async stop({ keepData = false } = {}) {
      if (!this.stopped) {
        this.stopped = true;
        let pid = 0;
        try { pid = this.pid(); } catch { /* already gone */ }
        await within(30000, 'closing the window', driver.quit());
        if (pid) await waitFor(() => !alive(pid), 15000, 'the program did not end after its window closed');
      }
      if (!keepData) rmSync(data, { recursive: true, force: true });
    },
  };
  return session;
}

// Waits until the page shows the route (the hash path, without query).
export async function waitForRoute(driver, path, timeout = 10000) {
  let last = '';
  try {
    await driver.wait(async () => {
      last = await currentRoute(driver);
      return last === path;
    }, timeout);
  } catch {
    throw new Error(`route ${path} expected, page is on ${last}`);
  }
}

export async function currentRoute(driver) {
  const hash = await driver.executeScript('return location.hash');
  return hash.replace(/^#/, '').replace(/\?.*$/, '') || '/';
}

// Navigates inside the interface as if the user typed the address.
export async function goTo(driver, path) {
  await driver.executeScript('location.hash = arguments[0]', path);
}

export async function byTest(driver, hook, timeout = 10000) {
  return driver.wait(until.elementLocated(By.css(`[data-test="${hook}"]`)), timeout, `no [data-test="${hook}"]`);
}

export async function visibleByTest(driver, hook, timeout = 10000) {
  const el = await byTest(driver, hook, timeout);
  await driver.wait(until.elementIsVisible(el), timeout, `[data-test="${hook}"] not visible`);
  return el;
}

// Calls window.App.<method>(...args) in the page: {ok: true, value} or {ok: false, error}.
export async function callApp(driver, method, ...args) {
  return driver.executeAsyncScript(
    `const done = arguments[arguments.length - 1];
     const [method, args] = [arguments[0], arguments[1]];
     Promise.resolve().then(() => window.App[method](...args)).then(
       (value) => done({ ok: true, value }),
       (err) => done({ ok: false, error: err && err.message !== undefined ? err.message : String(err) }));`,
    method, args);
}

// Runs an async function body in the page; `done(value)` answers.
export async function inPage(driver, body, ...args) {
  return driver.executeAsyncScript(
    `const done = arguments[arguments.length - 1];
     const args = Array.from(arguments).slice(0, -1);
     (async () => { ${body} })().then(done, (e) => done({ pageError: String(e && e.message || e) }));`,
    ...args);
}

export async function screenshot(driver, name) {
  mkdirSync(SHOTS_DIR, { recursive: true });
  const file = join(SHOTS_DIR, `${name}.png`);
  // The driver's screenshot waits for the next painted frame, which an idle page never sends:
  // a 1-pixel, nearly transparent dot shown a moment after the request asks for one.
  await driver.executeScript(`setTimeout(() => {
    const e = document.createElement('div');
    e.style.cssText = 'position:fixed;left:0;top:0;width:1px;height:1px;opacity:0.01;pointer-events:none';
    document.body.append(e); setTimeout(() => e.remove(), 100);
  }, 300);`);
  writeFileSync(file, Buffer.from(await driver.takeScreenshot(), 'base64'));
  return file;
}

async function xdotool(...args) {
  const { stdout } = await run('xdotool', args);
  return stdout.trim();
}

// The visible X window whose title matches, once it exists.
export async function findWindow(title, timeout = 10000) {
  const end = Date.now() + timeout;
  for (;;) {
    try {
      const ids = await xdotool('search', '--onlyvisible', '--name', title);
      if (ids) return ids.split('\n')[0];
    } catch { /* not there yet */ }
    if (Date.now() > end) throw new Error(`no visible window named ${title}`);
    await new Promise((r) => setTimeout(r, 100));
  }
}

export async function windowGeometry(id) {
  const out = await xdotool('getwindowgeometry', '--shell', id);
  const value = (k) => Number(out.match(new RegExp(`${k}=(\\d+)`))[1]);
  return { width: value('WIDTH'), height: value('HEIGHT') };
}

// Answers a native file dialog: focuses the name (save) or the location bar (open), types the
// path and presses Return; path null cancels.
async function answerFileDialog(title, path, selectKey, timeout) {
  const id = await findWindow(title, timeout);
  await xdotool('windowfocus', '--sync', id);
  if (path === null) {
    await xdotool('key', '--clearmodifiers', 'Escape');
    return;
  }
  await xdotool('key', '--clearmodifiers', selectKey);
  await xdotool('type', '--delay', '5', path);
  await xdotool('key', '--clearmodifiers', 'Return');
}

// The save dialog asks again before replacing a file, so delete the target first.
export async function answerSaveDialog(title, path, { timeout = 10000 } = {}) {
  await answerFileDialog(title, path, 'ctrl+a', timeout);
}

export async function answerOpenDialog(title, path, { timeout = 10000 } = {}) {
  await answerFileDialog(title, path, 'ctrl+l', timeout);
  // The location bar's completion may take the first Return; press again while the dialog shows.
  for (let i = 0; path !== null && i < 3; i++) {
    await new Promise((r) => setTimeout(r, 400));
    let id;
    try { id = await findWindow(title, 200); } catch { return; }
    await xdotool('windowfocus', '--sync', id);
    await xdotool('key', '--clearmodifiers', 'Return');
  }
}
