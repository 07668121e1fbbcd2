#!/usr/bin/env bash
# Compile-only check against FFmpeg 7: every library, CLI and player source is compiled with
# -fsyntax-only against Debian 13's FFmpeg headers, so that a call FFmpeg 7 removed or deprecated
# fails here before it fails for a user on a newer distribution.
#
# usage: scripts/ffmpeg7_check.sh BUILD_DIR
# BUILD_DIR is a configured build (it holds the generated version header). The development
# packages are fetched with apt-get download from the Debian 13 source that setup.sh adds,
# unpacked with dpkg-deb -x under BUILD_DIR/ffmpeg7 (never installed) and kept there as a cache.
set -euo pipefail
ROOT=$(cd "$(dirname "$0")/.." && pwd)
BUILD=$(cd "${1:?usage: ffmpeg7_check.sh BUILD_DIR}" && pwd)
SUITE=trixie
PKGS=(libavcodec-dev libavformat-dev libavutil-dev libswscale-dev libswresample-dev libavfilter-dev)
CACHE=$BUILD/ffmpeg7
CXX=${CXX:-c++}
CC=${CC:-cc}
JOBS=${JOBS:-$(nproc)}
SUDO=""
if [ "$(id -u)" -ne 0 ]; then SUDO="sudo"; fi

if [ ! -f "$BUILD/generated/tavo_version.h" ]; then
  echo "ffmpeg7_check: $BUILD has no generated/tavo_version.h: configure it with cmake first" >&2
  exit 1
fi

# The packages and, transitively, the development packages they depend on for their headers.
dev_closure() {
  local todo=("$@") seen=" " p deps d
  while [ "${#todo[@]}" -gt 0 ]; do
    p=${todo[0]}
    todo=("${todo[@]:1}")
    case $seen in *" $p "*) continue ;; esac
    seen="$seen$p "
    echo "$p"
    deps=$(apt-cache show "$p/$SUITE" 2>/dev/null | sed -n 's/^Depends: //p' | head -1)
    for d in $(echo "$deps" | tr ',' '\n' | sed 's/|.*//; s/(.*//; s/:any//' | tr -d ' '); do
      case $d in *-dev) todo+=("$d") ;; esac
    done
  done
}

fetch() {
  local pkgs
  pkgs=$(dev_closure "${PKGS[@]}" | sed "s|\$|/$SUITE|")
  # shellcheck disable=SC2086 # one word per package
  (cd "$CACHE/debs" && apt-get download -qq $pkgs)
}

# The cache holds what PKGS named when it was made; another list fetches anew.
if [ "$(cat "$CACHE/unpacked" 2>/dev/null)" != "${PKGS[*]}" ]; then
  rm -rf "$CACHE"
  mkdir -p "$CACHE/debs" "$CACHE/root"
  # On a machine whose package lists are missing or stale, refresh them once and try again.
  if ! fetch; then
    $SUDO apt-get update -qq
    fetch
  fi
  for deb in "$CACHE"/debs/*.deb; do dpkg-deb -x "$deb" "$CACHE/root"; done
  echo "${PKGS[*]}" > "$CACHE/unpacked"
fi

avcodec_h=$(find "$CACHE/root/usr/include" -path '*/libavcodec/avcodec.h' | head -1)
if [ -z "$avcodec_h" ]; then
  echo "ffmpeg7_check: no libavcodec/avcodec.h in the unpacked packages under $CACHE/root" >&2
  exit 1
fi
FF_INC=$(dirname "$(dirname "$avcodec_h")")

# The FFmpeg 7 headers come first; libass, yyjson and SDL2 come from the system.
INC=(-I"$FF_INC" -I"$ROOT/include" -I"$ROOT/src" -I"$BUILD/generated" -I"$ROOT")
for pc in libass yyjson sdl2; do
  if pkg-config --exists "$pc"; then
    read -r -a pcflags <<<"$(pkg-config --cflags "$pc")"
    INC+=("${pcflags[@]}")
  fi
done

# Make sure that the headers found are FFmpeg 7's, not the system's.
probe=$(printf '#include <libavcodec/version.h>\n#include <libavformat/version.h>\n#include <libavutil/version.h>\n#if LIBAVCODEC_VERSION_MAJOR < 61\n#error not FFmpeg 7\n#endif\nAV_STRINGIFY(LIBAVCODEC_VERSION) AV_STRINGIFY(LIBAVFORMAT_VERSION) AV_STRINGIFY(LIBAVUTIL_VERSION)\n' |
  "$CXX" -E -P -x c++ "${INC[@]}" - | tail -1 | tr -d '"')
read -r v_codec v_format v_util <<<"$probe"
echo "ffmpeg7_check: libavcodec $v_codec, libavformat $v_format, libavutil $v_util from $FF_INC"

# Every source outside the tests, benchmarks, fuzz targets and build trees, found now so that new
# files and folders are covered.
mapfile -t SOURCES < <(cd "$ROOT" && find . \( -path ./.git -o -path ./tests -o -path ./bench \
  -o -path ./fuzz -o -path './build*' -o -name '.*' ! -name . \) -prune -o \
  -type f \( -name '*.cpp' -o -name '*.c' \) -print | sed 's|^\./||' | sort)

check_one() {  # check_one FILE: silent when it compiles, else the file name and the messages
  local f=$1 cmd
  case $f in
    *.c) cmd=("$CC" -std=c11 -x c) ;;
    *) cmd=("$CXX" -std=c++20 -x c++) ;;
  esac
  case $f in src/*) cmd+=(-DTAVO_BUILDING_LIBRARY) ;; esac
  local out
  if ! out=$(cd "$ROOT" && "${cmd[@]}" -fsyntax-only -Werror=deprecated-declarations "${INC[@]}" "$f" 2>&1); then
    printf '%s\n%s\n' "== $f" "$out"
  fi
}

LOGS=$CACHE/logs
rm -rf "$LOGS"
mkdir -p "$LOGS"
for f in "${SOURCES[@]}"; do
  while [ "$(jobs -rp | wc -l)" -ge "$JOBS" ]; do wait -n || true; done
  check_one "$f" >"$LOGS/$(echo "$f" | tr / _).log" &
done
wait

failed=0
for log in "$LOGS"/*.log; do
  if [ -s "$log" ]; then
    cat "$log"
    failed=$((failed + 1))
  fi
done
if [ "$failed" -ne 0 ]; then
  echo "ffmpeg7_check: $failed of ${#SOURCES[@]} sources fail against FFmpeg 7's headers" >&2
  exit 1
fi
echo "ffmpeg7_check: ${#SOURCES[@]} sources compile against FFmpeg 7's headers"
