#!/usr/bin/env bash
# The fuzzer's CI form: a fixed seed over the committed corpus, new inputs
# kept in a scratch folder, and at least MIN operations.
#   ci.sh FUZZER CORPUS SCRATCH MIN [libFuzzer options...]
# By hand, a longer run with a time budget:
#   FUZZER -max_len=1024 -max_total_time=600 SCRATCH CORPUS
set -euo pipefail
fuzzer=$1 corpus=$2 scratch=$3 min=$4
shift 4
rm -rf "$scratch"
mkdir -p "$scratch"
start=$(date +%s)
out=$("$fuzzer" -seed=1 -max_len=1024 -len_control=0 "$@" "$scratch" "$corpus" 2>&1) || {
	echo "$out" | tail -40
	exit 1
}
line=$(echo "$out" | grep '^tessivo_fuzz: ' | tail -1)
echo "$line in $(($(date +%s) - start)) s"
ops=$(echo "$line" | sed -n 's/.* \([0-9]*\) operations$/\1/p')
[ -n "$ops" ] && [ "$ops" -ge "$min" ] || {
	echo "FAIL: ${ops:-no} operations, fewer than $min"
	exit 1
}
