#!/usr/bin/env bash
# The main job: set up and build, then open the app's window when there is a display (Wayland or
# X11), else record one incident headless (150 s unless other arguments are given). Being a demo,
# it records from the synthetic cameras and the route that ships with the app (the installed app
# uses the machine's cameras and position source); --camera-backend and --location-backend (or
# --route, --location-source, --location-device) among the arguments choose otherwise. The data stays in $QUEDRA_BUILD_DIR/demo-data (or $QUEDRA_DATA_DIR). --headless forces
# the headless run on a desktop too; --demo-drive runs scripts/demo-drive.sh (the whole road to the
# Drive emulator) with the arguments after it.
set -euo pipefail
cd "$(dirname "$0")/.."

if [ "${1:-}" = "--demo-drive" ]; then
  shift
  exec ./scripts/demo-drive.sh "$@"
fi

./scripts/build.sh
build_dir=$(cd "${QUEDRA_BUILD_DIR:-build}" && pwd)
export QUEDRA_DATA_DIR=${QUEDRA_DATA_DIR:-$build_dir/demo-data}
if [ -z "${XDG_RUNTIME_DIR:-}" ]; then
  export XDG_RUNTIME_DIR=$QUEDRA_DATA_DIR/runtime
  mkdir -p -m 700 "$XDG_RUNTIME_DIR"
fi
# The stand-ins come first, so that the same options among the arguments win.
stand_ins=()
[[ " $* " =~ \ --(camera-backend|back-file)[=\ ] ]] || stand_ins+=(--camera-backend synthetic)
[[ " $* " =~ \ --(location-backend|route|nmea|location-source|location-device)[=\ ] ]] ||
  stand_ins+=(--location-backend replay)
if [ -n "${WAYLAND_DISPLAY:-}${DISPLAY:-}" ] && [[ " $* " != *" --headless "* ]]; then
  exec "$build_dir/apps/quedra/quedra" "${stand_ins[@]}" "$@"
fi
if [ $# -eq 0 ]; then
  set -- --record-for 150
fi
exec "$build_dir/apps/quedra/quedra" --headless "${stand_ins[@]}" "$@"
