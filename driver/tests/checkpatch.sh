#!/usr/bin/env bash
# The kernel's own style check on the module: checkpatch.pl --strict from
# the 6.12 source (board/build-kernel.sh --source). Every finding fails,
# except those listed below, each with why it stays; an exception that no longer occurs
# fails too, so the list never outlives its reason.
#   checkpatch.sh [TREE]   (default: the source build-kernel.sh --source prints)
set -euo pipefail

here=$(cd "$(dirname "$0")" && pwd)
src=$(cd "$here/.." && pwd)
tree=${1:-$("$src/../board/build-kernel.sh" --source)}
file=tessivo.c

# TYPE | what the flagged source line matches (grep -E) | why it stays
exceptions=(
	"CAMELCASE|WriteWord\\(|the register helpers' names are fixed by the design"
	"CAMELCASE|ModifyWord\\(|the register helpers' names are fixed by the design"
	"CAMELCASE|ReadWord\\(|the register helpers' names are fixed by the design"
	"LINUX_VERSION_CODE|KERNEL_VERSION\\(6, 4, 0\\)|built out of tree for 6.1 and 6.12: class_create lost its owner argument in 6.4"
	"CONSTANT_COMPARISON|KERNEL_VERSION\\(6, 4, 0\\)|checkpatch takes the version for a variable; the guard keeps the usual order"
)

# --terse: one "FILE:LINE: LEVEL:TYPE: message" line per finding. Run
# outside any git tree: inside one checkpatch leaves a cache file behind.
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
cp "$src/$file" "$work/"
report=$(cd "$work" && "$tree/scripts/checkpatch.pl" --strict --no-tree --terse --show-types \
	--no-summary --file "$file") || true

fails=0
used=()
while IFS= read -r finding; do
	[ -n "$finding" ] || continue
	line=$(printf '%s\n' "$finding" | cut -d: -f2)
	type=$(printf '%s\n' "$finding" | sed -n 's/^[^:]*:[0-9]*: [A-Z]*:\([A-Z_]*\):.*/\1/p')
	text=$(sed -n "${line}p" "$src/$file")
	excused=
	for i in "${!exceptions[@]}"; do
		IFS='|' read -r etype pattern reason <<<"${exceptions[$i]}"
		if [ "$type" = "$etype" ] && printf '%s\n' "$text" | grep -Eq -- "$pattern"; then
			echo "excused $finding ($reason)"
			used[i]=1
			excused=1
			break
		fi
	done
	if [ -z "$excused" ]; then
		echo "FAIL $finding"
		echo "     $text"
		fails=$((fails + 1))
	fi
done <<<"$report"

for i in "${!exceptions[@]}"; do
	if [ -z "${used[i]:-}" ]; then
		echo "FAIL stale exception, checkpatch no longer reports it: ${exceptions[$i]}"
		fails=$((fails + 1))
	fi
done

if [ "$fails" -ne 0 ]; then
	echo "checkpatch: $fails finding(s) in driver/$file"
	exit 1
fi
echo "checkpatch --strict: driver/$file clean but for ${#exceptions[@]} listed exceptions"
