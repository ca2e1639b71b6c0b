#!/usr/bin/env bash
# Installs the Debian packages the build and the tests need, when missing.
set -euo pipefail

packages=(
  cmake ninja-build g++ clang libclang-rt-14-dev
  libgtest-dev nlohmann-json3-dev
  libusb-1.0-0-dev
  scdoc man-db
  dpkg-dev file lintian
  mingw-w64 wine wine64 wine32:i386
  qemu-system-x86 busybox-static cpio
  postgresql-15 unixodbc-dev odbc-postgresql libodbc2:i386 odbc-postgresql:i386
  chromium
)

sudo=""
[ "$(id -u)" -eq 0 ] || sudo="sudo"

# wine32 runs the 32-bit Windows programs; it comes from the i386 architecture.
dpkg --print-foreign-architectures | grep -qx i386 || $sudo dpkg --add-architecture i386

missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed' || missing+=("$p")
done
[ ${#missing[@]} -eq 0 ] && exit 0

echo "installing: ${missing[*]}"
$sudo apt-get update -qq
DEBIAN_FRONTEND=noninteractive $sudo apt-get install -y -qq --no-install-recommends "${missing[@]}" >/dev/null
