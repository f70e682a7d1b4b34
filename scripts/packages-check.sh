#!/usr/bin/env bash
# Checks the Debian packages as a user gets them: installs every package of
# the folder with apt-get, builds the README's C example with pkg-config's
# flags alone, runs it, search_agent and the Python module (Debian's python3)
# against the installed search_server on 127.0.0.1, then purges the packages
# and checks that nothing of them is left. The packages are purged on every
# exit, a failed check included. Needs root.
#
#   scripts/packages-check.sh [PACKAGE_DIR]      (default build/packages)
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
dir=$(cd "${1:-$top/build/packages}" && pwd)
debs=("$dir"/*.deb)
[ -f "${debs[0]}" ] || { echo "no packages in $dir: run scripts/package.sh" >&2; exit 1; }
export DEBIAN_FRONTEND=noninteractive
apt=(apt-get -y -q -o DPkg::Lock::Timeout=300)

names=()
for deb in "${debs[@]}"; do names+=("$(dpkg-deb -f "$deb" Package)"); done
for name in "${names[@]}"; do
  if dpkg -s "$name" >/dev/null 2>&1; then
    echo "$name is installed already: purge it first (apt-get purge $name)" >&2
    exit 1
  fi
done
# What the packages ship, and which of their folders exist before: after the
# purge every shipped file, and every folder that was not there before, must
# be gone.
shipped=$(for deb in "${debs[@]}"; do dpkg-deb -c "$deb" | awk '{print substr($6, 2)}'; done |
  sed 's|/$||' | sort -u)
existed=$(while read -r path; do if [ -d "$path" ]; then echo "$path"; fi; done <<<"$shipped")

installed=
purge_packages() {
  [ -n "$installed" ] || return 0
  echo "--- apt-get purge ${names[*]}"
  "${apt[@]}" purge "${names[@]}" >/dev/null
  installed=
}
# shellcheck source=search-server-lib.sh
. "$top/scripts/search-server-lib.sh"
trap 'stop_search_server; rm -rf "$work"; purge_packages' EXIT

echo "--- apt-get install ${debs[*]}"
installed=yes
"${apt[@]}" install --no-install-recommends "${debs[@]}" >/dev/null
multiarch=$(dpkg-architecture -qDEB_HOST_MULTIARCH)
lib=/usr/lib/$multiarch/libOrvikAgentAPI.so.1

fail() { echo "$*" >&2; exit 1; }
no_rpath() {  # program: it must not carry an rpath or runpath
  if readelf -d "$1" | grep -Eq '\((RPATH|RUNPATH)\)'; then
    fail "$1 has a search path: $(readelf -d "$1" | grep -E 'RPATH|RUNPATH')"
  fi
}
hits() {  # title, file: the reply in the file must have hits
  grep -q '<total>[1-9]' "$2" || { echo "$1: no hits:" >&2; cat "$2" >&2; exit 1; }
  echo "$1: $(grep -o '<total>[0-9]*</total>' "$2" | head -n 1)"
}

echo "--- the installed programs find the library through the system's loader"
for program in /usr/bin/search_agent /usr/bin/search_server; do no_rpath "$program"; done
loaded=$( (cd / && env -u LD_LIBRARY_PATH ldd /usr/bin/search_agent) |
  awk '$1 == "libOrvikAgentAPI.so.1" {print $3}')
# (/lib is /usr/lib on Debian, and the loader may name either.)
[ -n "$loaded" ] && [ "$(readlink -f "$loaded")" = "$(readlink -f "$lib")" ] ||
  fail "search_agent loads ${loaded:-no libOrvikAgentAPI.so.1}, not $lib"

echo "--- the README's example, built with pkg-config's flags alone"
flags=$(env -u PKG_CONFIG_PATH pkg-config --cflags --libs OrvikAgentAPI)
echo "pkg-config --cflags --libs OrvikAgentAPI: $flags"
mkdir "$work/app" "$work/run"
awk '
  index($0, "<!-- /embed-example -->") == 1 { inside = 0 }
  inside && !/^```/ { print }
  index($0, "<!-- embed-example") == 1 { inside = 1 }' "$top/README.md" >"$work/app/app.c"
test -s "$work/app/app.c" || fail "no example in README.md"
# shellcheck disable=SC2086  # the flags are words
cc -o "$work/app/app" "$work/app/app.c" $flags
no_rpath "$work/app/app"

echo "--- against the installed search_server on 127.0.0.1"
start_search_server /usr/bin/search_server
(cd "$work/run" && env -u LD_LIBRARY_PATH "$work/app/app" beijing "$port") >"$work/app.out"
hits "README example: app beijing $port" "$work/app.out"
(cd "$work" && env -u LD_LIBRARY_PATH /usr/bin/search_agent beijing) >"$work/agent.out"
hits "search_agent beijing" "$work/agent.out"

echo "--- the Python module with /usr/bin/python3"
(cd "$work/run" && env -u ORVIK_LIBRARY -u PYTHONPATH -u LD_LIBRARY_PATH /usr/bin/python3 -c 'import orvik')
(cd "$work/run" && env -u ORVIK_LIBRARY -u PYTHONPATH -u LD_LIBRARY_PATH /usr/bin/python3 - "$port" "$lib" <<'PY'
import os
import sys
import orvik
port, lib = int(sys.argv[1]), sys.argv[2]
assert orvik.__file__.startswith("/usr/lib/python3/dist-packages/orvik/"), orvik.__file__
print(orvik.query("127.0.0.1", port, "<index><no>1</no><cmd>great wall</cmd></index>", timeout=10))
with open("/proc/self/maps") as maps:
    loaded = {os.path.realpath(line.split()[-1]) for line in maps if "libOrvikAgentAPI" in line}
assert loaded == {os.path.realpath(lib)}, loaded
PY
) >"$work/python.out"
hits "python3: orvik.query(great wall)" "$work/python.out"
stop_search_server

purge_packages
echo "--- nothing of the packages is left"
for name in "${names[@]}"; do
  ! dpkg -s "$name" >/dev/null 2>&1 || fail "$name is still known to dpkg after the purge"
  ! compgen -G "/var/lib/dpkg/info/$name.*" >/dev/null &&
    ! compgen -G "/var/lib/dpkg/info/$name:*" >/dev/null || fail "dpkg still keeps files of $name"
done
left=$(while read -r path; do
  [ -n "$path" ] || continue
  if [ -L "$path" ] || [ -f "$path" ]; then echo "$path"; fi
  if [ -d "$path" ] && ! grep -qxF "$path" <<<"$existed"; then echo "$path/"; fi
done <<<"$shipped")
[ -z "$left" ] || fail "left after the purge:
$left"
echo "--- packages checks passed"
