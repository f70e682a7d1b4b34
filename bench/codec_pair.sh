#!/usr/bin/env bash
# Side-by-side codec speed of an earlier revision and this tree, in one
# process: both builds of Src/quicklz are linked into one program and timed in
# alternation on the same buffers (see codec_pair_main.cpp). Link order alone
# (where each side's code lands) makes one side run a few per cent faster
# whatever its code, so the program is built twice, once in each link order,
# and the gain printed at the end is the geometric mean of the two orders'
# per-round ratios, which cancels that bias. Same code on both sides reads
# 1.00 +- 0.01 on a quiet machine.
#
#   bench/codec_pair.sh REV [ROUNDS] [RUNS]
#   e.g. ORVIK_BENCH_CORPUS=/tmp/man10.txt bench/codec_pair.sh HEAD~1 31 3
#
# ORVIK_BENCH_CORPUS (a text file, see make_man_corpus.sh) is the input;
# without it the generated mixed corpus is used. Flags are the release
# build's. The compressed blocks of the two sides must be identical and both
# decoders must give back the input, or the program stops with an error.
set -euo pipefail
rev=${1:?usage: codec_pair.sh REV [ROUNDS] [RUNS]}
rounds=${2:-31}
runs=${3:-3}
top=$(cd "$(dirname "$0")/.." && pwd)
cxx=${CXX:-g++}
flags=(-O2 -g -DNDEBUG -fPIC -fvisibility=hidden -std=c++17)
scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT
mkdir -p "$scratch/old"
git -C "$top" archive "$rev" Src/quicklz | tar -x -C "$scratch/old"

# One side's codec, its entry points renamed with the given suffix.
build_side() {  # DIR SUFFIX
  local dir=$1 side=$2
  # The internal namespace too: its inline functions would otherwise be
  # merged across the sides by the linker, one side running the other's.
  local names=(-Dqlz_compress=qlz_compress_"$side"
               -Dqlz_decompress_safe=qlz_decompress_safe_"$side"
               -Dqlz_decompress=qlz_decompress_"$side"
               -DQlzStreamDecoder=QlzStreamDecoder_"$side"
               -Dqlz_detail=qlz_detail_"$side")
  for f in quicklz_compress quicklz_decompress; do
    "$cxx" "${flags[@]}" "${names[@]}" -I"$dir" -c "$dir/$f.cpp" \
      -o "$scratch/${f}_$side.o"
  done
}
build_side "$scratch/old/Src/quicklz" old
build_side "$top/Src/quicklz" new
"$cxx" "${flags[@]}" -I"$top/Src/quicklz" -I"$top/bench" -c \
  "$top/bench/codec_pair_main.cpp" -o "$scratch/main.o"
"$cxx" "${flags[@]}" -I"$top/Src/quicklz" -c "$top/Src/quicklz/quicklz_header.cpp" \
  -o "$scratch/header.o"
link() {  # OUT FIRST SECOND
  "$cxx" -o "$1" "$scratch/main.o" "$scratch/quicklz_compress_$2.o" \
    "$scratch/quicklz_decompress_$2.o" "$scratch/quicklz_compress_$3.o" \
    "$scratch/quicklz_decompress_$3.o" "$scratch/header.o"
}
link "$scratch/old_first" old new
link "$scratch/new_first" new old

corpus=${ORVIK_BENCH_CORPUS:-}
for ((i = 0; i < runs; i++)); do
  for order in old_first new_first; do
    echo "# $order"
    "$scratch/$order" "$corpus" "$rounds" | sed "s/^ratio /ratio $order /"
  done
done | tee "$scratch/out" | grep -v '^ratio '
python3 - "$scratch/out" <<'EOF'
import math, statistics, sys
by = {}
for line in open(sys.argv[1]):
    f = line.split()
    if f[:1] == ["ratio"]:
        by.setdefault(f[2], {}).setdefault(f[1], []).append(float(f[3]))
for codec, orders in by.items():
    a, b = orders.get("old_first", []), orders.get("new_first", [])
    gains = [math.sqrt(x * y) for x, y in zip(a, b)]
    print("%-16s gain new/old, both link orders: %s   median %.3f" % (
        codec, " ".join("%.3f" % g for g in gains), statistics.median(gains)))
EOF
