#!/usr/bin/env bash
# Checks the Windows build under Wine: the GoogleTest suites, the DLL's export
# table, and search_agent.exe against the Linux search_server on 127.0.0.1.
#
#   scripts/windows-check.sh WINDOWS_BUILD_DIR LINUX_BUILD_DIR
#
# The Wine prefix lives in the Windows build folder (made once, kept).
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
win=$(cd "$1" && pwd)
linux=$(cd "$2" && pwd)
JOBS=${JOBS:-$(nproc)}

export WINEPREFIX="$win/wineprefix" WINEDEBUG=-all WINEARCH=win64
if [ ! -f "$WINEPREFIX/system.reg" ]; then
  echo "--- making the Wine prefix"
  wineboot -i >/dev/null 2>&1
fi
wine=$(command -v wine || command -v wine-stable)
# One wineserver for the whole check: left to itself it exits a moment after
# its last program ends, and a program starting just then (tests run in
# parallel) fails with "recvmsg: Connection reset by peer". This one stays
# until 30 s after the last program, then goes by itself. A server still
# running (wineboot leaves one) is waited for first: a second one would not
# start.
wineserver -w
wineserver -p30 || echo "note: wineserver already running; using it as it is"

echo "--- GoogleTest suites under Wine"
ctest --test-dir "$win" --output-on-failure -j "$JOBS"

echo "--- exports of OrvikAgentAPI.dll"
exports=$(x86_64-w64-mingw32-objdump -p "$win/bin/OrvikAgentAPI.dll" |
  sed -n '/\[Ordinal\/Name Pointer\] Table/,/^$/p' | awk '/\[/ {print $NF}')
# Everything the Linux library exports as C is exported under the same plain name.
linux_c_exports=$(nm -D --defined-only "$linux/libOrvikAgentAPI.so" |
  awk '$2 ~ /^[TDB]$/ && $3 !~ /^_Z/ {print $3}')
for name in orvik_query_client orvik_query_client_ex orvik_query_client_exit Query2Buf \
            g_pBufManager $linux_c_exports; do
  grep -qx "$name" <<<"$exports" || { echo "not exported: $name" >&2; exit 1; }
done
imports=$(x86_64-w64-mingw32-objdump -p "$win/bin/search_agent.exe" |
  sed -n '/DLL Name: OrvikAgentAPI.dll/,/^$/p')
for name in orvik_query_ex orvik_last_error orvik_free; do
  grep -qw "$name" <<<"$imports" || { echo "search_agent.exe does not import $name" >&2; exit 1; }
done
echo "exports and imports by plain name: ok"

echo "--- search_agent.exe against search_server on 127.0.0.1"
# shellcheck source=search-server-lib.sh
. "$top/scripts/search-server-lib.sh"
start_search_server "$linux/Src/SearchServer/search_server"
cd "$work"
# The same requests through the Windows and the Linux console must print the
# same bytes. The GB2312 query goes in on standard input: Wine would convert
# command-line bytes through the code page.
gb=$(printf '北京' | iconv -f UTF-8 -t GB2312)
compare() {  # title, then the arguments; standard input is the request
  local input
  input=$(cat)
  printf '%s' "$input" | "$wine" "$win/bin/search_agent.exe" "${@:2}" >"$work/win.out"
  printf '%s' "$input" | "$linux/search_agent" "${@:2}" >"$work/linux.out"
  if ! cmp -s "$work/win.out" "$work/linux.out"; then
    echo "$1: Windows and Linux replies differ" >&2
    diff <(od -c "$work/win.out") <(od -c "$work/linux.out") | head -20 >&2
    exit 1
  fi
  grep -q "<total>[1-9]" "$work/win.out" || { echo "$1: no hits" >&2; cat "$work/win.out" >&2; exit 1; }
  echo "== $1"
  iconv -c -f GB2312 -t UTF-8 "$work/win.out" | head -c 400
  echo
}
compare "English query: search_agent.exe beijing" beijing </dev/null
printf 'great wall\nq\n' | compare "English query, interactive: great wall"
printf '%s\nq\n' "$gb" | compare "GB2312 query, interactive: 北京"
grep -q "$(printf '<title>北京的胡同</title>' | iconv -f UTF-8 -t GB2312)" "$work/win.out" ||
  { echo "GB2312 reply lacks the GB2312 title" >&2; exit 1; }
[ ! -e "$work/$(date +%Y%m%d).err" ] || { echo "errors logged:" >&2; cat "$work"/*.err >&2; exit 1; }
echo "--- windows checks passed"
