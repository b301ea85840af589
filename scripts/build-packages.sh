#!/usr/bin/env bash
# Builds the Debian packages from a copy of the tree, so that the tree itself
# stays clean, and leaves the .deb files in OUTDIR (default build/packages).
#   scripts/build-packages.sh [OUTDIR]
# Installs what the build needs first (scripts/deps.sh package).
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
out=$(realpath -m "${1:-$top/build/packages}")

"$top/scripts/deps.sh" package

src=$out/src
rm -rf "$src"
"$top/scripts/copy-tree.sh" "$src"
rm -f "$out"/*.deb "$out"/*.buildinfo "$out"/*.changes
echo "Building the packages in $src"
(cd "$src" && dpkg-buildpackage -b -uc -us -j"$(nproc)" >"$out/build.log" 2>&1) || {
	tail -n 40 "$out/build.log" >&2
	echo "build-packages.sh: the build failed; the whole log is $out/build.log" >&2
	exit 1
}
ls "$out"/*.deb
