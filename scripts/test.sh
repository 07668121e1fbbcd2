#!/usr/bin/env bash
# Sets everything up and runs every test: a normal build with warnings as errors, the install
# check, then the same suite under AddressSanitizer + UndefinedBehaviorSanitizer.
set -euo pipefail
ROOT=$(cd "$(dirname "$0")/.." && pwd)
cd "$ROOT"
bash scripts/setup.sh
JOBS=$(nproc)

build() {  # build DIR EXTRA_CMAKE_ARGS...
  local dir=$1; shift
  cmake -S . -B "$dir" -DTAVO_WERROR=ON "$@" >/dev/null
  cmake --build "$dir" -j "$JOBS"
}

echo "== normal build"
build build/ci
(cd build/ci && ctest --output-on-failure -j "$JOBS" --timeout 600)

echo "== install check"
bash scripts/check_install.sh build/ci

echo "== sanitizer build"
build build/ci-asan -DTAVO_SANITIZE=ON -DTAVO_BENCH=OFF
export ASAN_OPTIONS=detect_leaks=1:abort_on_error=1
export LSAN_OPTIONS=suppressions=$ROOT/tests/lsan.supp:print_suppressions=0
export UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1
(cd build/ci-asan && ctest --output-on-failure -j "$JOBS" --timeout 900)
echo "all tests passed"
