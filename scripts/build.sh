#!/usr/bin/env bash
# Installs what is missing (as root on Debian 12), then configures and builds into ./build.
set -euo pipefail
cd "$(dirname "$0")/.."

./scripts/setup-debian.sh
build_dir=${QUEDRA_BUILD_DIR:-build}
if [ ! -f "$build_dir/build.ninja" ]; then
  cmake -S . -B "$build_dir" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo ${QUEDRA_CMAKE_ARGS:-}
fi
cmake --build "$build_dir" -j "$(nproc)"
