#!/usr/bin/env bash
# Sets everything up and runs every check: a normal build with warnings as errors and its suite,
# the install check, the compile check against FFmpeg 7's headers, then the same suite under
# AddressSanitizer + UndefinedBehaviorSanitizer, a ThreadSanitizer run of many players at once and
# a bounded libFuzzer run of each fuzz target. The steps are listed at the bottom, one a line;
# the first that fails stops the run.
set -euo pipefail
ROOT=$(cd "$(dirname "$0")/.." && pwd)
cd "$ROOT"
JOBS=$(nproc)

# Options of the sanitizer runtimes; builds without sanitizers ignore them.
export ASAN_OPTIONS=detect_leaks=1:abort_on_error=1
export LSAN_OPTIONS=suppressions=$ROOT/tests/lsan.supp:print_suppressions=0
export UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1

build() {  # build DIR EXTRA_CMAKE_ARGS...: configure with warnings as errors, then build
  local dir=$1; shift
  cmake -S . -B "$dir" -DTAVO_WERROR=ON "$@" >/dev/null
  cmake --build "$dir" -j "$JOBS"
}

suite() {  # suite DIR TIMEOUT_S EXTRA_CMAKE_ARGS...: build, then run the whole ctest suite
  local dir=$1 timeout=$2; shift 2
  build "$dir" "$@"
  (cd "$dir" && ctest --output-on-failure -j "$JOBS" --timeout "$timeout")
}


step() {  # step NAME COMMAND...: runs one step and says how long it took
  local name=$1 t0=$SECONDS; shift
  echo "== $name"
  "$@"
  echo "== $name: done in $((SECONDS - t0)) s"
}

step "setup"            bash scripts/setup.sh
step "normal suite"     suite build/ci 600
step "install check"    bash scripts/check_install.sh build/ci
step "FFmpeg 7 headers" bash scripts/ffmpeg7_check.sh build/ci
step "sanitizer suite"  suite build/ci-asan 900 -DTAVO_SANITIZE=ON -DTAVO_BENCH=OFF
step "ThreadSanitizer"  env TSAN_BUILD=$ROOT/build/ci-tsan TSAN_FIXTURES=$ROOT/build/ci/fixtures bash scripts/tsan.sh
step "fuzzing"          env FUZZ_BUILD=$ROOT/build/ci-fuzz bash scripts/fuzz.sh

echo "all checks passed in $SECONDS s"
