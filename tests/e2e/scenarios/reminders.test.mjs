// Reminders of due follow-ups in the real window, on a private session bus whose notification
// service is python3-dbusmock's: the notification at sign-in with the right count and names, a
// click on it bringing the due list, the menu badge following a follow-up, the morning time
// passing while the window runs, and a desktop without a notification service.
import assert from 'node:assert/strict';
import { writeFileSync, mkdtempSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { after, before, describe, it } from 'node:test';
import { By } from 'selenium-webdriver';
import { startApp, visibleByTest, waitForRoute } from '../lib/app.mjs';
import { privateBus } from '../lib/bus.mjs';
import { click, signIn, textOf } from '../lib/flows.mjs';
import { dbRows, shootBothSizes } from '../lib/outputs.mjs';
import { el, hook, setValue, waitToast } from '../lib/pages.mjs';
import { day, headlessCaller, minute } from '../lib/seed.mjs';

const SALES = { username: 'zhaoyang', name: '赵阳', password: 'sales123' };
const CONTENT = '电话沟通了购车意向，客户希望再比较几款车型';

// A consultant with two customers overdue since before yesterday, one due today, one ahead.
async function seed(dataDir) {
  const call = headlessCaller(dataDir);
  try {
    await call('CreateFirstAdmin', 'admin', '王经理', 'admin123');
    await call('Login', 'admin', 'admin123');
    const created = await call('CreateUser', SALES.username, SALES.name, 'first123', 'sales');
    await call('Login', SALES.username, 'first123');
    await call('ChangePassword', 'first123', SALES.password);
    const plans = [['周建国', -3], ['林晓峰', -2], ['韩冰', 0], ['宋佳', 5]];
    const ids = {};
    for (const [i, [name, offset]] of plans.entries()) {
      const saved = await call('SaveCustomer', {
        id: 0, name, phone: `1380013800${i}`, gender: '男', model: '汉 DM-i', color: '', budget: '', source: '到店',
        status: '新线索', ownerId: created.id, remark: '',
      });
      ids[name] = saved.id;
      await call('AddFollow', { customerId: saved.id, followAt: minute(-6), way: '电话', content: CONTENT, feedback: '', nextAt: day(offset), quoted: false });
    }
    return ids;
  } finally {
    await call.close();
  }
}

const setClock = (dataDir, text) => writeFileSync(join(dataDir, 'clock'), text + '\n');
const rowNames = async (driver) => {
  const rows = await driver.findElements(By.css(`${hook('due-reminder-row')} b`));
  return Promise.all(rows.map(async (r) => (await r.getAttribute('textContent')).trim()));
};
const badge = (driver) => textOf(driver, 'due-badge');

describe('reminders of due follow-ups', () => {
  let bus;
  let app;
  let driver;
  let ids;
  before(async () => {
    const dataDir = mkdtempSync(join(tmpdir(), 'kestrova-e2e-'));
    ids = await seed(dataDir);
    bus = await privateBus();
    bus.useIn(dataDir);
    // Yesterday evening: today's plan is not due yet.
    setClock(dataDir, `${day(-1)} 20:00:00`);
    app = await startApp({ dataDir });
    driver = app.driver;
  });
  after(async () => {
    await app?.stop();
    await bus?.stop();
  });

  it('gives one notification at sign-in with the count and the names, and the same list in the window', async () => {
    await signIn(driver, SALES.username, SALES.password);
    await waitForRoute(driver, '/dashboard');
    await visibleByTest(driver, 'due-reminder');
    assert.equal(await textOf(driver, 'due-reminder-title'), '今日待回访 2 位客户');
    assert.deepEqual(await rowNames(driver), ['周建国', '林晓峰']);
    assert.equal(await badge(driver), '2');
    const sent = await bus.notifications();
    assert.equal(sent.length, 1);
    assert.equal(sent[0].app, 'Lumaret Kestrova');
    assert.equal(sent[0].summary, '今日待回访 2 位客户');
    assert.equal(sent[0].body, '周建国、林晓峰');
    assert.deepEqual(sent[0].actions, ['default', '查看待回访']);
    await shootBothSizes(driver, 'reminder-panel', () => visibleByTest(driver, 'due-reminder'));
  });

  it('brings the due list when the notification is clicked', async () => {
    await click(driver, 'nav-settings');
    await waitForRoute(driver, '/settings');
    await bus.click(1);
    await waitForRoute(driver, '/dashboard');
    const card = await visibleByTest(driver, 'due-card');
    const rows = await card.findElements(By.css(hook('due-row')));
    assert.equal(rows.length, 2);
    // Opening the list answers the reminder.
    assert.equal((await driver.findElements(By.css(hook('due-reminder')))).length, 0);
  });

  it('lowers the badge after a follow-up with a future date', async () => {
    const row = await el(driver, `${hook('due-row')}[data-customer="${ids['周建国']}"] ${hook('due-follow')}`);
    await row.click();
    await visibleByTest(driver, 'follow-form');
    await setValue(driver, hook('ff-content'), CONTENT);
    await setValue(driver, hook('ff-next'), day(3));
    await click(driver, 'ff-save');
    await waitToast(driver, '跟进记录已保存');
    await driver.wait(async () => (await badge(driver)) === '1', 10000, 'the badge did not drop to 1');
    await shootBothSizes(driver, 'reminder-badge', () => visibleByTest(driver, 'due-badge'));
  });

  it('reminds again when the morning time passes while the window runs', async () => {
    // The night passes: a few seconds before 09:00 the next day.
    setClock(app.dataDir, `${day(0)} 08:59:56`);
    let sent = [];
    const end = Date.now() + 70000;
    while (sent.length < 2 && Date.now() < end) {
      await new Promise((r) => setTimeout(r, 500));
      sent = await bus.notifications();
    }
    assert.equal(sent.length, 2, 'no reminder after the morning time');
    assert.equal(sent[1].summary, '今日待回访 2 位客户');
    assert.equal(sent[1].body, '林晓峰、韩冰');
    await visibleByTest(driver, 'due-reminder');
    assert.deepEqual(await rowNames(driver), ['林晓峰', '韩冰']);
    assert.equal(await badge(driver), '2');
  });
});

describe('reminders without a notification service', () => {
  let bus;
  let app;
  let driver;
  before(async () => {
    const dataDir = mkdtempSync(join(tmpdir(), 'kestrova-e2e-'));
    await seed(dataDir);
    bus = await privateBus({ notifications: false });
    bus.useIn(dataDir);
    app = await startApp({ dataDir });
    driver = app.driver;
  });
  after(async () => {
    await app?.stop();
    await bus?.stop();
  });

  it('still shows the reminder in the window and logs why the desktop did not', async () => {
    await signIn(driver, SALES.username, SALES.password);
    await waitForRoute(driver, '/dashboard');
    await visibleByTest(driver, 'due-reminder');
    assert.equal(await textOf(driver, 'due-reminder-title'), '今日待回访 3 位客户');
    assert.deepEqual(await rowNames(driver), ['周建国', '林晓峰', '韩冰']);
    const failed = await el(driver, hook('due-reminder-desktop-failed'));
    assert.equal((await failed.getAttribute('textContent')).trim(), '桌面通知未能送达，已记入操作日志');
    const logged = await dbRows(app, "SELECT user_name, target, result FROM op_log WHERE action = '桌面提醒'");
    assert.equal(logged.length, 1);
    assert.equal(logged[0].user_name, '赵阳');
    assert.equal(logged[0].target, '今日待回访 3 位客户');
    assert.match(logged[0].result, /^失败：桌面通知服务不可用：.*org\.freedesktop\.Notifications/);

    // 稍后提醒 puts it away for an hour.
    await click(driver, 'due-reminder-snooze');
    await waitToast(driver, '将在 1 小时后再次提醒', 'info');
    assert.equal((await driver.findElements(By.css(hook('due-reminder')))).length, 0);
    const [{ until }] = await dbRows(app, 'SELECT snooze_until AS until FROM user_setting');
    assert.ok(until > `${day(0)} 00:00:00`);
  });

  it('keeps the account\'s own choices in 系统设置', async () => {
    await click(driver, 'nav-settings');
    await click(driver, 'settings-tab-info');
    const notify = await el(driver, hook('reminder-notify'));
    await driver.wait(async () => notify.isEnabled(), 10000, 'the settings did not load');
    assert.equal(await notify.isSelected(), true);
    await notify.click();
    await setValue(driver, hook('reminder-morning-at'), '08:30');
    await click(driver, 'reminder-save');
    await waitToast(driver, '提醒设置已保存');
    const [row] = await dbRows(app, "SELECT s.notify, s.morning_on, s.morning_at FROM user_setting s JOIN sys_user u ON u.id = s.user_id WHERE u.username = 'zhaoyang'");
    assert.deepEqual(row, { notify: 0, morning_on: 1, morning_at: '08:30' });
    await shootBothSizes(driver, 'reminder-settings', () => visibleByTest(driver, 'reminder-card'));
  });
});
