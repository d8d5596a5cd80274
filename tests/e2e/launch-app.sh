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
exec "$KESTROVA_BIN" "$@"
