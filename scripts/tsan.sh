#!/usr/bin/env bash
# Builds the library and the many-players test with ThreadSanitizer and runs the test: 8 players
# on 8 threads at once. Any report fails the script. The suppressions (tests/tsan/tsan.supp)
# cover only system libraries that are not built with ThreadSanitizer, each entry explained.
#   TSAN_BUILD     build tree (default build/tsan)
#   TSAN_FIXTURES  directory of generated test media to reuse (default: made in the TSan tree)
#   TSAN_THREADS, TSAN_ROUNDS   test size (default 8 threads, 2 rounds)
#   JOBS           build jobs (default nproc, at most 6)
set -euo pipefail
ROOT=$(cd "$(dirname "$0")/.." && pwd)
BUILD=${TSAN_BUILD:-$ROOT/build/tsan}
JOBS=${JOBS:-$(nproc)}
[ "$JOBS" -gt 6 ] && JOBS=6

cmake -S "$ROOT" -B "$BUILD" -DCMAKE_BUILD_TYPE=RelWithDebInfo -DTAVO_TSAN=ON -DTAVO_BENCH=OFF >/dev/null
cmake --build "$BUILD" -j "$JOBS" --target tavo_tsan_players
FIXTURES=${TSAN_FIXTURES:-}
if [ -z "$FIXTURES" ]; then
  cmake --build "$BUILD" -j "$JOBS" --target fixtures
  FIXTURES=$BUILD/fixtures
fi
OUT=$BUILD/tsan-out
rm -rf "$OUT"
mkdir -p "$OUT"
export TSAN_OPTIONS="halt_on_error=1 exitcode=66 second_deadlock_stack=1 history_size=4 suppressions=$ROOT/tests/tsan/tsan.supp"
"$BUILD/tests/tsan/tavo_tsan_players" "$FIXTURES" "$OUT" "${TSAN_THREADS:-8}" "${TSAN_ROUNDS:-2}"
echo "ThreadSanitizer found no race"
