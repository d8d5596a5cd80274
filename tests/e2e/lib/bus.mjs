// A private session bus for one scenario, optionally with a notification service it controls
// (python3-dbusmock's notification_daemon template). The program reaches it through the data
// folder (launch-app.sh reads session-bus there); scenarios without one get a bus that is not
// there, so no test ever talks to the desktop of the machine it runs on.
import { execFile, spawn } from 'node:child_process';
import { mkdtempSync, rmSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { dirname, join } from 'node:path';
import { fileURLToPath } from 'node:url';
import { promisify } from 'node:util';

const here = dirname(fileURLToPath(import.meta.url));
const run = promisify(execFile);
// The system's python, which has the dbus and dbusmock modules (a pyenv one may not).
const PYTHON = '/usr/bin/python3';

function firstLine(stream) {
  return new Promise((resolve, reject) => {
    let text = '';
    stream.on('data', (chunk) => {
      text += chunk;
      const nl = text.indexOf('\n');
      if (nl >= 0) resolve(text.slice(0, nl).trim());
    });
    stream.on('end', () => reject(new Error('dbus-daemon gave no address')));
  });
}

async function waitForName(address, name, ms = 10000) {
  const env = { ...process.env, DBUS_SESSION_BUS_ADDRESS: address };
  const end = Date.now() + ms;
  for (;;) {
    const { stdout } = await run('gdbus', ['call', '--session', '--dest', 'org.freedesktop.DBus', '--object-path',
      '/org/freedesktop/DBus', '--method', 'org.freedesktop.DBus.NameHasOwner', name], { env });
    if (stdout.includes('true')) return;
    if (Date.now() > end) throw new Error(`${name} did not appear on the private bus`);
    await new Promise((r) => setTimeout(r, 100));
  }
}

export async function privateBus({ notifications = true } = {}) {
  const dir = mkdtempSync(join(tmpdir(), 'kestrova-bus-'));
  const daemon = spawn('dbus-daemon', ['--session', '--nofork', '--print-address=1', `--address=unix:path=${join(dir, 'bus')}`],
    { stdio: ['ignore', 'pipe', 'ignore'] });
  const address = await firstLine(daemon.stdout);
  const env = { ...process.env, DBUS_SESSION_BUS_ADDRESS: address };
  let mock = null;
  if (notifications) {
    mock = spawn(PYTHON, ['-m', 'dbusmock', '--template', 'notification_daemon', '-p',
      JSON.stringify({ capabilities: 'body actions body-markup icon-static' })], { env, stdio: 'ignore' });
    await waitForName(address, 'org.freedesktop.Notifications');
  }
  const helper = async (...args) => (await run(PYTHON, [join(here, 'notifications.py'), ...args], { env })).stdout;
  return {
    address,
    // Gives the program this bus: call before startApp on the same data folder.
    useIn(dataDir) { writeFileSync(join(dataDir, 'session-bus'), address); },
    // The notifications the program sent, oldest first ({app, summary, body, actions, hints}).
    async notifications() { return JSON.parse(await helper('calls')); },
    // The user clicks the n-th notification (1 = the first; the mock numbers them so).
    async click(n) { await helper('click', String(n)); },
    async stop() {
      for (const p of [mock, daemon]) {
        if (p && p.exitCode === null) {
          p.kill();
          await new Promise((r) => p.once('exit', r));
        }
      }
      rmSync(dir, { recursive: true, force: true });
    },
  };
}
