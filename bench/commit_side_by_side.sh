#!/usr/bin/env bash
# vorsk-run beside a build of an earlier state of the program, run by turns
# over the same event, on the disk of the working folder: the time of
# writing a result set into an empty folder, of replacing the set the run
# before wrote, and of the run after a commit killed half way through its
# renames (which undoes that commit, then puts its own results in place).
# Each pair runs the two programs one after the other, the first of them
# taking turns; the summary gives for each the median wall-clock and
# processor (user + system) seconds and the median over the pairs of the
# new program's time over the earlier one's.
#
# Run by hand (no test runs it), from the repository's top folder:
#   bash bench/commit_side_by_side.sh [options]
#     -r COMMIT   the earlier state built and compared with (default 0639844)
#     -p PAIRS    pairs of runs per case (default 5)
#     -n COUNT    requests of the event (default 40: with the CSV files,
#                 10 080 results; 80 gives 20 160)
#     -b PROGRAM  the new program (default build/release/apps/run/vorsk-run,
#                 which must be built)
#     -w FOLDER   where the runs write (default build/side-by-side: keep it
#                 on the disk to measure)
#     -c CASES    the cases, of write, replace and killed (default all three)
# The earlier state is taken from git (git archive) into
# build/side-by-side-ref/<commit>/ and its vorsk-run built there, Release,
# once; CCACHE_DIR is used where ccache is installed. The kill is made by
# strace (it injects SIGKILL at the rename half way through the results),
# which the killed case needs.
set -euo pipefail
cd "$(dirname "$0")/.."
top=$PWD
ref=0639844
pairs=5
requests=40
new=build/release/apps/run/vorsk-run
work=build/side-by-side
cases="write replace killed"
while getopts r:p:n:b:w:c: opt; do
  case $opt in
    r) ref=$OPTARG ;;
    p) pairs=$OPTARG ;;
    n) requests=$OPTARG ;;
    b) new=$OPTARG ;;
    w) work=$OPTARG ;;
    c) cases=$OPTARG ;;
    *) exit 2 ;;
  esac
done
[ -x "$new" ] || { echo "no program at $new: build it (cmake --build build/release --target vorsk-run)" >&2; exit 2; }
new=$(realpath "$new")
commit=$(git rev-parse --short=12 "$ref^{commit}")
declare -A program=([new]=$new)

# The earlier program, built once.
refdir=$top/build/side-by-side-ref/$commit
old=$refdir/build/apps/run/vorsk-run
if [ ! -x "$old" ]; then
  rm -rf "$refdir"
  mkdir -p "$refdir/src"
  git archive "$commit" | tar -x -C "$refdir/src"
  launcher=()
  if command -v ccache > /dev/null; then
    launcher=(-DCMAKE_CXX_COMPILER_LAUNCHER=ccache -DCMAKE_C_COMPILER_LAUNCHER=ccache)
  fi
  cmake -S "$refdir/src" -B "$refdir/build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DVORSK_TESTS=OFF \
    -DVORSK_BENCH=OFF "${launcher[@]}" > /dev/null
  cmake --build "$refdir/build" -j "${JOBS:-3}" --target vorsk-run > /dev/null
fi
program[old]=$old

# A folder for each program, with the sample beam and the event: `requests`
# requests of every grid's displacement in 6 components (20 intervals), under
# a tip force whose scale the event's second file changes, so that each
# run's results differ from the set it replaces.
mkdir -p "$work"
work=$(realpath "$work")
event() {
  {
    printf '[model]\nfile = "beam.op2"\n[event]\nkind = "frequency"\nstart = 1.0\nend = 400.0\nintervals = 20\n'
    printf '[damping]\nratio = 0.02\n[[force]]\ngrid = 21\ncomponent = 2\nscale = %s\n' "$2"
    for ((r = 0; r < requests; ++r)); do
      printf '[[request]]\nkind = "node_function"\nquantity = "displacement"\n'
      printf 'grids = [1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16, 17, 18, 19, 20, 21]\n'
      printf 'components = [1, 2, 3, 4, 5, 6]\n'
    done
    printf '[output]\nname = "tip"\n'
  } > "$1"
}
for side in old new; do
  rm -rf "${work:?}/$side"
  mkdir -p "$work/$side/out"
  "${program[$side]}" --write-sample "$work/$side" > /dev/null
  event "$work/$side/one.toml" 1.0
  event "$work/$side/two.toml" 2.0
