#!/usr/bin/env bash
# Installs a build into a temporary prefix and builds a tiny C program against it, once through
# pkg-config and once through find_package(tavo). The expected version is the build's own
# generated version header, the one source the library takes it from.
set -euo pipefail
BUILD=$(cd "${1:?build dir}" && pwd)
VERSION_H="$BUILD/generated/tavo_version.h"
version_part() { awk -v name="TAVO_VERSION_$1" '$1 == "#define" && $2 == name { gsub(/"/, "", $3); print $3 }' "$VERSION_H"; }
VERSION=$(version_part STRING)
MAJOR=$(version_part MAJOR)
if [ -z "$VERSION" ] || [ -z "$MAJOR" ]; then
  echo "check_install: no version in $VERSION_H" >&2
  exit 1
fi
PREFIX=$(mktemp -d)
WORK=$(mktemp -d)
trap 'rm -rf "$PREFIX" "$WORK"' EXIT
cmake --install "$BUILD" --prefix "$PREFIX" >/dev/null
LIBDIR=$(ls -d "$PREFIX"/lib*/ | head -1)
cat > "$WORK/hello.c" <<'C'
#include <stdio.h>
#include <tavo.h>
int main(void) { printf("%s\n", tavo_version()); return tavo_open_path(NULL, NULL) == NULL ? 0 : 1; }
C
export PKG_CONFIG_PATH="$LIBDIR/pkgconfig"
cc -std=c99 -Wall -Werror "$WORK/hello.c" -o "$WORK/hello_pc" $(pkg-config --cflags --libs tavo)
LD_LIBRARY_PATH="$LIBDIR" "$WORK/hello_pc" | grep -qx "$VERSION"
mkdir -p "$WORK/cm"
cat > "$WORK/cm/CMakeLists.txt" <<CM
cmake_minimum_required(VERSION 3.25)
project(hello C)
find_package(tavo $VERSION EXACT REQUIRED)
add_executable(hello ../hello.c)
target_link_libraries(hello PRIVATE tavo::tavo)
CM
cmake -S "$WORK/cm" -B "$WORK/cm/build" -DCMAKE_PREFIX_PATH="$PREFIX" >/dev/null
cmake --build "$WORK/cm/build" >/dev/null
LD_LIBRARY_PATH="$LIBDIR" "$WORK/cm/build/hello" | grep -qx "$VERSION"
readelf -d "$LIBDIR/libtavo.so.$VERSION" | grep -q "SONAME.*\[libtavo\.so\.$MAJOR\]"
"$PREFIX/bin/tavo" version | grep -qx "$VERSION"
pkg-config --modversion tavo | grep -qx "$VERSION"
test -s "$PREFIX/share/man/man1/tavo.1"
for f in README.md backend.md json.md configuration.md player.md examples/host.c; do
  test -s "$PREFIX/share/doc/tavo/$f" || { echo "check_install: share/doc/tavo/$f was not installed" >&2; exit 1; }
done
# the example host in the installed guide builds against the installed library
cc -std=c99 -Wall -Werror "$PREFIX/share/doc/tavo/examples/host.c" -o "$WORK/host" $(pkg-config --cflags --libs tavo)
if [ -f "$BUILD/player/CMakeFiles/tavo_player.dir/link.txt" ]; then
  test -x "$PREFIX/bin/tavo-player" && test -s "$PREFIX/share/man/man1/tavo-player.1"
fi
echo "install check passed for $VERSION (pkg-config, find_package, soname, tavo program, manuals, host guide)"
