#!/usr/bin/env bash
# CPU time of tavo-player per second of media, playing in real time and paused, and the frames it
# presents of 10 s of 4K HEVC Main 10 with one decoding thread and with all of them.
# Usage: bench/player_measure.sh BUILD_DIR   (needs xvfb-run; the fixtures target built)
set -euo pipefail
BUILD=${1:?build directory}
PLAYER=$BUILD/player/tavo-player
FIX=$BUILD/fixtures
export SDL_AUDIODRIVER=${SDL_AUDIODRIVER:-disk} SDL_DISKAUDIOFILE=${SDL_DISKAUDIOFILE:-/dev/null}

# cpu_of ARGS...: prints "user+system seconds" of one run, and the player's last line
cpu_of() {
  local t out
  t=$(mktemp)
  out=$(xvfb-run -a -s "-screen 0 3840x2160x24" /usr/bin/time -f "%U %S" -o "$t" "$PLAYER" "$@" 2>/dev/null | tail -1)
  awk '{ printf "%.2f", $1 + $2 }' "$t"
  echo " s cpu; $out"
  rm -f "$t"
}

echo "1080p H.264, 10 s played in real time:  $(cpu_of "$FIX/bench_1080p.mp4" --quit-at 10)"
echo "1080p H.264, paused for 10 s:           $(cpu_of "$FIX/bench_1080p.mp4" --key 0 space --key 10 q)"
for threads in 1 0; do
  echo "4K HEVC 10-bit, decode_threads $threads:       $(cpu_of "$FIX/bench_4k_hevc10.mkv" --threads $threads)"
done
