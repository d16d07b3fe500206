#!/bin/sh
# Runs one test in a sandbox of its own: a throwaway home, XDG directories, runtime directory and
# TMPDIR, and no session bus (so no keyring). Whatever the test writes there goes with the sandbox.
# A process still carrying the sandbox after the test ended is a leak: it is named, killed, and the
# test fails.
#   isolated-test.sh <test executable> [arguments...]
set -u
sandbox=$(mktemp -d "${TMPDIR:-/tmp}/qt.XXXXXX") || exit 1
for dir in home runtime tmp; do
  mkdir -m 700 "$sandbox/$dir" || exit 1
done
export QUEDRA_TEST_SANDBOX="$sandbox"
export HOME="$sandbox/home"
export XDG_RUNTIME_DIR="$sandbox/runtime"
export XDG_CONFIG_HOME="$sandbox/home/.config"
export XDG_DATA_HOME="$sandbox/home/.local/share"
export XDG_STATE_HOME="$sandbox/home/.local/state"
export XDG_CACHE_HOME="$sandbox/home/.cache"
export TMPDIR="$sandbox/tmp"
export DBUS_SESSION_BUS_ADDRESS="unix:path=$sandbox/no-bus"
unset QUEDRA_TRANSFERD_SOCKET QUEDRA_TRANSFERD_STATE_DIR QUEDRA_TRANSFERD QUEDRA_DATA_DIR

"$@"
status=$?

leaked=0
for environ in /proc/[0-9]*/environ; do
  pid=${environ#/proc/}
  pid=${pid%/environ}
  [ "$pid" = "$$" ] && continue
  if grep -qzxF "QUEDRA_TEST_SANDBOX=$sandbox" "$environ" 2>/dev/null; then
    echo "leaked process $pid: $(tr '\0' ' ' < "/proc/$pid/cmdline" 2>/dev/null)" >&2
    kill -KILL "$pid" 2>/dev/null
    leaked=1
  fi
done
rm -rf "$sandbox"
if [ "$leaked" -ne 0 ]; then
  echo "FAIL: the test left processes running (killed now)" >&2
  [ "$status" -eq 0 ] && status=1
fi
exit "$status"
