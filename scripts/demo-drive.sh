#!/usr/bin/env bash
# The whole road to Drive with nothing to set up, against the Drive emulator on loopback:
#
#   ./scripts/run.sh --demo-drive [--record-for SECONDS] [--no-build]
#
# (90 s by default; --no-build uses the build as it is.)
#
# It builds, starts the emulator, signs in with a demo client ID (which the app takes only together
# with the emulator's loopback address, and whose tokens it keeps out of the desktop's secret store)
# by following the consent page's redirect and handing it to the waiting sign-in as the link
# handler would, records one incident with the synthetic cameras and the route that ships with the
# app (its positions marked as simulated), waits for its uploads, and
# reports every block: its size, its state in Drive and where the emulator keeps its bytes.
# Everything it starts is stopped at the end. Its data, the emulator's files included, stays in
# $QUEDRA_DEMO_DIR (default $QUEDRA_BUILD_DIR/demo-drive, build/demo-drive) until the next run.
set -euo pipefail
cd "$(dirname "$0")/.."

record_for=90
build=yes
while [ $# -gt 0 ]; do
  case $1 in
    --record-for)
      [[ ${2:-} =~ ^[1-9][0-9]*$ ]] || { echo "--record-for needs a whole number of seconds above 0" >&2; exit 2; }
      record_for=$2
      shift 2 ;;
    --no-build) build=no; shift ;;
    *) echo "usage: $0 [--record-for SECONDS] [--no-build]" >&2; exit 2 ;;
  esac
done

[ "$build" = yes ] && ./scripts/build.sh
build_dir=$(cd "${QUEDRA_BUILD_DIR:-build}" && pwd)
quedra=$build_dir/apps/quedra/quedra
emulator=$build_dir/tools/drive-emulator/quedra-drive-emulator
demo=$(realpath -m "${QUEDRA_DEMO_DIR:-$build_dir/demo-drive}")

# Only an earlier run's directory is cleared, never one that holds something else.
if [ -n "$(ls -A "$demo" 2>/dev/null)" ] && [ ! -f "$demo/.quedra-demo-drive" ]; then
  echo "$demo is not empty and was not made by this script; choose another QUEDRA_DEMO_DIR" >&2
  exit 2
fi
rm -rf "$demo"
mkdir -p -m 700 "$demo" "$demo/runtime" "$demo/drive"
touch "$demo/.quedra-demo-drive"
export QUEDRA_DATA_DIR=$demo/data QUEDRA_CONFIG_DIR=$demo/config
export XDG_RUNTIME_DIR=$demo/runtime XDG_STATE_HOME=$demo/state
export QUEDRA_DEMO_CLIENT_ID=123-demo.apps.googleusercontent.com
# The agent leaves soon after the app, so the run ends with nothing left behind.
export QUEDRA_TRANSFERD_QUIET_PERIOD=2
# Every process of this run carries the marker, so the end can find the agent the app started.
export QUEDRA_DEMO_RUN=$demo
# ... the apps the agent launches too (it hands them only the variables they need and those named here).
export QUEDRA_TRANSFERD_APP_ENV=QUEDRA_DEMO_RUN

processes_of_this_run() {
  local environ pid
  for environ in /proc/[0-9]*/environ; do
    pid=${environ#/proc/}
    pid=${pid%/environ}
    [ "$pid" = "$$" ] && continue
    grep -qzxF "QUEDRA_DEMO_RUN=$demo" "$environ" 2>/dev/null && echo "$pid"
  done
  return 0
}

stop_everything() {
  local pids
  pids=$(processes_of_this_run)
  [ -n "$pids" ] && kill -TERM $pids 2>/dev/null
  for _ in 1 2 3 4 5 6 7 8 9 10; do
    pids=$(processes_of_this_run)
    [ -z "$pids" ] && return 0
    sleep 0.5
  done
  kill -KILL $pids 2>/dev/null || true
}
trap stop_everything EXIT

step() { printf '\n== %s\n' "$*"; }

step "Drive emulator"
mkfifo "$demo/emulator.out"
"$emulator" --data-dir "$demo/drive" > "$demo/emulator.out" 2> "$demo/emulator.log" &
exec {emulator_out}<"$demo/emulator.out"
read -r -t 20 announced <&"$emulator_out" || { echo "the emulator did not start (see $demo/emulator.log)" >&2; exit 1; }
port=${announced#QUEDRA_EMULATOR_PORT=}
base=http://127.0.0.1:$port
export QUEDRA_GOOGLE_API_BASE=$base
echo "listening on $base, files kept in $demo/drive/files"

step "Sign-in"
# The sign-in waits for the answer on its input or through the link handler; its input stays open
# so that it waits for the handler.
mkfifo "$demo/sign-in.in" "$demo/sign-in.out"
exec {hold}<>"$demo/sign-in.in"
"$quedra" --headless --sign-in < "$demo/sign-in.in" > "$demo/sign-in.out" 2>&1 &
sign_in=$!
exec {sign_in_out}<"$demo/sign-in.out"
address=
while read -r -t 30 line <&"$sign_in_out"; do
  case $line in
    http*) address=$line; break ;;
  esac
done
[ -n "$address" ] || { echo "the sign-in printed no address" >&2; exit 1; }
# The browser's part: the emulator's consent page answers with a redirect to the app's scheme.
redirect=$(curl -s -o /dev/null -w '%{redirect_url}' "$address")
[ -n "$redirect" ] || { echo "the consent page did not redirect" >&2; exit 1; }
"$quedra" "$redirect"
status=0
wait "$sign_in" || status=$?
cat <&"$sign_in_out"
exec {hold}>&-
[ "$status" -eq 0 ] || { echo "the sign-in failed (exit $status)" >&2; exit 1; }

step "Recording for $record_for s, then uploading"
"$quedra" --headless --camera-backend synthetic --location-backend replay --record-for "$record_for"

step "What arrived in Drive"
"$quedra" --headless --list
curl -s "$base/emulator/state" > "$demo/drive-state.json"
python3 - "$demo/drive-state.json" "$QUEDRA_DATA_DIR/Incidents" <<'PYTHON'
import hashlib, json, pathlib, sys

state = json.load(open(sys.argv[1]))
in_drive = {f["md5"]: f for f in state["files"] if "md5" in f}
recorded = sorted(p for p in pathlib.Path(sys.argv[2]).glob("*/*") if p.suffix in (".mov", ".csv"))

arrived = 0
for path in recorded:
    twin = in_drive.get(hashlib.md5(path.read_bytes()).hexdigest())
    arrived += twin is not None
    print(f"{path.parent.name[:8]}/{path.name}: {path.stat().st_size} bytes, ", end="")
    if twin:
        print(f"in Drive as \"{twin['name']}\", byte-identical\n    the emulator keeps it at {twin['path']}")
    else:
        print("not in Drive")
print(f"\n{arrived} of {len(recorded)} recorded files are in Drive, byte-identical.")
sys.exit(0 if recorded and arrived == len(recorded) else 1)
PYTHON
