// The reports page: the default range, totals against the database, one account's row, the
// client checks, what a consultant sees, and the export of the filter shown.
import assert from 'node:assert/strict';
import { after, before, describe, it } from 'node:test';
import { By } from 'selenium-webdriver';
import { goTo, visibleByTest, waitForRoute } from '../lib/app.mjs';
import { click, signIn, signOut, textOf } from '../lib/flows.mjs';
import { cancelExport, dbRows, exportThroughPage, sheetBody, shootBothSizes, textsOf } from '../lib/outputs.mjs';
import { hook, setValue, waitToast } from '../lib/pages.mjs';
import { day, startSignedIn } from '../lib/seed.mjs';

const yuan = (cents) => '¥' + new Intl.NumberFormat('en-US', { maximumFractionDigits: 2 }).format(cents / 100);
const monthStart = () => day(0).slice(0, 8) + '01';

// Totals straight from the database, by the report's own rules.
async function dbTotals(app, from, to, seller = 0) {
  const owner = seller ? ` AND owner_id = ${seller}` : '';
  const sold = seller ? ` AND seller_id = ${seller}` : '';
  const [{ leads }] = await dbRows(app, `SELECT COUNT(*) AS leads FROM customer WHERE substr(created_at,1,10) BETWEEN '${from}' AND '${to}'${owner}`);
  const [{ drives }] = await dbRows(app, `SELECT COUNT(*) AS drives FROM test_drive WHERE substr(drive_at,1,10) BETWEEN '${from}' AND '${to}'${sold}`);
  const [{ deals, amount }] = await dbRows(app, `SELECT COUNT(*) AS deals, COALESCE(SUM(price_cents),0) AS amount FROM sale_order
    WHERE status = '正常' AND deal_date BETWEEN '${from}' AND '${to}'${sold}`);
  return { leads, drives, deals, amount };
}

async function reportShown(driver) {
  await driver.wait(async () => (await driver.findElements(By.css('[data-test="table-loading"]'))).length === 0, 10000);
  return {
    leads: await textOf(driver, 'stat-leads'),
    drives: await textOf(driver, 'stat-drives'),
    deals: await textOf(driver, 'stat-deals'),
    sub: await textOf(driver, 'report-sub'),
    foot: await textOf(driver, 'report-foot'),
    sellers: await textsOf(driver, 'report-seller'),
  };
}

describe('reports page', () => {
  let app;
  let driver;
  let world;
  before(async () => { ({ app, driver, world } = await startSignedIn()); });
  after(async () => { await app?.stop(); });

  it('reports this month by default, with totals matching the database', async () => {
    await goTo(driver, '/reports');
    await waitForRoute(driver, '/reports');
    await visibleByTest(driver, 'report-sub');
    assert.equal(await (await visibleByTest(driver, 'range-from')).getAttribute('value'), monthStart());
    assert.equal(await (await visibleByTest(driver, 'range-to')).getAttribute('value'), day(0));
    const shown = await reportShown(driver);
    const db = await dbTotals(app, monthStart(), day(0));
    assert.ok(db.deals > 0 || day(0).endsWith('-01'), 'the seeded orders should fall in this month');
    assert.deepEqual([shown.leads, shown.drives, shown.deals], [String(db.leads), String(db.drives), String(db.deals)]);
    assert.match(shown.sub, new RegExp(`^${monthStart()} 至 ${day(0)} · 整体转化率 \\d+\\.\\d%$`));
    assert.ok(shown.foot.includes(`合计：线索 ${db.leads} / 试驾 ${db.drives} / 成交 ${db.deals}`), shown.foot);
    assert.ok(shown.foot.includes(`金额 ${yuan(db.amount)}`), shown.foot);
    // The administrator sold nothing and owns no customer: one row per consultant.
    assert.deepEqual(shown.sellers, world.consultants.map((c) => c.name));
    const avg = db.deals ? Math.round(db.amount / db.deals) : 0;
    assert.match(await textOf(driver, 'report-average'), new RegExp(yuan(avg).replace(/[.$]/g, '\\$&')));
    await shootBothSizes(driver, 'reports', () => visibleByTest(driver, 'report-foot'));
  });

  it('narrows to one account over a chosen range, and keeps the shown dates until the next query', async () => {
    const seller = world.consultants[1];
    const from = day(-30);
    await setValue(driver, hook('range-from'), from);
    await (await visibleByTest(driver, 'report-seller-choice')).findElement(By.css(`option[value="${seller.id}"]`)).click();
    await click(driver, 'filter-search');
    await driver.wait(async () => (await textOf(driver, 'report-sub')).startsWith(`${from} 至`), 8000);
    const shown = await reportShown(driver);
    assert.deepEqual(shown.sellers, [seller.name]);
    const db = await dbTotals(app, from, day(0), seller.id);
    assert.deepEqual([shown.leads, shown.deals], [String(db.leads), String(db.deals)]);

    await setValue(driver, hook('range-from'), day(-3));
    assert.ok((await textOf(driver, 'report-sub')).startsWith(`${from} 至`), 'changing a field queried by itself');
  });

  it('checks the range on the page before asking', async () => {
    await setValue(driver, hook('range-from'), '');
    await click(driver, 'filter-search');
    await waitToast(driver, '请选择统计时间范围', 'error');
    await setValue(driver, hook('range-from'), day(1));
    await click(driver, 'filter-search');
    await waitToast(driver, '开始日期不能晚于结束日期', 'error');
  });

  it('exports the current filter; cancelling shows nothing', async () => {
    await click(driver, 'filter-reset');
    await driver.wait(async () => (await textOf(driver, 'report-sub')).startsWith(`${monthStart()} 至 ${day(0)}`), 8000);
    assert.deepEqual(await cancelExport(app, 'export'), []);
    const sheet = await exportThroughPage(app, 'export', 'report');
    const { rows } = sheetBody(sheet, '销售顾问');
    const names = rows.map((r) => r[0]).filter((n) => n && n !== '合计' && !String(n).startsWith('导出时间'));
    assert.deepEqual(names, await textsOf(driver, 'report-seller'));
    const total = rows.find((r) => r[0] === '合计');
    const db = await dbTotals(app, monthStart(), day(0));
    assert.deepEqual([total[1], total[2], total[3], total[4]], [db.leads, db.drives, db.deals, db.amount / 100].map(String));
  });

  it('shows a consultant only their own figures, without an account choice', async () => {
    await signOut(driver);
    const me = world.consultants[2];
    await signIn(driver, me.username, me.password);
    await waitForRoute(driver, '/dashboard');
    await goTo(driver, '/reports');
    await waitForRoute(driver, '/reports');
    await visibleByTest(driver, 'report-sub');
    assert.equal((await driver.findElements(By.css('[data-test="report-seller-choice"]'))).length, 0);
    const shown = await reportShown(driver);
    assert.deepEqual(shown.sellers, [me.name]);
    const [{ leads }] = await dbRows(app, `SELECT COUNT(*) AS leads FROM customer WHERE owner_id = ${me.id}
      AND substr(created_at,1,10) BETWEEN '${monthStart()}' AND '${day(0)}'`);
    assert.equal(shown.leads, String(leads));
    await shootBothSizes(driver, 'reports-consultant', () => visibleByTest(driver, 'report-foot'));
  });
});
