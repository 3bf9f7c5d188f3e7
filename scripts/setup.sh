#!/usr/bin/env bash
# Installs every Debian package that building, running and testing the recorder needs.
# Only missing packages are installed; works as root and as a user with sudo.
# With --windows it also installs what the Windows build needs: mingw-w64,
# the tools that build its libraries from Debian's source packages, Wine, and
# NSIS for the installer.
set -euo pipefail

PACKAGES=(
  build-essential cmake pkg-config git
  libsqlite3-dev libyaml-cpp-dev libfmt-dev libturbojpeg0-dev libminizip-dev zlib1g-dev
  libx11-dev libxcb1-dev libxcb-shm0-dev libxcb-randr0-dev libxcb-screensaver0-dev
  libxcb-keysyms1-dev libxcb-xkb-dev libxcb-ewmh-dev
  libglib2.0-dev libglib2.0-bin
  libimgui-dev libsdl2-dev libfreetype-dev libstb-dev fonts-dejavu-core fonts-droid-fallback
  libgtest-dev libgmock-dev libbenchmark-dev
  libtesseract-dev tesseract-ocr-deu tesseract-ocr-eng tesseract-ocr-chi-sim
  xvfb x11-xserver-utils xdotool openbox dbus dbus-bin python3 python3-gi tzdata
  dpkg-dev desktop-file-utils
  libpipewire-0.3-dev libspa-0.2-dev libwayland-dev wayland-protocols plasma-wayland-protocols
  sway xwayland pipewire pipewire-bin wireplumber xdg-desktop-portal xdg-desktop-portal-wlr grim wtype foot
  mutter xdg-desktop-portal-gnome gnome-shell dconf-service
)
if [[ ${1:-} == --windows ]]; then
  PACKAGES+=(g++-mingw-w64-x86-64-posix gcc-mingw-w64-x86-64-posix nasm tcl dpkg-dev wine wine64 nsis)
fi

missing=()
for pkg in "${PACKAGES[@]}"; do
  status=$(dpkg-query -W -f='${Status}' "$pkg" 2>/dev/null || true)
  [[ "$status" == "install ok installed" ]] || missing+=("$pkg")
done
[[ ${#missing[@]} -eq 0 ]] && exit 0

if [[ $(id -u) -eq 0 ]]; then
  as_root=()
elif command -v sudo >/dev/null; then
  as_root=(sudo)
else
  echo "Fehlende Pakete: ${missing[*]}" >&2
  echo "Bitte als root ausfuehren oder sudo installieren." >&2
  exit 1
fi
echo "Installiere: ${missing[*]}" >&2
"${as_root[@]}" env DEBIAN_FRONTEND=noninteractive apt-get update -q
"${as_root[@]}" env DEBIAN_FRONTEND=noninteractive apt-get install -y -q --no-install-recommends "${missing[@]}"
