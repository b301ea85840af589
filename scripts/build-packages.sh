#!/usr/bin/env bash
# Builds the Debian packages, source and binary, from a copy of the tree, so
# that the tree itself stays clean, and leaves them (.dsc, .deb, .changes)
# in OUTDIR (default build/packages).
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
# release debian/changelog names (0.1.1) and +git with the commit's time
# (UTC) and hash, and .m when the tree has changes git has not committed,
# the time then being the newest file's. A tree without git gets that
# file's time and .nogit. Going back to an earlier commit, or dropping the
# changes, is a downgrade. No Debian revision: the source package is
# native; and short enough for lintian's 80 characters of a file name.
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
# Sets version, and what and when (seconds) for the changelog's entry.
tree_version() {
	local release hash newest_change
	# the first line's, without dpkg-dev, which the build installs later
	release=$(sed -n '1s/^[^ ]* (\([^)]*\)).*/\1/p' "$top/debian/changelog")
	[ -n "$release" ] || { echo "build-packages.sh: no version in debian/changelog" >&2; exit 1; }
	if git_tree; then
		when=$(git -C "$top" log -1 --format=%ct)
		hash=$(git -C "$top" log -1 --format=%H | cut -c1-7)
		what="commit $hash of $(utc "$when" '+%F %T') UTC"
		if [ -n "$(git -C "$top" status --porcelain --untracked-files=all)" ]; then
			newest_change=$(newest)
			[ "$newest_change" -le "$when" ] || when=$newest_change
			version=$release+git$(utc "$when").g$hash.m
			what+=",
    with changes not committed, the newest of $(utc "$when" '+%F %T') UTC"
		else
			version=$release+git$(utc "$when").g$hash
		fi
	else
		when=$(newest)
		version=$release+git$(utc "$when").nogit
		what="a tree without git, its newest file of $(utc "$when" '+%F %T') UTC"
	fi
}

tree_version
if [ $action = version ]; then
	echo "$version"
	exit
fi

if [ $action = build ]; then
	if [ ${#profiles[@]} -eq 2 ]; then
		"$top/scripts/deps.sh" headless
	else
		"$top/scripts/deps.sh" package
	fi
fi

src=$out/src
rm -rf "$src"
"$top/scripts/copy-tree.sh" "$src"
# The copy's changelog gets an entry of the build's version, dated at the
# commit or its newest change (a build of the same tree is the same).
changelog=$src/debian/changelog
{
	printf 'tessivo (%s) unstable; urgency=medium\n\n' "$version"
	printf '  * Built from %s.\n\n' "$what"
	printf ' -- %s  %s\n\n' "$(awk '/^ -- / { sub(/^ -- /, ""); sub(/  .*/, ""); print; exit }' "$changelog")" "$(utc "$when" -R)"
	cat "$changelog"
} >"$changelog.new"
mv "$changelog.new" "$changelog"
[ $action = build ] || exit 0

rm -f "$out"/*.deb "$out"/*.buildinfo "$out"/*.changes "$out"/*.dsc "$out"/*.tar.*
echo "Building the packages $version in $src"
(
	IFS=,
	cd "$src" && dpkg-buildpackage -uc -us ${profiles:+-P"${profiles[*]}"} -j"$(nproc)"
) >"$out/build.log" 2>&1 || {
	tail -n 40 "$out/build.log" >&2
	echo "build-packages.sh: the build failed; the whole log is $out/build.log" >&2
	exit 1
}
ls "$out"/*.deb
