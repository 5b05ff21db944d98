#!/usr/bin/env bash
# Installs the Debian packages the build and the tests need (non-interactive; does nothing when
# they are all there). Uses sudo when not run as root.
set -euo pipefail
packages=(cmake g++ make pkg-config libgtest-dev libgmock-dev libbenchmark-dev
  libsdl2-dev libfreetype-dev libfontconfig-dev fonts-ipafont-gothic xvfb xauth x11-apps libpixman-1-dev
  libmpg123-dev libavformat-dev libavcodec-dev libswscale-dev libavutil-dev lame ffmpeg libosmesa6-dev espeak-ng
  clang libclang-rt-dev
  libpng-dev)
missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done
[ ${#missing[@]} -eq 0 ] && exit 0
as_root=()
[ "$(id -u)" -eq 0 ] || as_root=(sudo)
export DEBIAN_FRONTEND=noninteractive
"${as_root[@]}" apt-get update -qq
"${as_root[@]}" env DEBIAN_FRONTEND=noninteractive apt-get install -y -qq --no-install-recommends "${missing[@]}"
