#!/bin/sh
# WebKitWebDriver starts the program through this script: the first argument is the scenario's
# data folder, the rest go to kestrova unchanged.
set -e
data="$1"
shift
export APPDATA="$data"
# The scenario's own desktop: "system browser" and file manager are recorders (see lib/app.mjs).
export XDG_DATA_HOME="$data/xdg-data"
export XDG_CONFIG_HOME="$data/xdg-config"
export GSETTINGS_BACKEND=memory
export NO_AT_BRIDGE=1
# The scenario's own session bus (lib/bus.mjs), or one that is not there: a test never shows
# notifications on the desktop of the machine it runs on.
if [ -s "$data/session-bus" ]; then
  DBUS_SESSION_BUS_ADDRESS="$(cat "$data/session-bus")"
else
  DBUS_SESSION_BUS_ADDRESS="unix:path=$data/no-session-bus"
fi
export DBUS_SESSION_BUS_ADDRESS
# A scenario moves the program's clock by writing this file (honoured only under the driver).
export KESTROVA_TEST_CLOCK="$data/clock"
# A scenario may start the program under another desktop language (lib/app.mjs startApp lang).
if [ -f "$data/lang" ]; then export LANG="$(cat "$data/lang")"; unset LC_ALL LANGUAGE; fi
# On the server store each data folder has a database of its own (lib/server.mjs creates it).
if [ -n "${KESTROVA_E2E_PG:-}" ]; then
  export KESTROVA_DATABASE="$KESTROVA_E2E_PG dbname=k_$(printf %s "$data" | md5sum | cut -c1-16)"
fi
exec "$KESTROVA_BIN" "$@"
