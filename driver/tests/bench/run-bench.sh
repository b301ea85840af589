#!/usr/bin/env bash
# Cost of one PWM step, one 4-byte write and one brightness_set in the host
# build of the module:
#   driver/tests/bench/run-bench.sh            (BUILD_DIR=... to reuse a build)
# Instructions per call under callgrind, two ways: the whole call (one timer
# expiry through the stand-in's tick, one write on the open file, or one
# brightness_set as a trigger makes it) as the run of N calls minus the run of
# 0; and the module function alone (led_perform_step, led_write or
# led_brightness_set, with the stand-in calls it makes) by collecting only
# inside it; then brightness_set's share of the step.  Then ns per call from
# Google Benchmark, beside the stand-in's empty tick, with the same share.
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
repo=$(cd "$here/../../.." && pwd)
build=${BUILD_DIR:-$repo/build-bench}
n=${N:-20000}

if [ ! -f "$build/CMakeCache.txt" ]; then
	cmake -S "$repo" -B "$build" -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
fi
cmake --build "$build" --target tessivo_bench -j "$(nproc)" >/dev/null
bench=$(find "$build" -name tessivo_bench -type f -perm -u+x | head -n 1)

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

total() { # callgrind output file -> total instructions
	awk '/^(summary|totals):/ { print $2; exit }' "$1"
}
run() { # what count [valgrind option] -> total instructions
	local out=$work/cg.out
	valgrind --tool=callgrind --callgrind-out-file="$out" ${3:+"$3"} \
		"$bench" --calls "$1" "$2" >/dev/null 2>&1
	total "$out"
}

printf '%-10s %14s %14s\n' "per call" "whole call" "module fn"
declare -A inside
for what in step:led_perform_step write:led_write brightness:led_brightness_set; do
	op=${what%%:*} fn=${what#*:}
	whole=$(( ($(run "$op" "$n") - $(run "$op" 0)) / n ))
	inside[$op]=$(( $(run "$op" "$n" --toggle-collect="$fn") / n ))
	printf '%-10s %11s Ir %11s Ir\n' "$op" "$whole" "${inside[$op]}"
done
awk -v b="${inside[brightness]}" -v s="${inside[step]}" \
	'BEGIN { printf "brightness_set / PWM step (module fn): %d / %d Ir = %.3f\n", b, s, b / s }'
echo
"$bench" --benchmark_min_time=0.5 2>/dev/null
