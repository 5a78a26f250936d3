#!/usr/bin/env bash
# Builds vorsk-run, writes the sample beam model and runs the frequency example
# on it: the summary, the function file, CSV copies and plots go to build/sample.
set -euo pipefail
cd "$(dirname "$0")/.."
bash tools/deps.sh
cmake -S . -B build/run -G Ninja -DCMAKE_BUILD_TYPE=Release -DVORSK_TESTS=OFF -DVORSK_BENCH=OFF >/dev/null
cmake --build build/run --target vorsk-run -j "${JOBS:-4}"
out=build/sample
mkdir -p "$out"
build/run/apps/run/vorsk-run --write-sample "$out"
build/run/apps/run/vorsk-run examples/frequency_tip_force.toml --out "$out" --csv
echo
echo "results in $out: frequency_tip_force.afu (function records), frequency_tip_force_<record>.csv"
echo "plot of the tip response: $out/frequency_tip_force_1.svg"
