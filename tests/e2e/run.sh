#!/usr/bin/env bash
# End-to-end scenarios against the real window: bash tests/e2e/run.sh BUILD_DIR [SCRIPT args…]
# Starts Xvfb and WebKitWebDriver (127.0.0.1, free port), runs scenarios/*.test.mjs with
# node's test runner, stops what it started, and fails when any scenario fails.
set -euo pipefail
here="$(cd "$(dirname "$0")" && pwd)"
build="$(cd "${1:-build}" && pwd)"
export KESTROVA_BIN="$build/src/shell/kestrova"
export KESTROVA_HEADLESS="$build/kestrova-headless"  # lib/seed.mjs seeds data folders with it
if [ ! -x "$KESTROVA_BIN" ]; then
  echo "e2e: $KESTROVA_BIN is not built (configure with KESTROVA_SHELL=ON)" >&2
  exit 1
fi
cd "$here"
if [ ! -d node_modules/selenium-webdriver ]; then npm ci --no-audit --no-fund; fi

work="$(mktemp -d /tmp/kestrova-e2e-run.XXXXXX)"
xvfb_pid=""
driver_pid=""
# A program left behind by a failed scenario: a kestrova carrying this run's driver address.
own_programs() {
  [ -n "${KESTROVA_DRIVER:-}" ] || return 0
  for dir in /proc/[0-9]*; do
    [ "$(cat "$dir/comm" 2>/dev/null)" = kestrova ] || continue
    if tr '\0' '\n' <"$dir/environ" 2>/dev/null | grep -qxF "KESTROVA_DRIVER=$KESTROVA_DRIVER"; then
      echo "${dir#/proc/}"
    fi
  done
}
cleanup() {
  [ -n "$driver_pid" ] && kill "$driver_pid" 2>/dev/null && wait "$driver_pid" 2>/dev/null || true
  for pid in $(own_programs); do kill "$pid" 2>/dev/null || true; done
  [ -n "$xvfb_pid" ] && kill "$xvfb_pid" 2>/dev/null && wait "$xvfb_pid" 2>/dev/null || true
  rm -rf "$work"
}
trap cleanup EXIT

# Xvfb picks a free display itself and writes its number to fd 3.
Xvfb -displayfd 3 -screen 0 1600x1000x24 -nolisten tcp 3>"$work/display" 2>"$work/xvfb.log" &
xvfb_pid=$!
for _ in $(seq 100); do [ -s "$work/display" ] && break; sleep 0.05; done
if [ ! -s "$work/display" ]; then echo "e2e: Xvfb did not start" >&2; cat "$work/xvfb.log" >&2; exit 1; fi
export DISPLAY=":$(cat "$work/display")"

port="$(node -e 'const s=require("net").createServer().listen(0,"127.0.0.1",()=>{console.log(s.address().port);s.close()})')"
WebKitWebDriver --host=127.0.0.1 --port="$port" >"$work/driver.log" 2>&1 &
driver_pid=$!
for _ in $(seq 100); do
  if node -e 'require("net").connect(+process.argv[1],"127.0.0.1").on("connect",()=>process.exit(0)).on("error",()=>process.exit(1))' "$port"; then break; fi
  sleep 0.05
done
export KESTROVA_DRIVER="http://127.0.0.1:$port"
export KESTROVA_SHOTS="${KESTROVA_SHOTS:-$build/e2e-shots}"

status=0
if [ $# -gt 1 ]; then
  shift
  node "$@" || status=$?  # a tool under the same display and driver, e.g. tools/measure.mjs
else
  # A stuck step fails its test (2 min) instead of holding the whole run.
  node --test --test-concurrency=1 --test-timeout=120000 scenarios/*.test.mjs || status=$?
fi
if [ "$status" -ne 0 ]; then
  echo "e2e: failed; driver log follows" >&2
  tail -n 50 "$work/driver.log" >&2 || true
fi
exit "$status"
