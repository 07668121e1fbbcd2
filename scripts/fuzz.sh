#!/usr/bin/env bash
# Builds the libFuzzer targets with clang (AddressSanitizer, UndefinedBehaviorSanitizer with the
# enum check, no recovery) and runs each target for FUZZ_SECONDS seconds (default 60) on a copy of
# its seed corpus and of the crash inputs kept so far. Any crash, leak, timeout or sanitizer
# report fails the script; the input that showed it is kept in $BUILD/findings/TARGET/.
#   FUZZ_SECONDS   seconds per target (default 60)
#   FUZZ_TARGETS   targets to run (default "open_io ext_sub config")
#   FUZZ_BUILD     build tree (default build/fuzz)
#   FUZZ_CXXFLAGS  extra compiler flags
#   JOBS           build jobs (default nproc, at most 6)
set -euo pipefail
ROOT=$(cd "$(dirname "$0")/.." && pwd)
BUILD=${FUZZ_BUILD:-$ROOT/build/fuzz}
SECONDS_EACH=${FUZZ_SECONDS:-60}
TARGETS=${FUZZ_TARGETS:-"open_io ext_sub config"}
JOBS=${JOBS:-$(nproc)}
[ "$JOBS" -gt 6 ] && JOBS=6

CC=clang CXX=clang++ cmake -S "$ROOT" -B "$BUILD" -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DTAVO_FUZZ=ON -DTAVO_SANITIZE=ON -DTAVO_TESTS=OFF -DTAVO_BENCH=OFF \
  -DCMAKE_CXX_FLAGS="-fsanitize=fuzzer-no-link -fsanitize=enum -fno-sanitize-recover=all ${FUZZ_CXXFLAGS:-}" >/dev/null
build_targets=()
for t in $TARGETS; do build_targets+=("fuzz_$t"); done
cmake --build "$BUILD" -j "$JOBS" --target "${build_targets[@]}"

export ASAN_OPTIONS=detect_leaks=1:abort_on_error=1:allocator_may_return_null=0
export LSAN_OPTIONS=suppressions=$ROOT/tests/lsan.supp:print_suppressions=0
export UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1
status=0
for t in $TARGETS; do
  work=$BUILD/run/$t
  findings=$BUILD/findings/$t
  rm -rf "$work"
  mkdir -p "$work" "$findings"
  cp "$ROOT"/fuzz/corpus/"$t"/* "$work"/
  if [ -d "$ROOT/fuzz/crashes/$t" ]; then cp "$ROOT/fuzz/crashes/$t"/* "$work"/; fi
  dict=()
  if [ -f "$ROOT/fuzz/$t.dict" ]; then
    cp "$ROOT/fuzz/$t.dict" "$BUILD/run/$t.dict"
    # the configuration target also gets every key of the reference
    if [ "$t" = config ]; then
      sed -n 's/^### \([a-z0-9_]*\)$/"\\"\1\\":"/p' "$ROOT/docs/configuration.md" >> "$BUILD/run/$t.dict"
    fi
    dict=(-dict="$BUILD/run/$t.dict")
  fi
  echo "== fuzz_$t for ${SECONDS_EACH} s"
  if ! "$BUILD/fuzz/fuzz_$t" "$work" "${dict[@]}" -max_total_time="$SECONDS_EACH" -timeout=25 \
      -rss_limit_mb=2048 -max_len=65536 -artifact_prefix="$findings/" -print_final_stats=1 \
      2> "$BUILD/fuzz_$t.log"; then
    echo "fuzz_$t FAILED: see $BUILD/fuzz_$t.log and $findings/"
    grep -E 'ERROR|SUMMARY|runtime error|Test unit written' "$BUILD/fuzz_$t.log" | head -20 || true
    status=1
  fi
  grep -E '^stat::number_of_executed_units|^stat::new_units_added|^stat::peak_rss_mb' "$BUILD/fuzz_$t.log" \
    | awk -v t="fuzz_$t" '!seen[$0]++ { print t, $0 }' || true
done
[ "$status" -eq 0 ] && echo "fuzzing found nothing"
exit "$status"
