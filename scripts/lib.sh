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

# A throwaway PostgreSQL cluster for the server-store suites: Debian's initdb and pg_ctl, data and
# socket in a private temporary folder (0700), no TCP port, C collation (byte order, as SQLite),
# run as the postgres user when we are root (initdb refuses root). Sets KESTROVA_TEST_PG.
PG_BIN=/usr/lib/postgresql/15/bin
TEST_CLUSTER_DIR=""
TEST_CLUSTER_PID=""
start_test_cluster() {
  local as=()
  TEST_CLUSTER_DIR="$(mktemp -d /tmp/kestrova-pg.XXXXXX)"
  chmod 700 "$TEST_CLUSTER_DIR"
  if [ "$(id -u)" -eq 0 ]; then
    chown postgres: "$TEST_CLUSTER_DIR"
    as=(runuser -u postgres --)
  fi
  local user
  user="$("${as[@]}" id -un)"
  "${as[@]}" "$PG_BIN/initdb" -D "$TEST_CLUSTER_DIR/data" -U "$user" -A trust -E UTF8 --locale=C >"$TEST_CLUSTER_DIR/initdb.log" 2>&1 ||
    { cat "$TEST_CLUSTER_DIR/initdb.log" >&2; return 1; }
  "${as[@]}" "$PG_BIN/pg_ctl" -D "$TEST_CLUSTER_DIR/data" -l "$TEST_CLUSTER_DIR/server.log" -w -s \
    -o "-c listen_addresses='' -c unix_socket_directories='$TEST_CLUSTER_DIR' -c fsync=off -c synchronous_commit=off -c full_page_writes=off -c max_connections=300" \
    start || { cat "$TEST_CLUSTER_DIR/server.log" >&2; return 1; }
  TEST_CLUSTER_PID="$(head -1 "$TEST_CLUSTER_DIR/data/postmaster.pid")"
  export KESTROVA_TEST_PG="host=$TEST_CLUSTER_DIR user=$user dbname=postgres"
}
# Stops the cluster by its postmaster's pid (a fast shutdown) and removes its folder.
stop_test_cluster() {
  if [ -n "$TEST_CLUSTER_PID" ]; then
    kill -INT "$TEST_CLUSTER_PID" 2>/dev/null || true
    for _ in $(seq 100); do kill -0 "$TEST_CLUSTER_PID" 2>/dev/null || break; sleep 0.1; done
    kill -KILL "$TEST_CLUSTER_PID" 2>/dev/null || true
  fi
  [ -z "$TEST_CLUSTER_DIR" ] || rm -rf "$TEST_CLUSTER_DIR"
  TEST_CLUSTER_PID=""
  TEST_CLUSTER_DIR=""
}

core_tests() {
  start_test_cluster || return 1
  trap stop_test_cluster EXIT
  local rc=0
  ctest --test-dir "$BUILD" --output-on-failure -j "$JOBS" -L core "$@" || rc=$?
  stop_test_cluster
  trap - EXIT
  return $rc
}

# The window's scenarios again, each data folder on a database of its own in a throwaway cluster.
e2e_server_tests() {
  start_test_cluster || return 1
  trap stop_test_cluster EXIT
  local rc=0
  KESTROVA_E2E_PG="${KESTROVA_TEST_PG% dbname=*}" bash tests/e2e/run.sh "$BUILD" || rc=$?
  stop_test_cluster
  trap - EXIT
  return $rc
}

# One part of the test suite against the current build: core, frontend, e2e or e2e-server.
test_part() {
  case "$1" in
    core) core_tests ;;
    frontend) if [ -f frontend/package.json ]; then (cd frontend && npm test); fi ;;
    e2e) if [ -f tests/e2e/run.sh ]; then bash tests/e2e/run.sh "$BUILD"; fi ;;
    e2e-server) if [ -f tests/e2e/run.sh ]; then e2e_server_tests; fi ;;
    *) echo "test: unknown part '$1' (core, frontend, e2e, e2e-server)" >&2; return 2 ;;
  esac
}
