#!/usr/bin/env bash
# Format the C++ of the tree with the root .clang-format, or check it (--check).
# C (the driver, the stand-in's C side, the guest program) keeps the kernel's
# hand layout, which checkpatch judges; a header counts as C when a .c file
# includes it, an include/ tree holds it, or it opens with an SPDX comment.
set -euo pipefail
cd "$(dirname "$0")/.."

mode=-i
case ${1:-} in
--check) mode="--dry-run --Werror" ;;
"") ;;
*) echo "usage: format.sh [--check]" >&2; exit 2 ;;
esac

c_headers=$(git ls-files '*.c' | xargs sed -n 's/^#include "\(.*\)"/\1/p' |
	xargs -r -n1 basename | sort -u)
files=()
while IFS= read -r f; do
	case $f in
	*.h)
		case /$f in */include/*) continue ;; esac
		grep -qx "$(basename "$f")" <<<"$c_headers" && continue
		# a C header opens with the kernel's SPDX comment
		head -n 1 "$f" | grep -q '^/\* SPDX-License-Identifier' && continue
		;;
	esac
	files+=("$f")
done < <(git ls-files '*.cpp' '*.h')
# shellcheck disable=SC2086
clang-format --style=file:.clang-format $mode "${files[@]}"
