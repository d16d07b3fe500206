#!/usr/bin/env bash
# scripts/build.sh with a stand-in for cmake that records its calls: the build is configured in
# QUEDRA_BUILD_DIR on the first run, not again while QUEDRA_CMAKE_ARGS stay the same, and again
# when they change, with the options that only the earlier arguments gave set back to their defaults.
#   tst_build_options.sh <source dir>
set -euo pipefail
source_dir=$1
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

mkdir -p "$work/tree/scripts" "$work/bin"
cp "$source_dir/scripts/build.sh" "$work/tree/scripts/"
printf '#!/bin/sh\nexit 0\n' > "$work/tree/scripts/setup-debian.sh"
cat > "$work/bin/cmake" <<'CMAKE'
#!/usr/bin/env bash
echo "$*" >> "$CMAKE_CALLS"
if [ "$1" != --build ]; then
  while [ "$1" != -B ]; do shift; done
  mkdir -p "$2" && touch "$2/build.ninja"
fi
CMAKE
chmod +x "$work/tree/scripts/"*.sh "$work/bin/cmake"
export PATH="$work/bin:$PATH" CMAKE_CALLS="$work/calls"
out=$work/out
export QUEDRA_BUILD_DIR=$out

failures=0
# build.sh with the given QUEDRA_CMAKE_ARGS must call cmake exactly so.
expect() {
  local args=$1 expected=$2
  : > "$CMAKE_CALLS"
  QUEDRA_CMAKE_ARGS=$args "$work/tree/scripts/build.sh" > /dev/null
  if [ "$(cat "$CMAKE_CALLS")" != "$expected" ]; then
    printf 'FAIL with QUEDRA_CMAKE_ARGS="%s"\n  expected: %s\n  called:   %s\n' "$args" "$expected" "$(cat "$CMAKE_CALLS")"
    failures=$((failures + 1))
  fi
}

configure="-S . -B $out -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo"
build="--build $out -j $(nproc)"
client=-DGOOGLE_IOS_CLIENT_ID=1-demo.apps.googleusercontent.com
family=-DQDFamilyControlsEnabled:BOOL=YES

expect "" "$configure
$build"
expect "" "$build"
expect "$client $family" "$configure $client $family
$build"
expect "$client $family" "$build"
expect "-DQDFamilyControlsEnabled:BOOL=NO" "-UGOOGLE_IOS_CLIENT_ID -UQDFamilyControlsEnabled $configure -DQDFamilyControlsEnabled:BOOL=NO
$build"
expect "" "-UQDFamilyControlsEnabled $configure
$build"
rm "$out/build.ninja"
expect "" "$configure
$build"

[ "$failures" -eq 0 ] && echo "build options: all cases passed"
exit "$failures"
