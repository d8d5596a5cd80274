// Launch and memory figures of the real window (not a test):
//   bash tests/e2e/run.sh build tools/measure.mjs [runs]
// Launch: process start -> the interface's entry script has run (DOMContentLoaded), from
// /proc start times and the page's own clock. Memory: PSS of kestrova and its WebKit
// processes 3 s after the page loaded, on a fresh data folder each run.
import { readFileSync } from 'node:fs';
import { execFileSync } from 'node:child_process';
import { startApp } from '../lib/app.mjs';

const runs = Number(process.argv[2] ?? 7);
const ticks = Number(execFileSync('getconf', ['CLK_TCK']).toString());

function startedAtMs(pid) {
  const stat = readFileSync(`/proc/${pid}/stat`, 'utf8');
  const startTicks = Number(stat.slice(stat.lastIndexOf(')') + 2).split(' ')[19]);
  const uptime = Number(readFileSync('/proc/uptime', 'utf8').split(' ')[0]);
  return Date.now() - (uptime - startTicks / ticks) * 1000;
}

function pssKb(pid) {
  try {
    return Number(readFileSync(`/proc/${pid}/smaps_rollup`, 'utf8').match(/^Pss:\s+(\d+)/m)[1]);
  } catch { return 0; }
}

function tree(pid) {
  let kids = [];
  try { kids = execFileSync('pgrep', ['-P', String(pid)]).toString().trim().split('\n').filter(Boolean); } catch { /* none */ }
  return [String(pid), ...kids.flatMap(tree)];
}

const median = (xs) => [...xs].sort((a, b) => a - b)[Math.floor(xs.length / 2)];
const launch = [];
const toNavigation = [];
const pss = [];
for (let i = 0; i < runs; i++) {
  const app = await startApp();
  const pid = app.pid();
  const ready = await app.driver.executeAsyncScript(`const done = arguments[0];
    const go = () => { const n = performance.getEntriesByType('navigation')[0];
      done([performance.timeOrigin, performance.timeOrigin + n.domContentLoadedEventStart]); };
    document.readyState === 'loading' ? addEventListener('DOMContentLoaded', go) : go();`);
  const start = startedAtMs(pid);
  toNavigation.push(ready[0] - start);
  launch.push(ready[1] - start);
  await app.driver.sleep(3000);
  const procs = tree(pid);
  pss.push(procs.reduce((sum, p) => sum + pssKb(p), 0) / 1024);
  await app.stop();
}
const fmt = (xs, unit) => `median ${median(xs).toFixed(0)} ${unit} (min ${Math.min(...xs).toFixed(0)}, max ${Math.max(...xs).toFixed(0)})`;
console.log(`launch -> first page script: ${fmt(launch, 'ms')} over ${runs} runs`);
console.log(`  of which process start -> navigation start: ${fmt(toNavigation, 'ms')}`);
console.log(`memory (PSS, all processes): ${fmt(pss, 'MB')}`);
