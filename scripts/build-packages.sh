#!/usr/bin/env bash
# Builds the Debian packages from a copy of the tree, so that the tree itself
# stays clean, and leaves the .deb files in OUTDIR (default build/packages).
#   scripts/build-packages.sh [--no-gui] [--no-board] [OUTDIR]
#   --no-gui     without tessivo-gui: no Qt (a Pi without a display)
#   --no-board   without tessivo-virtual-board (a Pi, which has the board)
#   --version    print the version the packages of the tree as it is get
#   --copy-only  only copy the tree, with that version, to OUTDIR/src, for
#                a build elsewhere (dpkg-buildpackage there)
# Installs what the build needs first: scripts/deps.sh package, or headless
# with both options.
#
# Every build of a changed tree gets a version above the last one's: the
# module's (0.1, debian/changelog's) with a revision of the commit's time
# (UTC) and hash, and .mN when the tree has changes git has not committed,
# N being how many seconds after the commit the newest file changed. A tree
# without git gets that file's time and .nogit. Going back to an earlier
# commit, or dropping the changes, is a downgrade.
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
usage="usage: build-packages.sh [--no-gui] [--no-board] [--version | --copy-only] [OUTDIR]"
profiles=()
action=build
out=
for a in "$@"; do
	case $a in
	--no-gui) profiles+=(pkg.tessivo.nogui) ;;
	--no-board) profiles+=(pkg.tessivo.noboard) ;;
	--version) action=version ;;
	--copy-only) action=copy ;;
	-*) echo "$usage" >&2; exit 2 ;;
	*) [ -z "$out" ] || { echo "$usage" >&2; exit 2; }; out=$a ;;
	esac
done
out=$(realpath -m "${out:-$top/build/packages}")

git_tree() { "$top/scripts/copy-tree.sh" --git; }
# The newest time in what copy-tree.sh copies (for a file git still has but
# the tree has not, its directory's), in seconds.
newest() {
	{
		"$top/scripts/copy-tree.sh" --list
		if git_tree; then
			git -C "$top" ls-files -z --deleted | xargs -0 -r -n 1 dirname | tr '\n' '\0'
		fi
	} | (cd "$top" && xargs -0 -r stat -c %Y -- 2>/dev/null || true) | sort -n | tail -n 1
}
utc() { TZ=UTC0 date -d "@$1" "${2:-+%Y%m%d%H%M%S}"; }
# Sets version, and when (seconds) and what for the changelog's entry.
tree_version() {
	local upstream hash after
	upstream=$(dpkg-parsechangelog -l "$top/debian/changelog" -S Version)
	upstream=${upstream%-*}
	if git_tree; then
		when=$(git -C "$top" log -1 --format=%ct)
		hash=$(git -C "$top" log -1 --format=%H | cut -c1-7)
		version=$upstream-$(utc "$when").g$hash
		what="commit $hash of $(utc "$when" '+%F %T') UTC"
		if [ -n "$(git -C "$top" status --porcelain --untracked-files=all)" ]; then
			after=$(($(newest) - when))
			version+=.m$((after > 0 ? after : 0))
			what+=",
    with changes not committed"
		fi
	else
		when=$(newest)
		version=$upstream-$(utc "$when").nogit
		what="a tree without git, its newest file of $(utc "$when" '+%F %T') UTC"
	fi
}

tree_version
if [ $action = version ]; then
	echo "$version"
	exit
fi

src=$out/src
rm -rf "$src"
"$top/scripts/copy-tree.sh" "$src"
# The copy's changelog gets an entry of the build's version, dated at the
# commit (a build of the same commit is the same).
changelog=$src/debian/changelog
{
	printf 'tessivo (%s) unstable; urgency=medium\n\n' "$version"
	printf '  * Built from %s.\n\n' "$what"
	printf ' -- %s  %s\n\n' "$(dpkg-parsechangelog -l "$changelog" -S Maintainer)" "$(utc "$when" -R)"
	cat "$changelog"
} >"$changelog.new"
mv "$changelog.new" "$changelog"
[ $action = build ] || exit 0

if [ ${#profiles[@]} -eq 2 ]; then
	"$top/scripts/deps.sh" headless
else
	"$top/scripts/deps.sh" package
fi
rm -f "$out"/*.deb "$out"/*.buildinfo "$out"/*.changes
echo "Building the packages $version in $src"
(
	IFS=,
	cd "$src" && dpkg-buildpackage -b -uc -us ${profiles:+-P"${profiles[*]}"} -j"$(nproc)"
) >"$out/build.log" 2>&1 || {
	tail -n 40 "$out/build.log" >&2
	echo "build-packages.sh: the build failed; the whole log is $out/build.log" >&2
	exit 1
}
ls "$out"/*.deb
