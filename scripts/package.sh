#!/usr/bin/env bash
# Builds the Debian packages into build/packages/ and checks them with
# lintian (which must report no errors):
#   liborvikagentapi1       the shared library
#   liborvikagentapi-dev    headers, link, pkg-config file, CMake package
#   orvik-search-agent      /usr/bin/search_agent
#   orvik-search-server     /usr/bin/search_server
#   python3-orvik           the Python module, for Debian's python3
# and the Python wheel that carries the library (scripts/wheel.sh):
#   orvik-<version>-py3-none-<platform>.whl
#
#   scripts/package.sh
#
# The packaging is debian/ (debhelper). It runs in a copy of the source tree
# under build/packages/ (dpkg writes its results beside the tree it builds),
# so the checkout itself is left as it was.
# Needs Debian's packaging tools: scripts/install-deps.sh packages.
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
out=$top/build/packages
JOBS=${JOBS:-$(nproc)}

# The packages' version is the CMake project version.
version=$(sed -n 's/^project(Orvik VERSION \([0-9.]*\).*/\1/p' "$top/CMakeLists.txt")
changelog_version=$(dpkg-parsechangelog -l "$top/debian/changelog" -S Version)
if [ "$version" != "$changelog_version" ]; then
  echo "debian/changelog is at $changelog_version, the project at $version:" \
       "add a changelog entry (dch -v $version)" >&2
  exit 1
fi

rm -rf "$out"
src=$out/src/orvik-$version
mkdir -p "$src"
# The files of the checkout: in a git checkout those git tracks or would
# track (no ignored build products or logs), else all but build/.
if git -C "$top" rev-parse --is-inside-work-tree >/dev/null 2>&1; then
  (cd "$top" && git ls-files -z --cached --others --exclude-standard |
    tar --null -T - --ignore-failed-read -cf - 2>/dev/null) | tar -C "$src" -xf -
else
  tar -C "$top" --exclude=./build -cf - . | tar -C "$src" -xf -
fi

echo "--- dpkg-buildpackage"
(cd "$src" && DEB_BUILD_OPTIONS="parallel=$JOBS" \
  dpkg-buildpackage -b -us -uc >"$out/build.log" 2>&1) ||
  { tail -n 40 "$out/build.log" >&2; echo "package build failed: see $out/build.log" >&2; exit 1; }

echo "--- lintian"
# Errors fail the build; warnings are printed.
lintian --allow-root --fail-on error "$out"/src/*.changes
mv "$out"/src/*.deb "$out"/

echo "--- packages in $out"
for deb in "$out"/*.deb; do
  echo "$(basename "$deb"): $(dpkg-deb -f "$deb" Depends)"
done

echo "--- the Python wheel that carries the library"
JOBS=$JOBS "$top/scripts/wheel.sh" "$out"
