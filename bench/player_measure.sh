#!/usr/bin/env bash
# CPU time of tavo-player per second of media, playing in real time and paused, and the frames it
# presents of 10 s of 4K HEVC Main 10 (converted to yuv420p by the engine) with one decoding
# thread and with all of them.
# Usage: bench/player_measure.sh BUILD_DIR   (needs xvfb-run; the fixtures target built)
set -euo pipefail
BUILD=${1:?build directory}
PLAYER=$BUILD/player/tavo-player
FIX=$BUILD/fixtures
export SDL_AUDIODRIVER=${SDL_AUDIODRIVER:-disk} SDL_DISKAUDIOFILE=${SDL_DISKAUDIOFILE:-/dev/null}

LAST=$(mktemp)
trap 'rm -f "$LAST"' EXIT
# cpu_of ARGS...: user+system seconds of one run; the player's last line goes to $LAST
cpu_of() {
  local t
  t=$(mktemp)
  xvfb-run -a -s "-screen 0 3840x2160x24" /usr/bin/time -f "%U %S" -o "$t" "$PLAYER" "$@" 2>/dev/null | tail -1 >"$LAST"
  awk '{ printf "%.2f", $1 + $2 }' "$t"
  rm -f "$t"
}
per_second() { awk -v a="$1" -v b="$2" -v s="$3" 'BEGIN { printf "%.3f", (a - b) / s }'; }

# Playing 10 s against playing 1 s: the start-up (open, window, first frames) cancels out.
# Under Xvfb the window is drawn by Mesa's software rasterizer, which costs more than everything
# else at 1080p; the small window (--size 480x270) shows what the engine, the decoder and the
# texture uploads cost.
for size in "" "--size 480x270"; do
  play1=$(cpu_of "$FIX/bench_1080p.mp4" --quit-at 1 $size)
  play10=$(cpu_of "$FIX/bench_1080p.mp4" --quit-at 10 $size)
  echo "1080p H.264 playing ${size:-in a 1920x1080 window}: $(per_second "$play10" "$play1" 9) cpu s per s of media ($(cat "$LAST"))"
done
pause1=$(cpu_of "$FIX/bench_1080p.mp4" --key 0 space --key 1 q)
pause10=$(cpu_of "$FIX/bench_1080p.mp4" --key 0 space --key 10 q)
echo "1080p H.264 paused: $(per_second "$pause10" "$pause1" 9) cpu s per s paused"
for threads in 1 0; do
  cpu=$(cpu_of "$FIX/bench_4k_hevc10.mkv" --threads "$threads" --size 960x540)
  echo "4K HEVC 10-bit, --threads $threads, 960x540 window: $cpu cpu s for 10 s ($(cat "$LAST"))"
done
