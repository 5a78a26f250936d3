#!/usr/bin/env bash
# Builds libvorsk, the platform libraries and vorsk-run (Release) into
# build/release: what `cmake --install build/release` installs. It is the tree
# tools/test.sh builds and tests and tools/run-sample.sh runs from, configured
# with the same options as there, so that none of them configures it again or
# compiles the library twice; the tests are built by tools/test.sh alone.
# JOBS (default 4) sets how many compilers run at once.
set -euo pipefail
cd "$(dirname "$0")/.."
bash tools/deps.sh
cmake -S . -B build/release -G Ninja -DCMAKE_BUILD_TYPE=Release -DVORSK_TESTS=ON -DVORSK_BENCH=ON \
  -DVORSK_SANITIZE=OFF -DVORSK_APPS=ON >/dev/null
cmake --build build/release -j "${JOBS:-4}" --target vorsk penvik_zmk vorsk-run
