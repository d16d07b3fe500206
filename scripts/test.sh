#!/usr/bin/env bash
# The test suite: set up, build, and run every test with ctest. Afterwards it fails if the run left
# a process behind or wrote into the user's home.
set -euo pipefail
cd "$(dirname "$0")/.."

./scripts/build.sh
build_dir=$(cd "${QUEDRA_BUILD_DIR:-build}" && pwd)
# The Debian packages, which the install test installs and removes.
(cd "$build_dir" && cpack -G DEB > cpack.log 2>&1) || { cat "$build_dir/cpack.log" >&2; exit 1; }
repo_dir=$(pwd)

run_dir=$(mktemp -d "${TMPDIR:-/tmp}/qrun.XXXXXX")
mkdir -m 700 "$run_dir/runtime" "$run_dir/tmp"
stamp="$run_dir/home-stamp"

# Every process the run starts carries this marker, unless it throws its environment away; those
# still show by running one of the build's programs.
export QUEDRA_TEST_RUN="$run_dir"
export QT_QPA_PLATFORM=offscreen
export XDG_RUNTIME_DIR="$run_dir/runtime"
export TMPDIR="$run_dir/tmp"

home_changes() {
  # Written after the stamp; the ccache of builds (none runs during the tests) and this checkout
  # or its build, when they live in the home, are not the tests' doing.
  find "$HOME" -xdev \
    \( -path "$repo_dir" -o -path "$build_dir" -o -path "$run_dir" -o -path "$HOME/.cache/ccache" -o -path "$HOME/.ccache" \) -prune \
    -o -newer "$stamp" -print 2>/dev/null | grep -vxF "$HOME" | sort || true
}

# Run in this shell, never in a subshell: the scan's own helpers must not be there to be found.
run_processes() {
  local environ pid exe
  for environ in /proc/[0-9]*/environ; do
    pid=${environ#/proc/}
    pid=${pid%/environ}
    [ "$pid" = "$$" ] && continue
    exe=$(readlink "/proc/$pid/exe" 2>/dev/null) || continue
    if grep -qzxF "QUEDRA_TEST_RUN=$run_dir" "$environ" 2>/dev/null || [[ "$exe" == "$build_dir"/* ]]; then
      echo "$pid"
    fi
  done
}

run_processes > "$run_dir/before"
touch "$stamp"

status=0
(cd "$build_dir" && ctest --output-on-failure -j "$(nproc)" "$@") || status=$?

leaks=0
run_processes > "$run_dir/after"
for pid in $(grep -vxF -f "$run_dir/before" "$run_dir/after"); do
  echo "test run leaked process $pid: $(tr '\0' ' ' < "/proc/$pid/cmdline" 2>/dev/null)" >&2
  kill -KILL "$pid" 2>/dev/null || true
  leaks=1
done
written=$(home_changes)
if [ -n "$written" ]; then
  echo "test run wrote into $HOME:" >&2
  echo "$written" | sed 's/^/  /' >&2
  leaks=1
fi

# A whole run also gives each fuzz harness a few seconds, so none stops building or regresses
# unnoticed; scripts/fuzz.sh runs them for longer.
if [ $# -eq 0 ]; then
  ./scripts/fuzz.sh 5 || status=$?
fi
rm -rf "$run_dir"

if [ "$leaks" -ne 0 ]; then
  echo "FAIL: the tests left processes or files behind (see above)" >&2
  exit 1
fi
exit "$status"
