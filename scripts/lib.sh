# Sourced by the scripts beside it: the checkout's root, the build folder, and the tools the
# build uses. Not a command of its own.
cd "$(dirname "${BASH_SOURCE[0]}")/.."
BUILD="${BUILD:-build}"
JOBS="${JOBS:-$(nproc)}"

# Where setup puts a Node.js of the checkout's own when the system's is too old; it exists only
# while it is the one in use.
LOCAL_NODE="$PWD/.tools/node"
use_local_tools() {
  if [ -x "$LOCAL_NODE/bin/node" ]; then
    case ":$PATH:" in *":$LOCAL_NODE/bin:"*) ;; *) export PATH="$LOCAL_NODE/bin:$PATH" ;; esac
    # That build carries its own root certificates; Debian's trusts the system's store, and so
    # must this one, or npm fails wherever a local authority is installed.
    local store=/etc/ssl/certs/ca-certificates.crt
    if [ -z "${NODE_EXTRA_CA_CERTS:-}" ] && [ -f "$store" ]; then export NODE_EXTRA_CA_CERTS="$store"; fi
  fi
}
use_local_tools

# Installs those of the given Debian packages that are not installed yet.
install_missing_packages() {
  local missing=() p sudo=""
  for p in "$@"; do
    if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed"; then
      missing+=("$p")
    fi
  done
  [ ${#missing[@]} -gt 0 ] || return 0
  if [ "$(id -u)" -ne 0 ]; then sudo="sudo"; fi
  echo "$(basename "$0"): installing ${missing[*]}"
  export DEBIAN_FRONTEND=noninteractive
  $sudo apt-get update -qq
  $sudo apt-get install -y -qq --no-install-recommends "${missing[@]}"
}

# Set-up, the interface, then the programs; extra arguments are further CMake targets.
build_all() {
  bash scripts/setup
  use_local_tools
  if [ -f frontend/package.json ]; then (cd frontend && npm run build); fi
  cmake -S . -B "$BUILD" -G Ninja -DKESTROVA_SHELL=ON
  cmake --build "$BUILD" -j "$JOBS"
  if [ $# -gt 0 ]; then cmake --build "$BUILD" -j "$JOBS" --target "$@"; fi
}

# One part of the test suite against the current build: core, frontend or e2e.
test_part() {
  case "$1" in
    core) ctest --test-dir "$BUILD" --output-on-failure -j "$JOBS" -L core ;;
    frontend) if [ -f frontend/package.json ]; then (cd frontend && npm test); fi ;;
    e2e) if [ -f tests/e2e/run.sh ]; then bash tests/e2e/run.sh "$BUILD"; fi ;;
    *) echo "test: unknown part '$1' (core, frontend, e2e)" >&2; return 2 ;;
  esac
}
