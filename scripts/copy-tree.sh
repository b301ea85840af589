#!/usr/bin/env bash
# Copies the tree as git sees it (tracked files and those git would add, so
# no build dirs and no Kbuild output) into DEST, for builds that must leave
# the tree itself clean. A tree without git (unpacked from an archive, or
# where git is not installed) is copied less what .gitignore names.
#   scripts/copy-tree.sh DEST
#   scripts/copy-tree.sh --list   the paths it copies, NUL-separated, from
#                                 the tree's top (without git, with the
#                                 directories)
#   scripts/copy-tree.sh --git    exit 0 when it goes by git
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
dest=${1:?usage: copy-tree.sh DEST | --list | --git}

# The tree is git's when it is a work tree's top: a copy in another tree's
# ignored build dir is not.
git_tree() {
	command -v git >/dev/null &&
		[ "$(git -C "$top" rev-parse --show-toplevel 2>/dev/null)" = "$(cd "$top" && pwd -P)" ]
}

list() {
	if git_tree; then
		(cd "$top" && git ls-files -z --cached --others --exclude-standard)
		return
	fi
	# .gitignore's patterns as tar's: "/x/" is x at the top, "x" x anywhere
	local p excludes=(--exclude=.git)
	while read -r p; do
		case $p in "" | "#"*) continue ;; esac
		p=${p%/}
		case $p in
		/*) excludes+=("--exclude=./${p#/}") ;;
		*) excludes+=("--exclude=$p") ;;
		esac
	done <"$top/.gitignore"
	tar -C "$top" "${excludes[@]}" -cf - . | tar -tf - | grep -vx '\./' | tr '\n' '\0'
}

case $dest in
--list) list; exit ;;
--git) git_tree; exit ;;
esac
mkdir -p "$dest"
# a tracked file deleted in the tree is not copied
list | tar -C "$top" --null --no-recursion --ignore-failed-read -T - -cf - 2>/dev/null |
	tar -C "$dest" -xf -
