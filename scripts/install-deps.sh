#!/usr/bin/env bash
# Installs every Debian package the project needs to build, run and test.
# Safe to run again: apt-get skips what is already there.
set -euo pipefail

packages=(
  # toolchain
  build-essential cmake ninja-build pkg-config git
  # Qt 6 and coroutines
  qt6-base-dev qt6-base-dev-tools qt6-webengine-dev qcoro-qt6-dev libgl-dev
  # libraries
  libssl-dev libyaml-dev nlohmann-json3-dev libplist-dev libsecret-1-dev libglib2.0-dev libsystemd-dev
  # the desktop's typefaces per script, so English text never takes a CJK face's punctuation
  libfontconfig-dev
  # update packages are pax tar archives
  libarchive-dev
  # locale-aware numbers, currencies and dates
  libicu-dev
  # tests and benchmarks
  libgtest-dev libgmock-dev googletest libbenchmark-dev openssl
  # the start-up benchmark reads MapNotify from the X server
  libxcb1-dev
  # independent XChaCha20-Poly1305 for cross-checks in tests
  libsodium-dev
  # the plistutil tool, to look at stored property lists
  libplist-utils
  # python3's plistlib, an independent reader of the stored read state
  python3
  # a display, a Secret Service and Chinese glyphs for tests that need them
  xvfb xauth dbus-x11 gnome-keyring fonts-noto-cjk
  # colour flag emoji for node names; without it flags draw as boxes
  fonts-noto-color-emoji
  # xclip, to read the X clipboard back in the clipboard test
  xclip
  # secret-tool, to look into the keyring from end-to-end tests
  libsecret-tools
  # certutil, to let the embedded chat page trust the test CA in an NSS database
  libnss3-tools
  # the interpreter and client that end-to-end runs script their peers with
  python3 curl
  # GNOME's proxy settings schema and the gsettings tool, for the desktop proxy tests
  gsettings-desktop-schemas libglib2.0-bin
  # the desktop entry's validator, and a driver of the window for the update's end-to-end run
  desktop-file-utils xdotool
  # a window manager, to look at sheets over the window as a desktop frames them,
  # and xprop and xwininfo, to read what it made of them
  openbox x11-utils
  # ip, to bring up the loopback of the update's end-to-end run in its own network namespace
  iproute2
  # strip, to make the update's end-to-end package from the programs without debug sections
  binutils
  # a load generator, to check that the suite passes on a busy machine
  stress-ng
)

missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done

if [ ${#missing[@]} -eq 0 ]; then
  exit 0
fi

sudo=""
if [ "$(id -u)" -ne 0 ]; then sudo="sudo"; fi
export DEBIAN_FRONTEND=noninteractive
$sudo apt-get update -q
$sudo apt-get install -y -q --no-install-recommends "${missing[@]}"
