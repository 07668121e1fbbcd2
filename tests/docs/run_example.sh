#!/usr/bin/env bash
# Runs the README's example host on a fixture and checks that it presented every video frame,
# as many as ffprobe counts.
set -euo pipefail
host=${1:?example binary}
media=${2:?fixture}
config=${3:-}
expected=$(ffprobe -v error -count_frames -select_streams v:0 -show_entries stream=nb_read_frames -of csv=p=0 "$media")
out=$("$host" "$media" ${config:+"$config"})
echo "$out"
echo "$out" | grep -qx "presented $expected frames" || { echo "expected presented $expected frames"; exit 1; }
