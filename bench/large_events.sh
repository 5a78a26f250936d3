#!/bin/sh
# Time and peak memory of vorsk-run on two large events of the sample beam:
# a harmonic tip force over 200 000 intervals and a random tip force (a
# white PSD) over 80 000 intervals, both with spectral lines, with the CSV.
#   bench/large_events.sh build/release/apps/run/vorsk-run [folder]
set -e
program=$(realpath "$1")
dir=${2:-$(mktemp -d)}
mkdir -p "$dir"
"$program" --write-sample "$dir" > /dev/null
event() {
  cat > "$dir/$1.toml" <<TOML
[model]
file = "beam.op2"
[event]
kind = "$2"
start = 1.0
end = 400.0
intervals = $3
[damping]
ratio = 0.02
[[force]]
grid = 21
component = 2
table = [[0.0, 1.0], [400.0, 1.0]]
[[request]]
kind = "node_function"
quantity = "displacement"
grids = [21]
components = [2]
TOML
}
event harmonic frequency 200000
event white random 80000
for name in harmonic white; do
  /usr/bin/time -v "$program" "$dir/$name.toml" --quiet --csv 2> "$dir/$name.time" > "$dir/$name.out"
  printf '%s: %s (m:ss), peak %s KB\n' "$name" \
    "$(sed -n 's/.*Elapsed (wall clock) time (h:mm:ss or m:ss): //p' "$dir/$name.time")" \
    "$(sed -n 's/.*Maximum resident set size (kbytes): //p' "$dir/$name.time")"
  grep -E 'peak|rms' "$dir/$name.out"
done
