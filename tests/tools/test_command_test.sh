#!/usr/bin/env bash
# The test command (tools/test.sh, with the scripts beside it) run on a small
# project of its own whose tests are commands (nothing to compile): each tree
# ends configured with the options it needs, whatever an earlier configure of
# its folder left (build/release configured otherwise after tools/build.sh), and
# a tree that runs no test, none found, each skipped or none built, fails the
# command and is named; tools/run-sample.sh builds with tools/build.sh into
# that Release tree, JOBS compilers at once. Argument: the source folder.
set -euo pipefail
source=$1
scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT
root=$scratch/clone
mkdir -p "$root/tools" "$root/tests/package"
cp "$source"/tools/*.sh "$source"/tools/*.awk "$root/tools/"
echo 'exit 0' >"$root/tools/deps.sh"  # installs nothing

# The project: its options, and one test in each tree (named by its folder)
# unless a file no-tests-in-<tree> is there; skip-in-<tree> makes it skip,
# unbuilt-in-<tree> makes it a program that was never built.
cat >"$root/tests.cmake" <<'CMAKE'
get_filename_component(tree "${CMAKE_BINARY_DIR}" NAME)
enable_testing()
if(NOT EXISTS "${CMAKE_CURRENT_LIST_DIR}/no-tests-in-${tree}")
  if(EXISTS "${CMAKE_CURRENT_LIST_DIR}/skip-in-${tree}")
    add_test(NAME one COMMAND sh -c "echo 'a reason'; exit 77")
  elseif(EXISTS "${CMAKE_CURRENT_LIST_DIR}/unbuilt-in-${tree}")
    add_test(NAME one COMMAND "${CMAKE_BINARY_DIR}/never-built")
  else()
    add_test(NAME one COMMAND sh -c "exit 0")
  endif()
  set_tests_properties(one PROPERTIES SKIP_RETURN_CODE 77)
endif()
CMAKE
cat >"$root/CMakeLists.txt" <<'CMAKE'
cmake_minimum_required(VERSION 3.25)
project(stand_in NONE)
option(VORSK_SANITIZE "" OFF)
option(VORSK_TESTS "" ON)
option(VORSK_BENCH "" ON)
option(VORSK_APPS "" ON)
message(STATUS "${CMAKE_BUILD_TYPE} ${CMAKE_C_COMPILER} ${CMAKE_CXX_COMPILER}")
if(VORSK_TESTS)
  include(tests.cmake)
endif()
install(FILES vorskConfig.cmake DESTINATION lib/cmake/vorsk)
# The targets tools/build.sh builds; vorsk-run a stand-in that notes how it
# was called (in calls beside it).
add_custom_target(vorsk)
add_custom_target(penvik_zmk)
add_custom_target(vorsk-run
  COMMAND ${CMAKE_COMMAND} -E make_directory ${CMAKE_BINARY_DIR}/apps/run
  COMMAND ${CMAKE_COMMAND} -E copy ${CMAKE_SOURCE_DIR}/vorsk-run.sh ${CMAKE_BINARY_DIR}/apps/run/vorsk-run)
CMAKE
: >"$root/vorskConfig.cmake"
cat >"$root/vorsk-run.sh" <<'SH'
#!/bin/sh
echo "$*" >>"$(dirname "$0")/calls"
SH
chmod +x "$root/vorsk-run.sh"
cat >"$root/tests/package/CMakeLists.txt" <<'CMAKE'
cmake_minimum_required(VERSION 3.25)
project(stand_in_consumer NONE)
find_package(vorsk REQUIRED)
include(../../tests.cmake)
CMAKE

failures=0
fail() {
  echo "FAILED: $*"
  failures=$((failures + 1))
}
# Runs the test command; its output in $said, its status in $status.
run_test_command() {
  status=0
  said=$(cd "$root" && JOBS=1 bash tools/test.sh 2>&1) || status=$?
}

# The trees' options, as the test command configures them: tree, then each
# option's value.
trees='release CMAKE_BUILD_TYPE=Release VORSK_TESTS=ON VORSK_BENCH=ON VORSK_SANITIZE=OFF VORSK_APPS=ON
asan CMAKE_BUILD_TYPE=Debug VORSK_TESTS=ON VORSK_BENCH=OFF VORSK_SANITIZE=ON VORSK_APPS=ON
clang CMAKE_BUILD_TYPE=Release VORSK_TESTS=OFF VORSK_BENCH=OFF VORSK_SANITIZE=OFF VORSK_APPS=ON'
# Fails where build/<tree> is not configured with the options of `tree`.
check_options() {
  local tree=$1 options option
  options=$(grep "^$tree " <<<"$trees")
  for option in ${options#* }; do
    grep -qx "${option%%=*}:[A-Z]*=${option#*=}" "$root/build/$tree/CMakeCache.txt" ||
      fail "build/$tree is not configured with $option: $(grep "^${option%%=*}:" "$root/build/$tree/CMakeCache.txt")"
  done
}

# The sample command on a fresh clone builds vorsk-run with tools/build.sh
# (JOBS compilers at once) into the Release tree of the test command, with its
# options, and runs it from there: no tree of its own.
shim=$scratch/bin
mkdir -p "$shim"
printf '#!/bin/sh\necho "$*" >>"%s"\nexec %s "$@"\n' "$scratch/cmake-calls" "$(command -v cmake)" >"$shim/cmake"
chmod +x "$shim/cmake"
(cd "$root" && PATH="$shim:$PATH" JOBS=3 bash tools/run-sample.sh >/dev/null 2>&1) ||
  fail "tools/run-sample.sh fails on a fresh clone"
grep -q -- "--build build/release -j 3 " "$scratch/cmake-calls" ||
  fail "tools/build.sh does not build with JOBS=3 compilers: $(grep -- --build "$scratch/cmake-calls")"
[ "$(ls "$root/build")" = "$(printf 'release\nsample')" ] ||
  fail "tools/run-sample.sh leaves other trees than build/release: $(ls "$root/build")"
check_options release
grep -qx -- "--write-sample build/sample" "$root/build/release/apps/run/calls" &&
  grep -qx -- "examples/frequency_tip_force.toml --out build/sample --csv" "$root/build/release/apps/run/calls" ||
  fail "tools/run-sample.sh does not run build/release's vorsk-run: $(cat "$root/build/release/apps/run/calls" 2>&1)"
rm -rf "$root/build"

# Folders configured before with the opposite of what each tree needs, the
# release tree by tools/build.sh as a user runs it before the tests.
(cd "$root" && bash tools/build.sh >/dev/null 2>&1)
(cd "$root" && cmake -S . -B build/release -G Ninja -DCMAKE_BUILD_TYPE=Debug -DVORSK_BENCH=OFF \
  -DVORSK_SANITIZE=ON -DVORSK_APPS=OFF >/dev/null 2>&1)
(cd "$root" && cmake -S . -B build/asan -G Ninja -DCMAKE_BUILD_TYPE=Release -DVORSK_TESTS=OFF -DVORSK_BENCH=ON \
  -DVORSK_SANITIZE=OFF -DVORSK_APPS=OFF >/dev/null 2>&1)
(cd "$root" && cmake -S . -B build/clang -G Ninja -DCMAKE_BUILD_TYPE=Debug -DVORSK_TESTS=ON -DVORSK_BENCH=ON \
  -DVORSK_SANITIZE=ON -DVORSK_APPS=OFF >/dev/null 2>&1)
run_test_command
[ "$status" -eq 0 ] || fail "the test command of a whole project exits $status: $said"
for tree in release asan clang; do check_options "$tree"; done
for tree in release asan package; do
  grep -qs 'status="run"' "$root/build/$tree/tests.xml" || fail "build/$tree ran no test and the command passed"
done

# A tree that runs no test fails the command, which names it.
while read -r marker says; do
  touch "$root/$marker"
  run_test_command
  rm "$root/$marker"
  if [ "$status" -eq 0 ]; then
    fail "with $marker the test command passes: $said"
  elif ! grep -qF "$says" <<<"$said"; then
    fail "with $marker the test command does not say '$says': $said"
  elif [ "${marker%%-in-*}" != skip ] && grep -q "skipped" <<<"$said"; then
    fail "with $marker the test command says a test was skipped: $said"
  fi
done <<'CASES'
no-tests-in-release build/release: no test ran: ctest found none
skip-in-asan build/asan: no test ran: each of its 1 test was skipped
unbuilt-in-release build/release: no test ran: each of its 1 test was not started: its program was never built
no-tests-in-package build/package: no test ran: ctest found none
CASES

[ "$failures" -eq 0 ] || exit 1
echo "the test command configures every tree and fails where one runs no test"
