#!/usr/bin/env bash
# The demo road as a newcomer runs it, on the build under test: scripts/demo-drive.sh signs in to
# the Drive emulator, records, uploads, reports every recorded file byte-identical in Drive, and
# leaves no process behind.
#   tst_demo_drive.sh <source dir> <build dir>
set -euo pipefail
source_dir=$1
export QUEDRA_BUILD_DIR=$2
export QUEDRA_DEMO_DIR=$TMPDIR/demo-drive
unset QUEDRA_GOOGLE_API_BASE QUEDRA_DEMO_CLIENT_ID

output=$("$source_dir/scripts/demo-drive.sh" --no-build --record-for 4 2>&1) || {
  echo "$output"
  echo "FAIL: the demo road failed"
  exit 1
}
echo "$output"
failures=0
check() {
  grep -qE "$1" <<<"$output" || { echo "FAIL: no line matching: $1"; failures=$((failures + 1)); }
}
check '^Google Drive connected as '
check '/bloque-0001\.mov: [0-9]+ bytes, in Drive as "bloque-0001_[^"]+\.mov", byte-identical$'
check '/ubicaciones\.csv: [0-9]+ bytes, in Drive as "ubicaciones\.csv", byte-identical$'
check '^2 of 2 recorded files are in Drive, byte-identical\.$'
# Its processes carry the marker; none may outlive the script.
for environ in /proc/[0-9]*/environ; do
  if grep -qzxF "QUEDRA_DEMO_RUN=$QUEDRA_DEMO_DIR" "$environ" 2>/dev/null; then
    echo "FAIL: left running: $(tr '\0' ' ' < "${environ%environ}cmdline")"
    failures=$((failures + 1))
  fi
done
exit "$failures"
