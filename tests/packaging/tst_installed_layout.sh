#!/bin/bash
# `cmake --install` into a throwaway prefix lays out every file a desktop needs, and each of them
# passes its own validator: desktop entries, the AppStream entry, the systemd user units (these
# name the installed programs, so they are checked where they point to real files); and the
# installed app, given no position options, takes the machine's position source, not the route
# it ships for demonstrations.
#   tst_installed_layout.sh <build dir>
set -u
build_dir=$1
prefix=$(mktemp -d "${TMPDIR:-/tmp}/prefix.XXXXXX")
trap 'rm -rf "$prefix"' EXIT
failures=0
fail() {
  echo "FAIL: $*" >&2
  failures=$((failures + 1))
}

cmake --install "$build_dir" --prefix "$prefix" >/dev/null || { echo "FAIL: cmake --install" >&2; exit 1; }
app_id=$(sed -n 's/^QUEDRA_APP_ID:STRING=//p' "$build_dir/CMakeCache.txt")

expected=(
  "bin/quedra"
  "libexec/quedra/quedra-transferd"
  "share/applications/$app_id.desktop"
  "share/applications/$app_id.record.desktop"
  "share/metainfo/$app_id.metainfo.xml"
  "share/icons/hicolor/scalable/apps/$app_id.svg"
  "share/plasma/plasmoids/com.tolvane.quedra.brisel/metadata.json"
  "share/plasma/plasmoids/com.tolvane.quedra.brisel/contents/ui/main.qml"
  "share/plasma/plasmoids/com.tolvane.quedra.brisel/contents/fonts/Quicksand-Bold.ttf"
  "lib/systemd/user/quedra-transferd.service"
  "lib/systemd/user/quedra-headless.service"
)
for path in "${expected[@]}"; do
  [ -f "$prefix/$path" ] || fail "not installed: $path"
done
for program in bin/quedra libexec/quedra/quedra-transferd; do
  [ -x "$prefix/$program" ] || fail "not executable: $program"
done

# The installed app answers from where it was installed.
version=$("$prefix/bin/quedra" --version 2>&1) || fail "quedra --version: $version"
case "$version" in
  "quedra "[0-9]*) ;;
  *) fail "quedra --version said: $version" ;;
esac

# Without options the installed app (and the service, which passes none) takes its positions from the
# machine: its report names that source, or says there is none; never the shipped route.
report=$(QUEDRA_DATA_DIR="$prefix/run/data" QUEDRA_CONFIG_DIR="$prefix/run/config" QT_QPA_PLATFORM=offscreen \
  DBUS_SESSION_BUS_ADDRESS="unix:path=$prefix/no-bus" "$prefix/bin/quedra" --headless --upload-wait 0 2>&1) ||
  fail "quedra --headless --upload-wait 0: $report"
positions=$(grep '^positions: ' <<<"$report")
case "$positions" in
  "positions: the "*" source"* | "positions: none, no position source is available"*) ;;
  *) fail "without position options the installed app reports \"$positions\": $report" ;;
esac

for entry in "$prefix"/share/applications/*.desktop; do
  output=$(desktop-file-validate "$entry" 2>&1)
  [ $? -eq 0 ] && [ -z "$output" ] || fail "desktop-file-validate $(basename "$entry"): $output"
done
grep -qx 'MimeType=x-scheme-handler/quedra;.*' "$prefix/share/applications/$app_id.desktop" \
  || fail "the app's desktop entry does not handle quedra:// links"

output=$(appstreamcli validate --no-net --strict "$prefix/share/metainfo/$app_id.metainfo.xml" 2>&1) \
  || fail "appstreamcli validate: $output"
launchable=$(sed -n 's:.*<launchable type="desktop-id">\(.*\)</launchable>.*:\1:p' "$prefix/share/metainfo/$app_id.metainfo.xml")
[ -f "$prefix/share/applications/$launchable" ] || fail "the AppStream entry launches $launchable, which is not installed"

# verify only warns about unknown keys or values, so any word from it is a failure.
for unit in "$prefix"/lib/systemd/user/*.service; do
  output=$(systemd-analyze --user verify "$unit" 2>&1)
  [ $? -eq 0 ] && [ -z "$output" ] || fail "systemd-analyze verify $(basename "$unit"): $output"
  program=$(sed -n 's/^ExecStart=\([^ ]*\).*/\1/p' "$unit")
  case "$program" in
    "$prefix"/*) ;;
    *) fail "$(basename "$unit") starts $program, outside the install prefix" ;;
  esac
done

# Both units run sandboxed (the agent's sandbox is also that of the apps it launches), and neither
# retries what a restart cannot mend: the exit statuses they do not retry are the ones the programs
# give for bad options (2) and for another instance serving the user (3).
hardening=(
  "UMask=0077"
  "NoNewPrivileges=yes"
  "LimitCORE=0"
  "RestrictAddressFamilies=AF_UNIX AF_INET AF_INET6 AF_NETLINK"
  "PrivateUsers=yes"
  "ProtectSystem=strict"
  "ProtectHome=read-only"
  "PrivateTmp=yes"
  "RestartPreventExitStatus=2 3"
)
for unit in "$prefix"/lib/systemd/user/*.service; do
  for line in "${hardening[@]}"; do
    grep -qxF "$line" "$unit" || fail "$(basename "$unit") lacks $line"
  done
  # Every directory the programs write is writable inside the sandbox, and made before it is set up.
  writable=$(sed -n 's/^ReadWritePaths=//p' "$unit")
  made=$(sed -n 's/^ExecStartPre=+[^ ]*mkdir -p //p' "$unit")
  for path in %h/.local/share/quedra %E/quedra %C/quedra %h/.local/state/quedra-transferd %t; do
    grep -qw -- "$path" <<<"$writable" || fail "$(basename "$unit") does not let the programs write $path"
    [ "$path" = %t ] || grep -qw -- "$path" <<<"$made" || fail "$(basename "$unit") does not make $path first"
  done
done
QUEDRA_TRANSFERD_QUIET_PERIOD=nan "$prefix/libexec/quedra/quedra-transferd" >/dev/null 2>&1
status=$?
[ "$status" -eq 2 ] || fail "the agent with a bad option exited with $status, not 2"
QUEDRA_DATA_DIR="$prefix/run/data" QUEDRA_CONFIG_DIR="$prefix/run/config" QT_QPA_PLATFORM=offscreen \
  DBUS_SESSION_BUS_ADDRESS="unix:path=$prefix/no-bus" "$prefix/bin/quedra" --headless --record-for 0 >/dev/null 2>&1
status=$?
[ "$status" -eq 2 ] || fail "the app with a bad option exited with $status, not 2"

[ "$failures" -eq 0 ] || exit 1
echo "PASS: installed layout and validators"
