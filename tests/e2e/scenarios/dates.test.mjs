// Every date control reads YYYY-MM-DD with Chinese month and week names, the week from Monday,
// whatever the desktop's language; an empty one shows its placeholder.
import assert from 'node:assert/strict';
import { describe, it } from 'node:test';
import { screenshot } from '../lib/app.mjs';
import { el, hook, noToasts } from '../lib/pages.mjs';
import { click } from '../lib/pipeline.mjs';
import { openList, startSmall } from '../lib/workday.mjs';

describe('date controls in Chinese whatever the desktop\'s language', () => {
  for (const lang of ['C.UTF-8', 'zh_CN.UTF-8']) {
    it(`reads YYYY-MM-DD, Chinese names and Monday first under LANG=${lang}`, async () => {
      const { app, driver } = await startSmall({ lang });
      try {
        await openList(driver, '/follows');
        const from = await el(driver, hook('range-from'));
        assert.equal(await from.getAttribute('value'), '');
        assert.equal(await from.getAttribute('placeholder'), '开始日期');
        assert.equal(await (await el(driver, hook('range-to'))).getAttribute('placeholder'), '结束日期');
        await from.click();
        const picker = '.flatpickr-calendar.open';
        await el(driver, picker);
        const names = await driver.executeScript(`const c = document.querySelector(arguments[0]);
          return { week: Array.from(c.querySelectorAll('.flatpickr-weekday'), (d) => d.innerText.trim()),
                   month: c.querySelector('.cur-month').innerText.trim() };`, picker);
        assert.equal(names.week[0], '周一');
        assert.equal(names.week[6], '周日');
        assert.match(names.month, /^[一二三四五六七八九十]+月$/);
        await screenshot(driver, `workday-dates-picker-${lang}`);
        await (await el(driver, `${picker} .flatpickr-day:not(.prevMonthDay):not(.nextMonthDay)`)).click();
        await driver.wait(async () => /^\d{4}-\d{2}-01$/.test(await from.getAttribute('value')), 5000, 'no date chosen');
        await click(driver, hook('filter-search'));
        await driver.wait(async () => /from=\d{4}-\d{2}-01/.test(await driver.executeScript('return location.hash')), 5000);

        await click(driver, hook('follows-new'));
        await el(driver, hook('follow-form'));
        const at = await el(driver, `${hook('follow-form')} ${hook('ff-at')}`);
        assert.match(await at.getAttribute('value'), /^\d{4}-\d{2}-\d{2} \d{2}:\d{2}$/);
        const next = await el(driver, `${hook('follow-form')} ${hook('ff-next')}`);
        assert.equal(await next.getAttribute('value'), '');
        assert.equal(await next.getAttribute('placeholder'), '选择日期');
        await noToasts(driver);
        await screenshot(driver, `workday-dates-form-${lang}`);
        await click(driver, hook('ff-cancel'));
      } finally {
        await app.stop();
      }
    });
  }
});
