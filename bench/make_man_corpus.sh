#!/usr/bin/env bash
# Writes a corpus of manual pages and licence texts from this machine (the
# kind of text the QuickLZ kit's published speeds were measured on), for
#   ORVIK_BENCH_CORPUS=FILE quicklz_bench
#   make_man_corpus.sh OUT [MiB]   (default 10 MiB)
set -euo pipefail
out=$1
mib=${2:-10}
limit=$((mib * 1024 * 1024))
{
  cat /usr/share/common-licenses/* 2>/dev/null || true
  find /usr/share/man -name '*.gz' -type f 2>/dev/null | sort | while read -r page; do
    # A page that does not unpack is skipped; once head has its bytes the
    # pipe closes (status 141) and the rest are not unpacked for nothing.
    zcat "$page" 2>/dev/null || { rc=$?; [ "$rc" -ne 141 ] || break; }
  done || true  # find stops on the closed pipe too
} | head -c "$limit" > "$out"
size=$(stat -c %s "$out")
echo "$out: $size bytes"
[ "$size" -eq "$limit" ] || echo "warning: only $size bytes of text found" >&2
