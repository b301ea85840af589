#!/usr/bin/env bash
# Builds the user-space tree (picker, virtual board, host harness and their
# tests) in a Debian root and runs its tests there: an armel root, the first
# Pi's architecture, or an amd64 root of another release than the host's.
#
#   test-tree.sh [--release NAME] [--arch ARCH] [--deps SET[,SET]...]
#                [--warning-as-error ON|OFF] BUILD_DIR [CTEST_ARG...]
#
# NAME is the root's Debian release, bookworm (the default) or trixie; ARCH
# armel (the default) or amd64; SET what the root installs, as root.sh
# takes it (default userspace). With ON a compiler warning stops the build,
# as in the outer build that CI configures so.
# BUILD_DIR holds the build, outside the root, so a rerun builds only
# what changed. Each skipped test is listed with its reason. Needs root;
# exits 77 (skipped) without it.
set -euo pipefail

here=$(cd "$(dirname "$0")" && pwd)
src=$(cd "$here/../.." && pwd)
usage() {
	echo "usage: test-tree.sh [--release NAME] [--arch ARCH] [--deps SET[,SET]...]" \
		"[--warning-as-error ON|OFF] BUILD_DIR [CTEST_ARG...]" >&2
	exit 2
}
root_options=()
warning_as_error=OFF
while [ $# -gt 0 ]; do
	case $1 in
	--release | --arch | --deps)
		[ $# -ge 2 ] || usage
		root_options+=("$1" "$2")
		shift 2
		;;
	--warning-as-error)
		[ $# -ge 2 ] || usage
		warning_as_error=$2
		shift 2
		;;
	*) break ;;
	esac
done
[ $# -ge 1 ] || usage

if [ "${1:-}" != --in-root ]; then
	if [ "$(id -u)" -ne 0 ]; then
		echo "SKIP: making and entering a Debian root needs root"
		exit 77
	fi
	mkdir -p "$1"
	build=$(cd "$1" && pwd)
	shift
	status=0
	"$here/root.sh" "${root_options[@]}" run --bind "$build" -- \
		"$here/test-tree.sh" --in-root "$build" "$warning_as_error" "$@" || status=$?
	if [ "$status" -eq 75 ]; then
		echo "SKIP: the Debian archive here cannot serve this root (see root.sh's line above)"
		exit 77
	fi
	exit "$status"
fi

build=$2
warning_as_error=$3
shift 3
. /etc/os-release
echo "root: $(uname -m) userland, $(dpkg --print-architecture) packages, $PRETTY_NAME," \
	"$(c++ --version | head -n 1)"
# The host's optimisation without its debug info, which costs emulated
# compilers a third of their time.
cmake -S "$src" -B "$build" -DTESSIVO_USERSPACE_ONLY=ON -DCMAKE_BUILD_TYPE=RelWithDebInfo \
	-DCMAKE_COMPILE_WARNING_AS_ERROR="$warning_as_error" \
	-DCMAKE_C_FLAGS_RELWITHDEBINFO="-O2 -DNDEBUG" -DCMAKE_CXX_FLAGS_RELWITHDEBINFO="-O2 -DNDEBUG" \
	>/dev/null
cmake --build "$build" -j "$(nproc)"
status=0
ctest --test-dir "$build" --output-on-failure -j "$(nproc)" \
	--output-junit "$build/root-tests.xml" "$@" || status=$?

# A skipped test's reason: GoogleTest's line after "Skipped", a script's
# "SKIP: ..." line; tests with the same reason are listed together.
awk '
function text(s) {
	gsub(/&lt;/, "<", s); gsub(/&gt;/, ">", s); gsub(/&quot;/, "\"", s)
	gsub(/&apos;/, "\047", s); gsub(/&amp;/, "\\&", s)
	return s
}
/<testcase / { name = $0; sub(/.*name="/, "", name); sub(/".*/, "", name); skip = 0; why = "" }
/<skipped / { skip = 1 }
{ line = $0; sub(/^[ \t]*<system-out>/, "", line) }
skip && why == "" && (line ~ /^SKIP/ || prev ~ /: Skipped$/) { why = text(line) }
{ prev = line }
/<\/testcase>/ && skip {
	if (why == "") why = "(no reason printed)"
	if (!(why in n)) order[++reasons] = why
	n[why]++
	names[why] = names[why] (n[why] > 1 ? ", " : "") text(name)
}
END {
	for (i = 1; i <= reasons; i++)
		printf "skipped, %d test(s): %s\n    %s\n", n[order[i]], order[i], names[order[i]]
}' "$build/root-tests.xml"
exit "$status"
