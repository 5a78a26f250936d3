#!/usr/bin/env bash
# Builds libvorsk (Release) into build/release.
set -euo pipefail
cd "$(dirname "$0")/.."
bash tools/deps.sh
cmake -S . -B build/release -G Ninja -DCMAKE_BUILD_TYPE=Release -DVORSK_TESTS=OFF >/dev/null
cmake --build build/release
