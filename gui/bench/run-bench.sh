#!/usr/bin/env bash
# The picker's figures in one run: start-up to first paint and resident
# memory against a bare Qt 6 window and the wake-ups while idle (offscreen,
# and on Xvfb when it is installed), and the cost of a CPU-mode tick and of
# a colour write.
#   gui/bench/run-bench.sh [BUILD_DIR] [RUNS]     default: build-gui, 21
set -euo pipefail
root=$(cd "$(dirname "$0")/../.." && pwd)
build=${1:-$root/build-gui}
runs=${2:-21}

cmake -S "$root" -B "$build" -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build "$build" -j "$(nproc)" --target tessivo_gui_bench tessivo_gui_bench_window tessivo_gui_bench_bare tessivo_gui >/dev/null

platforms=(offscreen)
xvfb=
tmp=$(mktemp -d)
trap '[ -n "$xvfb" ] && kill "$xvfb" 2>/dev/null; rm -rf "$tmp"' EXIT
if command -v Xvfb >/dev/null; then
	Xvfb -displayfd 3 -screen 0 1024x768x24 -nolisten tcp -noreset 3>"$tmp/display" >/dev/null 2>&1 &
	xvfb=$!
	for _ in $(seq 200); do
		[ -s "$tmp/display" ] && break
		sleep 0.05
	done
	if [ -s "$tmp/display" ]; then
		export DISPLAY=:$(head -1 "$tmp/display")
		platforms+=(xcb)
	fi
fi

"$build/gui/bench/tessivo_gui_bench" "$runs" "${platforms[@]}" 2> >(grep -v -e XDG_RUNTIME_DIR -e propagateSizeHints >&2)
