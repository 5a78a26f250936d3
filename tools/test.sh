#!/usr/bin/env bash
# Builds a Release tree and an AddressSanitizer+UndefinedBehaviorSanitizer tree and runs
# every test in both (the sanitizer tree also runs the requests tests whole in one
# process, with leak detection). The library and vorsk-run are also built with clang (a Release tree
# of their own), so that a host built with clang can use the library.
# JOBS (default 4) sets how many compilers and tests run at once. At the end it
# says how many tests each tree skipped and why. Each tree is configured with
# every option it needs, whatever an earlier configure of its folder left in
# the cache (tools/build.sh and tools/run-sample.sh build the library and
# vorsk-run in build/release with these same options, which the tests then
# reuse); a tree that runs no test (none found, each skipped or none built)
# fails the command.
set -euo pipefail
cd "$(dirname "$0")/.."
bash tools/deps.sh
jobs=${JOBS:-4}
fixtures=$(realpath -m ../shared/fixtures)

# Runs the tests of a tree (further ctest arguments after it), its JUnit file
# in tests.xml there; fails when the tests fail or when none ran.
run_tests() {
  local tree=$1
  shift
  local status=0
  rm -f "$tree/tests.xml"
  ctest --test-dir "$tree" --output-on-failure --no-tests=error --output-junit "$PWD/$tree/tests.xml" "$@" || status=$?
  awk -v tree="$tree" -f tools/tests-ran.awk "$tree/tests.xml" >&2 || return 1
  return "$status"
}

cmake -S . -B build/release -G Ninja -DCMAKE_BUILD_TYPE=Release -DVORSK_TESTS=ON -DVORSK_BENCH=ON \
  -DVORSK_SANITIZE=OFF -DVORSK_APPS=ON >/dev/null
cmake -S . -B build/asan -G Ninja -DCMAKE_BUILD_TYPE=Debug -DVORSK_TESTS=ON -DVORSK_BENCH=OFF \
  -DVORSK_SANITIZE=ON -DVORSK_APPS=ON >/dev/null
cmake --build build/release -j "$jobs"
cmake --build build/asan -j "$jobs"
cmake -S . -B build/clang -G Ninja -DCMAKE_BUILD_TYPE=Release -DCMAKE_C_COMPILER=clang \
  -DCMAKE_CXX_COMPILER=clang++ -DVORSK_TESTS=OFF -DVORSK_BENCH=OFF -DVORSK_SANITIZE=OFF -DVORSK_APPS=ON >/dev/null
cmake --build build/clang -j "$jobs"
export ASAN_OPTIONS=detect_leaks=1:abort_on_error=1
export UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1
run_tests build/release -j "$jobs"
run_tests build/asan -j "$jobs"
# A host project against the installed tree.
rm -rf build/install build/package
cmake --install build/release --prefix build/install >/dev/null
cmake -S tests/package -B build/package -G Ninja -DCMAKE_PREFIX_PATH="$PWD/build/install" >/dev/null
cmake --build build/package
run_tests build/package

echo
for tree in release asan; do
  skipped=$(awk -f tools/skipped.awk "build/$tree/tests.xml" | sort -rn)
  if [ -z "$skipped" ]; then
    echo "build/$tree: no test skipped."
  else
    echo "build/$tree: $(awk '{n += $1} END {print n, (n == 1 ? "test" : "tests")}' <<<"$skipped") skipped, by reason:"
    printf '%s\n' "$skipped"
  fi
done
if [ -d "$fixtures" ]; then
  echo "The NASTRAN fixtures were read from $fixtures."
else
  echo "The NASTRAN fixtures are looked for in $fixtures, which is absent: the tests that read them were skipped."
fi
