#!/usr/bin/env bash
# Installs every Debian 12 package the build, the tests and the tools need, when missing.
# Safe to run again: it does nothing when everything is present.
set -euo pipefail

packages=(
  build-essential cmake ninja-build pkg-config ccache
  qt6-base-dev qt6-declarative-dev qt6-multimedia-dev qt6-positioning-dev
  qml6-module-qtquick qml6-module-qtqml qml6-module-qtquick-templates
  qml6-module-qtquick-controls qml6-module-qtquick-layouts qml6-module-qtquick-window
  qml6-module-qtmultimedia qml6-module-qttest qml6-module-qtqml-workerscript
  qml6-module-qtpositioning libqt6positioning6-plugins qt6-declarative-dev-tools qt6-qpa-plugins
  qml6-module-qtquick-dialogs  # the incident player's save-as dialog
  qcoro-qt6-dev qtkeychain-qt6-dev
  libavcodec-dev libavformat-dev libavutil-dev libswscale-dev libswresample-dev libx264-dev
  libyuv-dev ffmpeg fonts-dejavu-core
  dbus-daemon gnome-keyring libsecret-1-0 curl
  python3  # the demo road's report
  strace  # the tests that check a block's fragments and each replaced file reach the disk before they count
  # the window: its symbol font, and a virtual display with scripted clicks for the window tests
  fonts-material-design-icons-iconfont xvfb xauth xdotool
  openbox  # a window manager on the virtual display, so that the window can be minimised and restored
  # the lock-screen applet hosted by Plasma, its screenshot, and its button found through the
  # accessibility bus; the installed layout's validators, the link opener and the Debian packages
  plasma-workspace kpackagetool5 imagemagick x11-utils at-spi2-core python3-pyatspi python3-gi
  desktop-file-utils appstream systemd xdg-utils libglib2.0-bin dpkg-dev
  # scripts/fuzz.sh: clang, its libFuzzer and sanitizer runtimes, and llvm-symbolizer for the reports
  clang-14 libclang-rt-14-dev llvm-14
)

# One query for all of them: a query per package takes seconds on a slow machine.
installed=$(dpkg-query -W -f='${Package} ${Status}\n' "${packages[@]}" 2>/dev/null | sed -n 's/ install ok installed$//p' || true)
missing=()
for p in "${packages[@]}"; do
  grep -qxF "$p" <<<"$installed" || missing+=("$p")
done

if [ ${#missing[@]} -eq 0 ]; then
  exit 0
fi

if [ "$(id -u)" -ne 0 ]; then
  echo "Missing packages: ${missing[*]}" >&2
  echo "Run this script as root to install them." >&2
  exit 1
fi

echo "Installing: ${missing[*]}"
apt-get update -qq
DEBIAN_FRONTEND=noninteractive apt-get install -y -qq "${missing[@]}" >/dev/null
