#!/usr/bin/env bash
# The cost of one exec'd `tessivo set` as a ratio to an exec'd
# /usr/bin/printf, in an optimised build:
#   cli/bench/run-bench.sh [BUILD_DIR] [CALLS] [--device PATH]
# default: build-bench, 4000 calls of each, to a plain file
set -euo pipefail
root=$(cd "$(dirname "$0")/../.." && pwd)
build=${1:-$root/build-bench}
calls=${2:-4000}
shift $(($# < 2 ? $# : 2))

cmake -S "$root" -B "$build" -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build "$build" -j "$(nproc)" --target tessivo tessivo_cli_bench >/dev/null
"$build/cli/bench/tessivo_cli_bench" "$build/cli/tessivo" "$calls" "$@"
