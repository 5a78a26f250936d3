#!/usr/bin/env bash
# Builds the libFuzzer targets of the file readers with clang and runs each
# for a bounded time: tools/fuzz.sh [seconds per target, default 60] [target...]
# Targets: quillet (OP2 files), zorbin (hypermatrix files), marnu (function
# files), journal (vorsk-run's journals and records of results). Seeds: the
# shared NASTRAN files when present for quillet; files written by our own
# libraries (fuzz/make_seeds.cpp) for zorbin and marnu; a journal and a
# record written here for journal (which links the system's xxHash).
set -euo pipefail
cd "$(dirname "$0")/.."
seconds=${1:-60}
shift || true
targets=("$@")
[ ${#targets[@]} -gt 0 ] || targets=(quillet zorbin marnu journal)
command -v clang++ >/dev/null || { echo "clang++ not found: fuzzing skipped"; exit 0; }
out=build/fuzz
mkdir -p "$out"
flags=(-std=c++20 -g -O1 -fsanitize=fuzzer,address,undefined -fno-sanitize-recover=undefined)

# Library sources, include folders and system libraries of each target.
sources_of() {
  case $1 in
    quillet) echo platform/quillet/*.cpp platform/korba/*.cpp ;;
    zorbin) echo platform/zorbin/*.cpp platform/korba/*.cpp ;;
    marnu) echo platform/marnu/*.cpp platform/grafel/*.cpp platform/korba/*.cpp ;;
    journal) echo apps/run/journal.cpp apps/run/results_record.cpp apps/run/files.cpp ;;
  esac
}
libraries_of() {
  case $1 in
    journal) echo -lxxhash ;;
  esac
}
includes_of() {
  case $1 in
    quillet) echo -Iplatform/korba/include -Iplatform/quillet/include ;;
    zorbin) echo -Iplatform/korba/include -Iplatform/zorbin/include ;;
    marnu) echo -Iplatform/korba/include -Iplatform/grafel/include -Iplatform/marnu/include ;;
    journal) echo -Iapps/run ;;
  esac
}

# Seeds for the hypermatrix and function-file targets, written by our libraries.
mkdir -p "$out/corpus_quillet" "$out/corpus_zorbin" "$out/corpus_marnu" "$out/corpus_journal"
clang++ -std=c++20 -O1 -Iplatform/korba/include -Iplatform/grafel/include -Iplatform/zorbin/include \
  -Iplatform/marnu/include fuzz/make_seeds.cpp platform/zorbin/*.cpp platform/marnu/*.cpp \
  platform/grafel/*.cpp platform/korba/*.cpp -o "$out/make_seeds"
"$out/make_seeds" "$out/corpus_zorbin" "$out/corpus_marnu"
# An input of the journal target: "<output name>\0<text>".
hash=0123456789abcdef0123456789abcdef
printf 'tip\0vorsk-run journal 2\nb2048 %s tip.afu\0n310 %s tip_1.svg\0rtip_12.csv\0b96 %s .tip.results\0e4\0' \
  $hash $hash $hash >"$out/corpus_journal/journal"
printf 'tip\0vorsk-run results 2\n2048 %s 1765800000 123456789 4242 tip.afu\0''310 - 1765800000 5 4243 tip_1.svg\0' \
  $hash >"$out/corpus_journal/record"
printf 'tip\0vorsk-run results 1\n2048 1765800000 123456789 4242 tip.afu\0' >"$out/corpus_journal/first_record"
printf 'tip\0.tip.afu.1234.old' >"$out/corpus_journal/stale"
printf 'tip\0.tip.afu.1234-2.old' >"$out/corpus_journal/tagged_backup"
printf 'tip\0.tip.afu.1234-r0123456789abcdef.old' >"$out/corpus_journal/random_tagged_backup"
if [ -d ../shared/fixtures/nastran ]; then
  cp -f ../shared/fixtures/nastran/*.op2 "$out/corpus_quillet/" 2>/dev/null || true
fi

# Scratch files on a memory file system when there is one: ext4 writes a
# truncated and rewritten file back at every close, which slows each run.
if [ -z "${TMPDIR:-}" ] && [ -d /dev/shm ] && [ -w /dev/shm ]; then export TMPDIR=/dev/shm; fi

status=0
for t in "${targets[@]}"; do
  # shellcheck disable=SC2046
  clang++ "${flags[@]}" $(includes_of "$t") "fuzz/${t}_fuzz.cpp" $(sources_of "$t") $(libraries_of "$t") -o "$out/${t}_fuzz"
  max_len=65536
  [ "$t" = zorbin ] && max_len=200000  # a file with a tile is over 69 KB
  echo "== $t: $seconds s (log: $out/$t.log)"
  if ! "$out/${t}_fuzz" -max_total_time="$seconds" -max_len=$max_len -timeout=10 -rss_limit_mb=2048 \
    -artifact_prefix="$out/${t}_" "$out/corpus_$t" >"$out/$t.log" 2>&1; then
    status=1
    echo "finding: see $out/$t.log and the $out/${t}_* artifact"
  fi
  grep -E "^Done [0-9]+ runs" "$out/$t.log" || tail -n 20 "$out/$t.log"
done
exit $status
