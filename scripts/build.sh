#!/usr/bin/env bash
# Installs what is missing (as root on Debian 12), then configures and builds into
# $QUEDRA_BUILD_DIR (./build by default). QUEDRA_CMAKE_ARGS are extra CMake options; when they
# differ from the ones the build was configured with, it is configured again, and options the
# earlier arguments set and the new ones leave out go back to their defaults.
set -euo pipefail
cd "$(dirname "$0")/.."

./scripts/setup-debian.sh
build_dir=${QUEDRA_BUILD_DIR:-build}
wanted=${QUEDRA_CMAKE_ARGS:-}
given_file=$build_dir/quedra-cmake-args
given=$(cat "$given_file" 2>/dev/null || true)
if [ ! -f "$build_dir/build.ninja" ] || [ "$given" != "$wanted" ]; then
  forget=()
  for arg in $given; do
    case $arg in
      -D*) name=${arg#-D}; name=${name%%=*}; forget+=("-U${name%%:*}") ;;
    esac
  done
  # Word splitting of the arguments is wanted: they are a list of options.
  # shellcheck disable=SC2086
  cmake "${forget[@]}" -S . -B "$build_dir" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo $wanted
  printf '%s' "$wanted" > "$given_file"
fi
cmake --build "$build_dir" -j "$(nproc)"
