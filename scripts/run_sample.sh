#!/usr/bin/env bash
# Sets everything up, builds, generates the sample clip and plays it through the engine.
set -euo pipefail
ROOT=$(cd "$(dirname "$0")/.." && pwd)
cd "$ROOT"
bash scripts/setup.sh
cmake -S . -B build/main >/dev/null
cmake --build build/main -j "$(nproc)"
cmake --build build/main --target fixtures
./build/main/tavo play build/main/fixtures/clip.mkv "$@"
