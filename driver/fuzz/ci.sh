#!/usr/bin/env bash
# The fuzzer's CI form: a fixed seed over the committed corpus, new inputs
# kept in a scratch folder, and at least MIN operations.
#   ci.sh FUZZER CORPUS SCRATCH MIN [libFuzzer options...]
# By hand, a longer run with a time budget:
#   FUZZER -max_len=1024 -max_total_time=600 SCRATCH CORPUS
# or the same through here: ci.sh ... MIN -max_total_time=600
# Ends with the run's summary line for the reliability figures
# (driver/tests/figure.h has its form).
set -euo pipefail
fuzzer=$1 corpus=$2 scratch=$3 min=$4
shift 4
rm -rf "$scratch"
mkdir -p "$scratch"
start=$(date +%s)
figure() {
	echo "figure: name=fuzz ops=${ops:-0} held=$1 seconds=$(($(date +%s) - start))" \
		"inputs=${inputs:-0} corpus=$(find "$corpus" -type f | wc -l)"
}
out=$("$fuzzer" -seed=1 -max_len=1024 -len_control=0 "$@" "$scratch" "$corpus" 2>&1) || {
	echo "$out" | tail -40
	figure no
	exit 1
}
line=$(echo "$out" | grep '^tessivo_fuzz: ' | tail -1)
echo "$line in $(($(date +%s) - start)) s"
ops=$(echo "$line" | sed -n 's/.* \([0-9]*\) operations$/\1/p')
inputs=$(echo "$line" | sed -n 's/^tessivo_fuzz: \([0-9]*\) inputs.*/\1/p')
[ -n "$ops" ] && [ "$ops" -ge "$min" ] || {
	echo "FAIL: ${ops:-no} operations, fewer than $min"
	figure no
	exit 1
}
figure yes
