#!/usr/bin/env bash
# Installs everything a fresh Debian 12 machine needs to build and test tavo.
# Idempotent: packages already present are left alone. Runs apt-get as root, or through sudo.
set -euo pipefail

SUDO=""
if [ "$(id -u)" -ne 0 ]; then SUDO="sudo"; fi

PKGS=(
  build-essential cmake pkg-config
  libavformat-dev libavcodec-dev libavutil-dev libswscale-dev libswresample-dev
  libass-dev
  libgtest-dev libgmock-dev libbenchmark-dev
  ffmpeg
  fonts-dejavu-core
)

missing() {
  local out=()
  for p in "$@"; do
    dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || out+=("$p")
  done
  echo "${out[@]:-}"
}

# yyjson 0.10 is not in Debian 12: take libyyjson-dev (and its runtime) from Debian 13,
# pinned low so that nothing else is ever pulled from there.
TRIXIE_LIST=/etc/apt/sources.list.d/tavo-trixie.list
TRIXIE_PIN=/etc/apt/preferences.d/tavo-trixie.pref
need_update=0
if [ ! -f "$TRIXIE_LIST" ]; then
  echo "deb http://deb.debian.org/debian trixie main" | $SUDO tee "$TRIXIE_LIST" >/dev/null
  need_update=1
fi
if [ ! -f "$TRIXIE_PIN" ]; then
  printf 'Package: *\nPin: release n=trixie\nPin-Priority: 100\n' | $SUDO tee "$TRIXIE_PIN" >/dev/null
fi

todo=$(missing "${PKGS[@]}")
yy=$(missing libyyjson-dev)
if [ -n "$todo" ] || [ -n "$yy" ] || [ "$need_update" = 1 ]; then
  $SUDO apt-get update -qq
fi
if [ -n "$todo" ]; then
  DEBIAN_FRONTEND=noninteractive $SUDO apt-get install -y -qq --no-install-recommends $todo
fi
if [ -n "$yy" ]; then
  DEBIAN_FRONTEND=noninteractive $SUDO apt-get install -y -qq --no-install-recommends -t trixie libyyjson-dev
fi
echo "setup: dependencies present"
