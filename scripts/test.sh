#!/usr/bin/env bash
# The test suite: set up, build, and run every test with ctest.
set -euo pipefail
cd "$(dirname "$0")/.."

./scripts/build.sh
export QT_QPA_PLATFORM=offscreen
runtime_dir=$(mktemp -d)
trap 'rm -rf "$runtime_dir"' EXIT
export XDG_RUNTIME_DIR=$runtime_dir
cd "${QUEDRA_BUILD_DIR:-build}"
ctest --output-on-failure -j "$(nproc)" "$@"
