// Settled pictures of the login page and the frame at the default size and at 1120x720, for
// comparing the look before and after a style change:
//   KESTROVA_SHOTS=/tmp/look-a bash tests/e2e/run.sh build tools/look.mjs
// Waits out toasts and transitions and keeps the pointer off the menu, so two runs of the same
// build give the same pixels.
import { execFile } from 'node:child_process';
import { promisify } from 'node:util';
import { findWindow, screenshot, startApp, waitForRoute, windowGeometry } from '../lib/app.mjs';
import { click, createFirstAdmin, signIn } from '../lib/flows.mjs';

const run = promisify(execFile);
const app = await startApp();
const { driver } = app;
// Toasts and transitions end within a few seconds; screenshot() itself makes the idle page paint.
async function settle() {
  await new Promise((r) => setTimeout(r, 4000));
}
const win = await findWindow('^Lumaret Kestrova$');
const start = await windowGeometry(win);
const sizes = [['default', null], ['1120x720', [1120, 720]]];
async function shoot(name) {
  for (const [label, size] of sizes) {
    if (size) await run('xdotool', ['windowsize', win, String(size[0]), String(size[1])]);
    await settle();
    await screenshot(driver, `${name}-${label}`);
  }
  await run('xdotool', ['windowsize', win, String(start.width), String(start.height)]);
}
try {
  await shoot('login-create');
  await click(driver, 'create-to-login');
  await shoot('login-form');
  await click(driver, 'login-to-create');
  await createFirstAdmin(driver, { username: 'admin', name: '王经理', password: 'admin123' });
  await signIn(driver, 'admin', 'admin123');
  await waitForRoute(driver, '/dashboard');
  await run('xdotool', ['mousemove', '0', '0']);
  await shoot('frame');
} finally {
  await app.stop();
}
