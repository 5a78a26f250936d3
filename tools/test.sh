#!/usr/bin/env bash
# Builds a Release tree and an AddressSanitizer+UndefinedBehaviorSanitizer tree and runs
# every test in both (the sanitizer tree also runs the requests tests whole in one
# process, with leak detection). The library and its tests are also built with clang (a Release tree
# of their own, not run), so that a host built with clang can use the library.
set -euo pipefail
cd "$(dirname "$0")/.."
bash tools/deps.sh
jobs=$(nproc)
cmake -S . -B build/release -G Ninja -DCMAKE_BUILD_TYPE=Release >/dev/null
cmake -S . -B build/asan -G Ninja -DCMAKE_BUILD_TYPE=Debug -DVORSK_SANITIZE=ON -DVORSK_BENCH=OFF >/dev/null
cmake --build build/release -j "$jobs"
cmake --build build/asan -j "$jobs"
cmake -S . -B build/clang -G Ninja -DCMAKE_BUILD_TYPE=Release -DCMAKE_C_COMPILER=clang \
  -DCMAKE_CXX_COMPILER=clang++ -DVORSK_APPS=OFF -DVORSK_BENCH=OFF >/dev/null
cmake --build build/clang -j "$jobs"
export ASAN_OPTIONS=detect_leaks=1:abort_on_error=1
export UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1
ctest --test-dir build/release --output-on-failure -j "$jobs"
ctest --test-dir build/asan --output-on-failure -j "$jobs"
# A host project against the installed tree.
rm -rf build/install build/package
cmake --install build/release --prefix build/install >/dev/null
cmake -S tests/package -B build/package -G Ninja -DCMAKE_PREFIX_PATH="$PWD/build/install" >/dev/null
cmake --build build/package
ctest --test-dir build/package --output-on-failure
