#!/bin/sh
# Runs a command on a private virtual X display, then ends the display and waits until it is gone,
# so that nothing of the run outlives the command (xvfb-run leaves its server dying in the
# background). Only clients holding the run's cookie may connect.
#   with-xvfb.sh <width>x<height> <command> [arguments...]
set -u
size=$1
shift
dir=$(mktemp -d "${TMPDIR:-/tmp}/xvfb.XXXXXX") || exit 1
cookie=$(mcookie)
# The server takes every cookie in its file, whatever display the entry names.
xauth -q -f "$dir/server" add :0 . "$cookie"
mkfifo "$dir/display"
Xvfb -displayfd 3 -auth "$dir/server" -screen 0 "${size}x24" -nolisten tcp 3>"$dir/display" >"$dir/log" 2>&1 &
xvfb=$!
read -r number < "$dir/display" || number=
if [ -z "$number" ]; then
  cat "$dir/log" >&2
  kill "$xvfb" 2>/dev/null
  wait "$xvfb" 2>/dev/null
  rm -rf "$dir"
  exit 1
fi
export XAUTHORITY="$dir/client"
xauth -q -f "$XAUTHORITY" add ":$number" . "$cookie"
DISPLAY=":$number" "$@"
status=$?
kill "$xvfb" 2>/dev/null
wait "$xvfb" 2>/dev/null
rm -rf "$dir"
exit "$status"
