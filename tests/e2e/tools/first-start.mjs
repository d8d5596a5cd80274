// The first start on a large existing database (not a test): what the window shows while the
// summaries are built in the background, and how long calls take before and after.
//   bash tests/e2e/run.sh build tools/first-start.mjs <data folder> <login> <password>
// The data folder holds Kestrova/kestrova.db (say a copy of the bench's "group" file without
// summaries). Pictures land in build/e2e-shots/first-start-*.png.
import { startApp, waitForRoute, callApp, screenshot } from '../lib/app.mjs';
import { signIn } from '../lib/flows.mjs';

const [dataDir, login = 'admin', password = 'secret123'] = process.argv.slice(2);
if (!dataDir) throw new Error('usage: first-start.mjs <data folder> [login] [password]');

const t0 = Date.now();
const app = await startApp({ dataDir });
const { driver } = app;
const at = () => `${((Date.now() - t0) / 1000).toFixed(1)} s`;
await waitForRoute(driver, '/login', 60000);
await driver.sleep(300);
console.log(`${at()}: login page shown`, await screenshot(driver, 'first-start-login'));
await signIn(driver, login, password);
await waitForRoute(driver, '/dashboard', 60000);
await driver.sleep(300);
console.log(`${at()}: dashboard shown`, await screenshot(driver, 'first-start-dashboard'));

const timed = async (method, ...args) => {
  const s = Date.now();
  await callApp(driver, method, ...args);
  return Date.now() - s;
};
// Calls answer throughout; they turn fast once the summaries are in place.
const year = `${new Date().getFullYear()}`;
const calls = [
  ['Dashboard'],
  ['ListCustomers', {}],
  ['ListCustomers', { keyword: '138' }],
  ['ListFollows', { page: 500 }],
  ['Report', `${year}-01-01`, `${year}-12-31`, 0],
];
for (let i = 0; i < 60; i++) {
  const times = [];
  for (const [method, ...args] of calls) times.push(await timed(method, ...args));
  console.log(`${at()}: ${calls.map(([m], k) => `${m} ${times[k]} ms`).join(', ')}`);
  if (i > 0 && times.every((ms) => ms < 50)) break;
  await driver.sleep(1000);
}
console.log(`${at()}: after the build`, await screenshot(driver, 'first-start-after'));
await app.stop({ keepData: true });  // the folder is the caller's
