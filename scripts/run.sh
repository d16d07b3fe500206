#!/usr/bin/env bash
# The main job: set up and build, then open the app's window when there is a display (Wayland or
# X11), else record one incident headless (150 s from the synthetic cameras unless other arguments
# are given). The data stays in build/demo-data (or $QUEDRA_DATA_DIR). --headless forces the
# headless run on a desktop too.
set -euo pipefail
cd "$(dirname "$0")/.."

./scripts/build.sh
export QUEDRA_DATA_DIR=${QUEDRA_DATA_DIR:-$PWD/build/demo-data}
if [ -z "${XDG_RUNTIME_DIR:-}" ]; then
  export XDG_RUNTIME_DIR=$QUEDRA_DATA_DIR/runtime
  mkdir -p -m 700 "$XDG_RUNTIME_DIR"
fi
if [ -n "${WAYLAND_DISPLAY:-}${DISPLAY:-}" ] && [[ " $* " != *" --headless "* ]]; then
  exec ./build/apps/quedra/quedra "$@"
fi
if [ $# -eq 0 ]; then
  set -- --record-for 150
fi
exec ./build/apps/quedra/quedra --headless "$@"
