// Helpers for page scenarios: fields found by CSS (a FormField's own input carries its data-test
// hook; a slotted control sits inside the field that carries it), list rows, toasts, call
// counting, window size.
import { By, until } from 'selenium-webdriver';
import { findWindow } from './app.mjs';

export const hook = (name) => `[data-test="${name}"]`;

export async function el(driver, css, timeout = 10000) {
  const found = await driver.wait(until.elementLocated(By.css(css)), timeout, `no ${css}`);
  await driver.wait(until.elementIsVisible(found), timeout, `${css} not visible`);
  return found;
}

export async function present(driver, css) {
  return driver.executeScript('return document.querySelector(arguments[0]) !== null', css);
}

// Sets an input's value as the user's typing would (also date and date-time inputs, which
// WebDriver cannot type into reliably), then lets the page see it.
export async function setValue(driver, css, value) {
  const target = await el(driver, css);
  await driver.executeScript(`const e = arguments[0];
    const proto = e instanceof HTMLTextAreaElement ? HTMLTextAreaElement.prototype : HTMLInputElement.prototype;
    Object.getOwnPropertyDescriptor(proto, 'value').set.call(e, arguments[1]);
    e.dispatchEvent(new Event('input', { bubbles: true }));
    e.dispatchEvent(new Event('change', { bubbles: true }));`, target, value);
}

// Chooses the option whose text is `text` (or starts with it, when `prefix`).
export async function choose(driver, css, text, { prefix = false } = {}) {
  const select = await el(driver, css);
  const ok = await driver.executeScript(`const s = arguments[0];
    const o = Array.from(s.options).find((x) => arguments[2] ? x.text.startsWith(arguments[1]) : x.text === arguments[1]);
    if (!o) return false;
    s.value = o.value;
    s.dispatchEvent(new Event('change', { bubbles: true }));
    return true;`, select, text, prefix);
  if (!ok) throw new Error(`${css} has no option ${text}`);
}

export async function selectedText(driver, css) {
  return driver.executeScript('const s = arguments[0]; return s.selectedIndex < 0 ? "" : s.options[s.selectedIndex].text', await el(driver, css));
}

export async function textAt(driver, css) {
  return (await el(driver, css)).getText();
}

// Waits until the text of `css` equals `expected` (or matches it, for a RegExp).
export async function waitText(driver, css, expected, timeout = 10000) {
  let last = '';
  try {
    await driver.wait(async () => {
      const found = await driver.findElements(By.css(css));
      last = found.length ? await found[0].getText() : '(absent)';
      return expected instanceof RegExp ? expected.test(last) : last === expected;
    }, timeout);
  } catch {
    throw new Error(`${css}: expected ${expected}, shows ${last}`);
  }
}

// The texts of the list's rows, one array of cell texts per row.
export async function rowTexts(driver, scope = '') {
  return driver.executeScript(`return Array.from(document.querySelectorAll(arguments[0] + ' [data-test="table-row"]'),
    (r) => Array.from(r.cells, (c) => c.innerText.trim()))`, scope);
}

// Waits for a toast with this text (of the given type: success, error, info).
export async function waitToast(driver, text, type = 'success', timeout = 10000) {
  const css = `[data-test="toast-${type}"]`;
  let seen = [];
  try {
    await driver.wait(async () => {
      seen = await driver.executeScript('return Array.from(document.querySelectorAll(arguments[0]), (t) => t.innerText.trim())', css);
      return seen.includes(text);
    }, timeout);
  } catch {
    throw new Error(`no ${type} toast "${text}"; shown: ${JSON.stringify(seen)}`);
  }
}

export async function toastTexts(driver) {
  return driver.executeScript(`return Array.from(document.querySelectorAll('[data-test^="toast-"]'), (t) => t.innerText.trim())`);
}

// Counts the page's calls of a bound method from now on, at the bridge's message handler (the
// App object itself is frozen); `calls(driver, method)` reads the count.
export async function countCalls(driver, method) {
  const ok = await driver.executeScript(`const m = arguments[0];
    window.__counts = window.__counts || {};
    window.__counts[m] = 0;
    const h = window.webkit.messageHandlers.app;
    if (!window.__counting) {
      const post = h.postMessage.bind(h);
      h.postMessage = (text) => {
        try { const name = JSON.parse(text).method; if (name in window.__counts) window.__counts[name]++; } catch {}
        return post(text);
      };
      window.__counting = true;
    }
    return h.postMessage !== undefined && Object.prototype.hasOwnProperty.call(h, 'postMessage');`, method);
  if (!ok) throw new Error('cannot count bridge calls');
}
export const calls = (driver, method) => driver.executeScript('return window.__counts[arguments[0]]', method);

// The element that has the keyboard focus, by its data-test hook or its field's hook.
export async function focusedHook(driver) {
  return driver.executeScript(`const a = document.activeElement;
    return a.dataset.test || a.closest('[data-test]')?.dataset.test || ''`);
}

// Resizes the program's window (width × height of the whole window) and waits for the page.
export async function resizeWindow(driver, width, height) {
  await findWindow('^Lumaret Kestrova$');
  await driver.manage().window().setRect({ width, height });
  await driver.wait(async () => (await driver.executeScript('return [innerWidth, innerHeight]'))[0] <= width, 5000);
  await driver.sleep(300);
}

// A dialog's heading and its description.
export async function titleOf(driver, css) {
  await el(driver, `${css} .modal-title h3`);
  return driver.executeScript(`const m = document.querySelector(arguments[0]);
    return [m.querySelector('.modal-title h3').textContent.trim(), m.querySelector('.modal-desc')?.textContent.trim() ?? '']`, css);
}

// Waits until every toast has gone (before a screenshot).
export async function noToasts(driver, timeout = 6000) {
  await driver.wait(async () => (await toastTexts(driver)).length === 0, timeout, 'toasts still shown');
  await driver.sleep(250);  // their leave transition
}
