#!/usr/bin/env bash
# Builds vorsk-run (tools/build.sh, into build/release), writes the sample beam
# model and runs the frequency example on it: the summary, the function file,
# CSV copies and plots go to build/sample. JOBS as for tools/build.sh.
set -euo pipefail
cd "$(dirname "$0")/.."
bash tools/build.sh
out=build/sample
mkdir -p "$out"
build/release/apps/run/vorsk-run --write-sample "$out"
build/release/apps/run/vorsk-run examples/frequency_tip_force.toml --out "$out" --csv
echo
echo "results in $out: frequency_tip_force.afu (function records), frequency_tip_force_<record>.csv"
echo "plot of the tip response: $out/frequency_tip_force_1.svg"
