#!/usr/bin/env bash
# Side-by-side codec speed of an earlier revision and this tree: builds
# quicklz_bench from REV in a scratch folder, then runs the two programs in
# turn, ROUNDS times each, and prints every figure with the median and the
# best of each side (MiB/s of uncompressed text), the ratio of the medians and
# the median of each round's ratio. The machine is shared, so compare the two
# sides of one run, not figures from different runs.
#
#   bench/codec_ab.sh REV [ROUNDS] [FILTER]
#   e.g. bench/codec_ab.sh HEAD~5 9 'Compress/File|DecompressSafe/File'
#
# ORVIK_BENCH_CORPUS (a text file, see make_man_corpus.sh) is passed to both;
# without it the generated mixed corpus is used. This tree's program is taken
# from build/release (build it first).
set -euo pipefail
rev=${1:?usage: codec_ab.sh REV [ROUNDS] [FILTER]}
rounds=${2:-7}
filter=${3:-'Compress/(File|Mixed10MiB)$|DecompressSafe/(File|Mixed10MiB)$'}
top=$(cd "$(dirname "$0")/.." && pwd)
new=$top/build/release/bench/quicklz_bench
[ -x "$new" ] || { echo "build $new first" >&2; exit 1; }
scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT
git -C "$top" archive "$rev" | tar -x -C "$scratch"
cmake -S "$scratch" -B "$scratch/build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DORVIK_BUILD_TESTS=OFF >/dev/null
cmake --build "$scratch/build" --target quicklz_bench -j2 >/dev/null
old=$scratch/build/bench/quicklz_bench
for ((i = 0; i < rounds; i++)); do
  for side in old new; do
    prog=$old
    [ "$side" = new ] && prog=$new
    "$prog" --benchmark_filter="$filter" --benchmark_min_time=0.3 \
      --benchmark_format=csv 2>/dev/null | sed "s/^/$side,/"
  done
done | python3 -c '
import csv, statistics, sys
runs = {}
for row in csv.reader(sys.stdin):
    if len(row) < 7 or not row[6] or row[1] == "name":
        continue
    side, name, mbs = row[0], row[1], float(row[6]) / 2**20
    runs.setdefault(name, {}).setdefault(side, []).append(mbs)
for name, sides in runs.items():
    line = []
    for side in ("old", "new"):
        x = sides.get(side, [])
        if x:
            line.append("%s median %.0f best %.0f" % (side, statistics.median(x), max(x)))
    ratio = ""
    if sides.get("old") and sides.get("new"):
        # Also the median of the ratios of single rounds: a round runs the two
        # sides back to back, so it is less swayed by the machine speeding
        # up or slowing down between rounds.
        pairs = [b / a for a, b in zip(sides["old"], sides["new"])]
        ratio = "  new/old %.2f (per round %.2f)" % (
            statistics.median(sides["new"]) / statistics.median(sides["old"]),
            statistics.median(pairs))
    print("%-28s %s%s" % (name, "   ".join(line), ratio))
'
