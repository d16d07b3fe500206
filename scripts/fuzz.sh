#!/usr/bin/env bash
# Builds the libFuzzer harnesses in fuzz/ with clang, AddressSanitizer and UBSan, and runs each one
# for a while against a copy of its seed corpus in fuzz/corpus/<target>/.
#
#   scripts/fuzz.sh [seconds-per-target] [target...]
#
# Prints per target the executions, the coverage (cov:) and features (ft:) libFuzzer last reported,
# and whether it found something; exits non-zero when a target crashed. What a crash left behind (the input, the log) is kept in
# $QUEDRA_FUZZ_BUILD_DIR/findings/<target>/ (default build-fuzz, or $QUEDRA_BUILD_DIR-fuzz).
set -euo pipefail
cd "$(dirname "$0")/.."

seconds=${1:-5}
shift || true
build_dir=${QUEDRA_FUZZ_BUILD_DIR:-${QUEDRA_BUILD_DIR:-build}-fuzz}
jobs=${QUEDRA_FUZZ_BUILD_JOBS:-$(nproc)}

if ! [[ $seconds =~ ^[0-9]+$ ]] || [ "$seconds" -lt 1 ]; then
  echo "usage: $0 [seconds-per-target] [target...]" >&2
  exit 2
fi
for tool in clang-14 clang++-14; do
  command -v "$tool" >/dev/null || { echo "$tool is missing: run scripts/setup-debian.sh as root" >&2; exit 1; }
done

# Quiet unless it fails.
quietly() {
  local output
  if ! output=$("$@" 2>&1); then
    printf '%s\n' "$output" >&2
    echo "failed: $*" >&2
    exit 1
  fi
}
if [ ! -f "$build_dir/CMakeCache.txt" ]; then
  CC=clang-14 CXX=clang++-14 quietly cmake -S fuzz -B "$build_dir" -G Ninja
fi
quietly cmake --build "$build_dir" -j "$jobs"

if [ $# -gt 0 ]; then
  targets=("$@")
else
  mapfile -t targets < <(find fuzz/corpus -mindepth 1 -maxdepth 1 -type d -printf '%f\n' | sort)
fi

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
# Harnesses that hand the code under test a path write their files below here, so that a crash leaves
# nothing behind either.
mkdir "$work/tmp"
export TMPDIR=$work/tmp

export ASAN_OPTIONS=${ASAN_OPTIONS:-detect_leaks=1:abort_on_error=1:symbolize=1}
export UBSAN_OPTIONS=${UBSAN_OPTIONS:-print_stacktrace=1:halt_on_error=1}

failed=0
printf '%-20s %8s %12s %8s %8s  %s\n' target seconds executions coverage features result
for target in "${targets[@]}"; do
  binary=$build_dir/fuzz_$target
  if [ ! -x "$binary" ] || [ ! -d "fuzz/corpus/$target" ]; then
    echo "$target: no harness or no seed corpus" >&2
    failed=1
    continue
  fi
  mkdir -p "$work/$target/artifacts"
  cp -r "fuzz/corpus/$target" "$work/$target/corpus"
  log=$work/$target/log
  started=$SECONDS
  rc=0
  "$binary" -max_total_time="$seconds" -timeout=25 -rss_limit_mb=2048 -print_final_stats=1 \
    -artifact_prefix="$work/$target/artifacts/" "$work/$target/corpus" >"$log" 2>&1 || rc=$?
  elapsed=$((SECONDS - started))
  # A seed that fails stops the run before any statistics are printed.
  executions=$(sed -n 's/^stat::number_of_executed_units: *//p' "$log" | tail -1)
  coverage=$(grep -o 'cov: [0-9]*' "$log" | tail -1 | cut -d' ' -f2 || true)
  features=$(grep -o 'ft: [0-9]*' "$log" | tail -1 | cut -d' ' -f2 || true)
  if [ "$rc" -eq 0 ] && [ -z "$(ls -A "$work/$target/artifacts")" ]; then
    result="nothing found"
  else
    failed=1
    kept=$build_dir/findings/$target
    rm -rf "$kept"
    mkdir -p "$kept"
    cp "$work/$target/artifacts/"* "$kept/" 2>/dev/null || true
    cp "$log" "$kept/log"
    result="FOUND (exit $rc): $(grep -m1 -E 'ERROR: |runtime error|failed: ' "$log" || echo 'see log') - kept in $kept"
  fi
  printf '%-20s %8s %12s %8s %8s  %s\n' "$target" "$elapsed" "${executions:-?}" "${coverage:-?}" "${features:-?}" \
    "$result"
done
exit $failed
