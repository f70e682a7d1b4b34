#!/usr/bin/env bash
# Writes a search_server corpus of manual pages from this machine, one page a
# document (its text as man keeps it, at most 16 KiB), for the load
# benchmark's scenes that need searches to cost what they cost on a real
# corpus (the 26 sample files make every search cheap):
#   make_server_corpus.sh OUT_DIR [FILES]   (default 3,200 files)
#   ORVIK_BENCH_SERVER_CORPUS=OUT_DIR search_server_load_bench
set -euo pipefail
out=$1
files=${2:-3200}
mkdir -p "$out"
n=0
while read -r page; do
  name=$(basename "$page" .gz)
  # A page that does not unpack is skipped.
  if zcat "$page" 2>/dev/null | head -c 16384 > "$out/$name.txt" && [ -s "$out/$name.txt" ]; then
    n=$((n + 1))
  else
    rm -f "$out/$name.txt"
  fi
  [ "$n" -lt "$files" ] || break
done < <(find /usr/share/man -name '*.gz' -type f 2>/dev/null | sort)
echo "$out: $n documents"
[ "$n" -eq "$files" ] || echo "warning: only $n manual pages found" >&2
