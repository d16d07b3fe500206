#!/bin/bash
# The built Debian packages on this machine, as a user gets them: they install with dpkg, the
# installed app runs from its path and is the system's handler of quedra:// links, a link opened
# through the desktop's opener reaches the running app, and removal leaves no file behind.
# Only as root, and never over a Quedra already installed here (it would be replaced and removed).
#   tst_deb_install.sh <build dir> [seconds to wait for each step]
set -u
build_dir=$1
wait_seconds=${2:-60}
skip=77

if [ "$(id -u)" -ne 0 ]; then
  echo "SKIP: installing packages needs root"
  exit $skip
fi
for package in quedra quedra-brisel; do
  if dpkg-query -W -f='${db:Status-Status}' "$package" 2>/dev/null | grep -qv '^not-installed$'; then
    echo "SKIP: $package is already on this machine; the test does not replace it"
    exit $skip
  fi
done

arch=$(dpkg --print-architecture)
app_deb=$(ls "$build_dir"/quedra_*_"$arch".deb 2>/dev/null | head -1)
applet_deb=$(ls "$build_dir"/quedra-brisel_*_all.deb 2>/dev/null | head -1)
if [ -z "$app_deb" ] || [ -z "$applet_deb" ]; then
  echo "FAIL: no packages in $build_dir (scripts/test.sh builds them; or run cpack -G DEB there)" >&2
  exit 1
fi
if [ "$build_dir/apps/quedra/quedra" -nt "$app_deb" ]; then
  echo "FAIL: $app_deb is older than the built app; build the packages again" >&2
  exit 1
fi

work=$(mktemp -d "${TMPDIR:-/tmp}/debtest.XXXXXX")
app_pid=
installed=0
cleanup() {
  # The service, and the agent it started for its uploads, are ended by their ids.
  local pid
  if [ -n "$app_pid" ]; then
    kill -TERM "$app_pid" 2>/dev/null
    wait "$app_pid" 2>/dev/null
  fi
  end_agents
  [ "$installed" -eq 1 ] && dpkg --purge quedra-brisel quedra >/dev/null 2>&1
  rm -rf "$work"
}
agent_pids() {
  local exe
  for exe in /proc/[0-9]*/exe; do
    case "$(readlink "$exe" 2>/dev/null)" in
      "/usr/libexec/quedra/quedra-transferd" | "/usr/libexec/quedra/quedra-transferd (deleted)")
        exe=${exe#/proc/}
        echo "${exe%/exe}" ;;
    esac
  done
}
end_agents() {
  local pid
  for pid in $(agent_pids); do
    kill -TERM "$pid" 2>/dev/null
    timeout "$wait_seconds" tail --pid="$pid" -f /dev/null
  done
}
trap cleanup EXIT
failures=0
fail() {
  echo "FAIL: $*" >&2
  failures=$((failures + 1))
}

output=$(dpkg -i "$app_deb" "$applet_deb" 2>&1)
status=$?
installed=1
if [ $status -ne 0 ]; then
  echo "FAIL: dpkg -i: $output" >&2
  exit 1
fi
dpkg-query -L quedra quedra-brisel | grep -vx '/\.' > "$work/paths"

version=$(/usr/bin/quedra --version 2>&1)
case "$version" in
  "quedra "[0-9]*) ;;
  *) fail "/usr/bin/quedra --version said: $version" ;;
esac

handler=$(xdg-mime query default x-scheme-handler/quedra 2>&1)
[ "$handler" = com.tolvane.quedra.desktop ] || fail "xdg-mime names '$handler' as the handler of quedra:// links"

# The installed app as a device service, each time with data of its own so that nothing resumes
# by itself: a link opened the way a desktop opens it, and the launcher entry, reach it and start
# a recording there.
read_line() {
  local line
  while IFS= read -r -t "$wait_seconds" -u "$app_out" line; do
    case "$line" in $1) return 0 ;; esac
  done
  return 1
}
service_records_on() {
  local what=$1 run=$work/$2 status
  shift 2
  mkdir "$run"
  mkfifo "$run/out"
  # This machine has no camera: the service records from the synthetic ones.
  QUEDRA_DATA_DIR="$run/data" /usr/bin/quedra --headless --camera-backend synthetic --location-backend replay \
    > "$run/out" 2>"$run/err" &
  app_pid=$!
  exec {app_out}<"$run/out"
  if read_line "Running as a service*"; then
    "$@" 2>"$run/open-err" || fail "$*: $(cat "$run/open-err")"
    read_line "Recording incident *" || fail "the running app did not start recording on $what: $(cat "$run/err")"
  else
    fail "the installed app did not start as a service: $(cat "$run/err")"
  fi
  kill -TERM "$app_pid"
  wait "$app_pid"
  status=$?
  app_pid=
  exec {app_out}<&-
  [ $status -eq 0 ] || fail "the service ended with $status on SIGTERM: $(cat "$run/err")"
}
service_records_on "quedra://qd" link gio open quedra://qd
service_records_on "the launcher" launcher gio launch /usr/share/applications/com.tolvane.quedra.record.desktop
# A build without Drive has nothing to hand an agent, so it starts none; the agent is installed
# where the app looks for it, and runs.
[ -z "$(agent_pids)" ] || fail "the installed app, without Drive, started an agent"
end_agents
/usr/libexec/quedra/quedra-transferd --help > /dev/null 2>&1 ||
  fail "the installed agent /usr/libexec/quedra/quedra-transferd does not run"

output=$(dpkg --purge quedra-brisel quedra 2>&1) || fail "dpkg --purge: $output"
installed=0
# Directories other packages share (/usr/share/applications…) stay; nothing of ours may.
while read -r path; do
  [ -e "$path" ] && ! dpkg-query -S "$path" >/dev/null 2>&1 && fail "left after removal: $path"
done < "$work/paths"
handler=$(xdg-mime query default x-scheme-handler/quedra 2>&1)
[ -z "$handler" ] || fail "after removal xdg-mime still names '$handler' for quedra:// links"

[ "$failures" -eq 0 ] || exit 1
echo "PASS: installed; quedra://qd and the launcher reached the running app; removed without leftovers"
