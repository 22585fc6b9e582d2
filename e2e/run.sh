#!/usr/bin/env bash
# Starts the built program with its loopback bridge in a throw-away home, runs the
# browser tests against the address it prints, and stops it again.
# KELVANE_E2E_COMMAND replaces the program (for example the fake bridge in fake_bridge.mjs);
# KELVANE_E2E_FILES names the test files to run (default: every tests/*.test.mjs).
set -euo pipefail
cd "$(dirname "$0")"

if [ ! -d node_modules/playwright-core ] || [ ! -d node_modules/ws ]; then
  npm ci --no-audit --no-fund
fi

if [ -n "${KELVANE_E2E_COMMAND:-}" ]; then
  read -r -a program <<<"$KELVANE_E2E_COMMAND"
else
  bin=${KELVANE_BIN:-../build/src/kelvane}
  if [ ! -x "$bin" ]; then
    echo "run.sh: $bin is missing; build the program first" >&2
    exit 1
  fi
  program=("$bin" --loopback-bridge)
  # Tests that need an instance of their own (restarts, settings in the environment) start this one.
  export KELVANE_BIN
  KELVANE_BIN=$(realpath "$bin")
fi

work=$(mktemp -d)
pid="" bus=""
cleanup() {
  if [ -n "$pid" ] && kill -0 "$pid" 2>/dev/null; then
    kill "$pid" 2>/dev/null || true
    for _ in $(seq 50); do kill -0 "$pid" 2>/dev/null || break; sleep 0.1; done
    kill -9 "$pid" 2>/dev/null || true
  fi
  if [ -n "$bus" ]; then
    kill "$bus" 2>/dev/null || true
    wait "$bus" 2>/dev/null || true
  fi
  rm -rf "$work"
}
trap cleanup EXIT

mkdir -p "$work/home" "$work/config" "$work/data" "$work/cache" "$work/state" "$work/runtime"
chmod 700 "$work/runtime"

# Every program the tests start gets this session bus, which offers no services: nothing they ask
# for (the accessibility bus, a keyring) is started on their behalf and left running after them.
# Without the accessibility bridge GTK does not look for the accessibility bus at all.
cat >"$work/bus.conf" <<CONF
<!DOCTYPE busconfig PUBLIC "-//freedesktop//DTD D-Bus Bus Configuration 1.0//EN"
 "http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd">
<busconfig>
  <type>session</type>
  <listen>unix:path=$work/bus</listen>
  <auth>EXTERNAL</auth>
  <policy context="default">
    <allow send_destination="*" eavesdrop="true"/>
    <allow eavesdrop="true"/>
    <allow own="*"/>
  </policy>
</busconfig>
CONF
# The daemon prints its address once it listens.
coproc BUS { exec dbus-daemon --config-file="$work/bus.conf" --nofork --nopidfile --print-address=1; }
bus=$BUS_PID
address=""
read -r address <&"${BUS[0]}" || true
if [ -z "$address" ]; then
  echo "run.sh: dbus-daemon did not listen (package dbus-daemon, see scripts/setup)" >&2
  exit 1
fi
export DBUS_SESSION_BUS_ADDRESS=$address NO_AT_BRIDGE=1
HOME="$work/home" XDG_CONFIG_HOME="$work/config" XDG_DATA_HOME="$work/data" \
  XDG_CACHE_HOME="$work/cache" XDG_STATE_HOME="$work/state" XDG_RUNTIME_DIR="$work/runtime" \
  "${program[@]}" >"$work/stdout" 2>"$work/stderr" &
pid=$!

# The program prints its address once the bridge listens.
url=""
for _ in $(seq 300); do
  url=$(grep -m1 -oE '^\[Shell\] Loopback bridge at http://127\.0\.0\.1:[0-9]+/\?token=[^[:space:]]+' "$work/stdout" \
    | sed 's/^\[Shell\] Loopback bridge at //' || true)
  [ -n "$url" ] && break
  if ! kill -0 "$pid" 2>/dev/null; then break; fi
  sleep 0.1
done
if [ -z "$url" ]; then
  echo "run.sh: the program printed no loopback address" >&2
  echo "--- stdout" >&2; cat "$work/stdout" >&2
  echo "--- stderr" >&2; cat "$work/stderr" >&2
  exit 1
fi

# KELVANE_E2E_JUNIT names a JUnit report to write beside the TAP output (scripts/test reads its skips).
reporters=()
if [ -n "${KELVANE_E2E_JUNIT:-}" ]; then
  mkdir -p "$(dirname "$KELVANE_E2E_JUNIT")"
  reporters=(--test-reporter=tap --test-reporter-destination=stdout
    --test-reporter=junit --test-reporter-destination="$KELVANE_E2E_JUNIT")
fi
rc=0
files=(tests/*.test.mjs)
[ -z "${KELVANE_E2E_FILES:-}" ] || read -r -a files <<<"$KELVANE_E2E_FILES"
KELVANE_URL="$url" node --import ./exit_guard.mjs --test --test-concurrency=1 --test-timeout=120000 "${reporters[@]}" \
  "${files[@]}" || rc=$?

# The program must end cleanly on SIGTERM: a signal or a non-zero status fails the run.
kill -TERM "$pid" 2>/dev/null || true
for _ in $(seq 150); do kill -0 "$pid" 2>/dev/null || break; sleep 0.1; done
if kill -0 "$pid" 2>/dev/null; then
  echo "run.sh: the program was still running 15 s after SIGTERM" >&2
  kill -KILL "$pid" 2>/dev/null || true
  [ "$rc" -ne 0 ] || rc=1
fi
status=0
wait "$pid" || status=$?
pid=""
if [ "$status" -ne 0 ]; then
  if [ "$status" -gt 128 ]; then
    echo "run.sh: the program ended by signal $((status - 128)) on SIGTERM" >&2
  else
    echo "run.sh: the program exited with status $status on SIGTERM" >&2
  fi
  [ "$rc" -ne 0 ] || rc=1
fi
if [ "$rc" -ne 0 ]; then
  echo "--- program stdout" >&2; tail -n 50 "$work/stdout" >&2
  echo "--- program stderr" >&2; tail -n 50 "$work/stderr" >&2
fi
exit "$rc"
