#!/usr/bin/env bash
# The main job: set up, build, and run Quedra headless on a throwaway data dir (or $QUEDRA_DATA_DIR).
set -euo pipefail
cd "$(dirname "$0")/.."

./scripts/build.sh
export QUEDRA_DATA_DIR=${QUEDRA_DATA_DIR:-$PWD/build/demo-data}
exec ./build/apps/quedra/quedra --headless "$@"
