#!/usr/bin/env bash
# The main job: set up, build, and record one incident headless (150 s from the synthetic cameras
# unless other arguments are given), keeping the data in build/demo-data (or $QUEDRA_DATA_DIR).
set -euo pipefail
cd "$(dirname "$0")/.."

./scripts/build.sh
export QUEDRA_DATA_DIR=${QUEDRA_DATA_DIR:-$PWD/build/demo-data}
if [ -z "${XDG_RUNTIME_DIR:-}" ]; then
  export XDG_RUNTIME_DIR=$QUEDRA_DATA_DIR/runtime
  mkdir -p -m 700 "$XDG_RUNTIME_DIR"
fi
if [ $# -eq 0 ]; then
  set -- --record-for 150
fi
exec ./build/apps/quedra/quedra --headless "$@"
