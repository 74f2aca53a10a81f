#!/usr/bin/env bash
# Installs what building, running and testing phonemedia needs on Debian 12.
set -euo pipefail

packages=(
    cmake g++ make pkg-config
    libmtp-dev libusb-1.0-0-dev
    qt6-base-dev qt6-base-dev-tools libgl-dev libxcb1-dev
    qt6-tools-dev qt6-l10n-tools qt6-translations-l10n
    fonts-liberation2
    xvfb xauth openbox xdotool x11-utils imagemagick
    weston qt6-wayland
    dbus dbus-bin at-spi2-core python3-pyatspi gir1.2-atspi-2.0
    clang libclang-rt-14-dev
    desktop-file-utils appstream lintian dpkg-dev fakeroot librsvg2-bin file man-db
    libmtp-dev libusb-1.0-0-dev mtp-tools umockdev libumockdev-dev
)

missing=()
for p in "${packages[@]}"; do
    dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done
[ ${#missing[@]} -eq 0 ] && exit 0

sudo=""
[ "$(id -u)" -ne 0 ] && sudo="sudo"
echo "Installing: ${missing[*]}"
$sudo apt-get update -qq
DEBIAN_FRONTEND=noninteractive $sudo apt-get install -y -qq --no-install-recommends "${missing[@]}"
