#!/usr/bin/env bash
# On demand, like the benchmarks (never part of scripts/test): prints a 60-row customer export
# and a 60-row follow-up export (and the orders of the same showroom) through LibreOffice's PDF
# conversion and checks that every page carries the header row and the page footer, and that
# each export takes at most 3 pages. LibreOffice (Calc without GUI) and poppler-utils are tools
# of this check only, not of the program: it installs them when they are missing.
# Usage: bash tests/e2e/tools/print-check.sh [build folder [folder to keep the PDFs in]]
set -euo pipefail
. "$(dirname "$0")/../../../scripts/lib.sh"  # runs from the checkout's root
install_missing_packages libreoffice-calc-nogui poppler-utils
exec node tests/e2e/tools/print-check.mjs "${1:-$BUILD}" "${@:2}"