done
results=$((requests * 21 * 6 * 2))

# Runs program `side` on the event of scale `which` into its folder:
# appends "wall cpu" to $work/<case>.<side>, or fails saying why.
timed() {
  local side=$1 which=$2 case=$3 status
  local TIMEFORMAT='%3R %3U %3S'
  { time "${program[$side]}" "$work/$side/$which.toml" --out "$work/$side/out" --quiet --csv \
      > "$work/$side/last.out" 2>&1; } 2> "$work/$side/last.time" || status=$?
  if [ "${status:-0}" != 0 ]; then
    echo "$side: the run ($case) failed with status $status:" >&2
    cat "$work/$side/last.out" >&2
    exit 1
  fi
  awk '{print $1, $2 + $3}' "$work/$side/last.time" >> "$work/$case.$side"
}
clear_results() { find "$work/$1/out" -mindepth 1 -delete; }
# The commit of `which` in the folder of `side`, killed (SIGKILL) at the
# rename half way through its results.
killed() {
  local side=$1 which=$2 status=0
  # (In a subshell of its own, whose death the shell does not report.)
  (strace -f -qq -o /dev/null -e trace=rename,renameat,renameat2 \
    -e inject=rename,renameat,renameat2:signal=KILL:when=$((results / 2)) \
    "${program[$side]}" "$work/$side/$which.toml" --out "$work/$side/out" --quiet --csv > /dev/null 2>&1; exit $?) \
    2> /dev/null || status=$?
  if [ "$status" != 137 ]; then
    echo "$side: the run to be killed ended with status $status, not by the kill" >&2
    exit 1
  fi
}
# The case `case` of program `side`, pair `k` (its event: one or two).
run_case() {
  local case=$1 side=$2 k=$3
  case $case in
    write)
      clear_results "$side"
      timed "$side" one write ;;
    replace)
      # The folder holds the results of the other event.
      timed "$side" "$([ $((k % 2)) = 0 ] && echo one || echo two)" replace ;;
    killed)
      killed "$side" "$([ $((k % 2)) = 0 ] && echo one || echo two)"
      timed "$side" "$([ $((k % 2)) = 0 ] && echo two || echo one)" killed ;;
  esac
}

echo "new: $new"
echo "old: $old ($commit)"
echo "results: $results a run, in $work; $pairs pairs a case"
for case in $cases; do
  rm -f "$work/$case.old" "$work/$case.new"
  for side in old new; do
    # The results the first pair replaces: those of event one in the
    # replace case (pair 1 runs two), those of event two in the killed case
    # (pair 1 kills one and then runs two).
    clear_results "$side"
    case $case in
      replace) "${program[$side]}" "$work/$side/one.toml" --out "$work/$side/out" --quiet --csv > /dev/null ;;
      killed) "${program[$side]}" "$work/$side/two.toml" --out "$work/$side/out" --quiet --csv > /dev/null ;;
    esac
  done
  for ((k = 1; k <= pairs; ++k)); do
    if [ $((k % 2)) = 1 ]; then
      run_case "$case" old "$k"
      run_case "$case" new "$k"
    else
      run_case "$case" new "$k"
      run_case "$case" old "$k"
    fi
  done
done

# The medians, and the median over the pairs of new over old.
median() { sort -g | awk '{v[NR] = $1} END {print NR % 2 ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2}'; }
printf '\n%-8s %10s %10s %10s %10s %10s %10s\n' case "old wall" "new wall" "wall n/o" "old cpu" "new cpu" "cpu n/o"
for case in $cases; do
  ow=$(awk '{print $1}' "$work/$case.old" | median)
  nw=$(awk '{print $1}' "$work/$case.new" | median)
  oc=$(awk '{print $2}' "$work/$case.old" | median)
  nc=$(awk '{print $2}' "$work/$case.new" | median)
  rw=$(paste "$work/$case.new" "$work/$case.old" | awk '{print $1 / $3}' | median)
  rc=$(paste "$work/$case.new" "$work/$case.old" | awk '{print $2 / $4}' | median)
  printf '%-8s %10.3f %10.3f %10.3f %10.3f %10.3f %10.3f\n' "$case" "$ow" "$nw" "$rw" "$oc" "$nc" "$rc"
done
echo "(seconds, medians over $pairs pairs; n/o: the median of the pairs' new/old)"
