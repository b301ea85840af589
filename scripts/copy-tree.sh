#!/usr/bin/env bash
# Copies the tree as git sees it (tracked files and those git would add, so
# no build dirs and no Kbuild output) into DEST, for builds that must leave
# the tree itself clean.
#   scripts/copy-tree.sh DEST
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
dest=${1:?usage: copy-tree.sh DEST}
mkdir -p "$dest"
(cd "$top" && git ls-files -z --cached --others --exclude-standard) |
	tar -C "$top" --null --ignore-failed-read -T - -cf - 2>/dev/null | tar -C "$dest" -xf -
