#!/usr/bin/env bash
# Copies the tree as git sees it (tracked files and those git would add, so
# no build dirs and no Kbuild output) into DEST, for builds that must leave
# the tree itself clean. A tree without git (unpacked from an archive, or
# where git is not installed) is copied less what .gitignore names.
#   scripts/copy-tree.sh DEST
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
dest=${1:?usage: copy-tree.sh DEST}
mkdir -p "$dest"
if command -v git >/dev/null && git -C "$top" rev-parse --is-inside-work-tree >/dev/null 2>&1; then
	(cd "$top" && git ls-files -z --cached --others --exclude-standard) |
		tar -C "$top" --null --ignore-failed-read -T - -cf - 2>/dev/null | tar -C "$dest" -xf -
	exit
fi
# .gitignore's patterns as tar's: "/x/" is x at the top, "x" x anywhere
excludes=(--exclude=.git)
while read -r p; do
	case $p in "" | "#"*) continue ;; esac
	p=${p%/}
	case $p in
	/*) excludes+=("--exclude=./${p#/}") ;;
	*) excludes+=("--exclude=$p") ;;
	esac
done <"$top/.gitignore"
tar -C "$top" "${excludes[@]}" -cf - . | tar -C "$dest" -xf -
