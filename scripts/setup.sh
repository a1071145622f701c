#!/usr/bin/env bash
# Installs what the build needs on Debian 12 (the i386 multiarch toolchain and libraries).
# As root it installs what is missing; otherwise it names the packages to install and fails.
set -euo pipefail

# The one list of packages; later modules add theirs here.
PACKAGES=(
  g++-multilib cmake make file
  libgtest-dev:i386 libgmock-dev:i386 libbenchmark-dev:i386 libjpeg62-turbo-dev:i386
  valgrind libc6-dbg:i386 fio
  clang libclang-rt-14-dev
  ffmpeg mediainfo gstreamer1.0-tools gstreamer1.0-plugins-base gstreamer1.0-plugins-good
)

missing=()
for p in "${PACKAGES[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed'; then
    missing+=("$p")
  fi
done
[ ${#missing[@]} -eq 0 ] && exit 0

if [ "$(id -u)" -ne 0 ]; then
  echo "These packages are missing: ${missing[*]}" >&2
  echo "Install them as root with:" >&2
  echo "  dpkg --add-architecture i386 && apt-get update && apt-get install -y ${missing[*]}" >&2
  exit 1
fi

echo "Installing: ${missing[*]}"
dpkg --print-foreign-architectures | grep -qx i386 || dpkg --add-architecture i386
apt-get update -q
DEBIAN_FRONTEND=noninteractive apt-get install -y -q "${missing[@]}"
