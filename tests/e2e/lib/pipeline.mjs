// Steps the test-drive, order, loss and profile scenarios share: list pages, their rows and
// row buttons, form fields, the profile's header and tabs.
import { By } from 'selenium-webdriver';
import { goTo, waitForRoute } from './app.mjs';
import { el, hook, present } from './pages.mjs';

export const ALL_DRIVES = { keyword: '', model: '', sellerId: 0, from: '', to: '', page: 1, pageSize: 100 };
export const ALL_ORDERS = ALL_DRIVES;
export const ALL_LOSSES = { keyword: '', reason: '', ownerId: 0, from: '', to: '', page: 1, pageSize: 100 };

// A form field's control: the hook sits on the field's box.
export const field = (name, control = 'input') => `${hook(name)} ${control}`;
export const click = async (driver, css) => (await el(driver, css)).click();

export async function fill(driver, css, text) {
  const box = await el(driver, css);
  await box.clear();
  await box.sendKeys(text);
}

// The rendered text (WebKit's WebDriver leaves out the text of some table and figure cells).
export async function textOf(driver, elOrCss) {
  const target = typeof elOrCss === 'string' ? await el(driver, elOrCss) : elOrCss;
  return (await driver.executeScript('return arguments[0].innerText', target)).trim();
}

export async function gone(driver, css, timeout = 10000) {
  await driver.wait(async () => !(await present(driver, css)), timeout, `${css} still shown`);
}

export async function open(driver, path) {
  await goTo(driver, path);
  await waitForRoute(driver, path.replace(/\?.*$/, ''));
}

// Opens a list page and waits for its first answer.
export async function openList(driver, path) {
  await open(driver, path);
  await el(driver, hook('list-foot'));
  await driver.wait(async () => !(await present(driver, hook('table-loading')))
    && ((await present(driver, hook('table-row'))) || (await present(driver, hook('table-empty')))), 10000, `${path} did not load`);
}

// The shown row (of a table, or of another list by its row hook) whose text contains `text`.
export async function rowWith(driver, text, rowHook = 'table-row', timeout = 10000) {
  let found = null;
  await driver.wait(async () => {
    for (const r of await driver.findElements(By.css(hook(rowHook)))) {
      if ((await textOf(driver, r)).includes(text)) {
        found = r;
        return true;
      }
    }
    return false;
  }, timeout, `no row with ${text}`);
  return found;
}

export async function noRowWith(driver, text) {
  await driver.wait(async () => {
    for (const r of await driver.findElements(By.css(hook('table-row')))) if ((await textOf(driver, r)).includes(text)) return false;
    return true;
  }, 10000, `a row with ${text} is still listed`);
}

export const clickIn = async (row, name) => (await row.findElement(By.css(hook(name)))).click();
export const rowHooks = async (row) =>
  Promise.all((await row.findElements(By.css('[data-test^="row-"]'))).map((b) => b.getAttribute('data-test')));

// A figure card's value with its unit, blanks removed: "3台".
export async function statValue(driver, name) {
  const unit = (await present(driver, hook(`${name}-unit`))) ? await textOf(driver, hook(`${name}-unit`)) : '';
  return (await textOf(driver, hook(name))).replace(/\s+/g, '') + unit;
}

export const optionTexts = async (driver, css) =>
  driver.executeScript('return Array.from(arguments[0].options, (o) => o.text.trim())', await el(driver, css));
export const enabled = async (driver, css) => (await driver.findElement(By.css(css))).isEnabled();

// Opens a dialog with its button unless it is open already (a picture's second size).
export async function dialog(driver, button, form) {
  if (!(await present(driver, hook(form)))) await click(driver, hook(button));
  await el(driver, hook(form));
}

export async function openProfile(driver, id) {
  await open(driver, `/customers/${id}`);
  await el(driver, hook('profile-header'));
}

// The tab's count, from its label such as "试驾记录 3".
export async function tabCount(driver, tab) {
  return Number((await textOf(driver, hook(`tab-${tab}`))).match(/(\d+)\s*$/)[1]);
}

export async function profileActions(driver) {
  const list = await (await el(driver, hook('profile-actions'))).findElements(By.css('button'));
  return Promise.all(list.map((b) => textOf(driver, b)));
}
