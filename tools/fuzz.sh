#!/usr/bin/env bash
# Builds the libFuzzer target of the OP2 readers with clang and runs it for a
# bounded time (seconds, default 60) from a seed corpus of OP2 files.
set -euo pipefail
cd "$(dirname "$0")/.."
seconds=${1:-60}
command -v clang++ >/dev/null || { echo "clang++ not found: fuzzing skipped"; exit 0; }
out=build/fuzz
mkdir -p "$out/corpus"
clang++ -std=c++20 -g -O1 -fsanitize=fuzzer,address,undefined -fno-sanitize-recover=undefined \
  -Iplatform/korba/include -Iplatform/quillet/include \
  fuzz/quillet_fuzz.cpp platform/quillet/*.cpp platform/korba/*.cpp -o "$out/quillet_fuzz"
# Seeds: the shared NASTRAN files when present.
if [ -d ../shared/fixtures/nastran ]; then cp -f ../shared/fixtures/nastran/*.op2 "$out/corpus/" 2>/dev/null || true; fi
"$out/quillet_fuzz" -max_total_time="$seconds" -max_len=65536 -timeout=10 -rss_limit_mb=2048 \
  -artifact_prefix="$out/" "$out/corpus"
