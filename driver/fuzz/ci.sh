#!/usr/bin/env bash
# The fuzzer's CI form: a fixed seed over the committed corpus, new inputs
# kept in a scratch folder, and at least MIN operations.
#   ci.sh FUZZER CORPUS SCRATCH MIN [libFuzzer options...]
# By hand, a longer run with a time budget:
#   FUZZER -max_len=1024 -max_total_time=600 SCRATCH CORPUS
# or the same through here: ci.sh ... MIN -max_total_time=600
# Fails too unless some load failed at each LED's registration.  Ends with
# the run's summary line for the reliability figures (driver/tests/figure.h
# has its form).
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
line=$(echo "$out" | grep '^tessivo_fuzz: [0-9]' | tail -1)
leds=$(echo "$out" | grep '^tessivo_fuzz: LED registration failed' | tail -1)
echo "$leds"
echo "$line in $(($(date +%s) - start)) s"
ops=$(echo "$line" | sed -n 's/.* \([0-9]*\) operations$/\1/p')
inputs=$(echo "$line" | sed -n 's/^tessivo_fuzz: \([0-9]*\) inputs.*/\1/p')
[ -n "$ops" ] && [ "$ops" -ge "$min" ] || {
	echo "FAIL: ${ops:-no} operations, fewer than $min"
	figure no
	exit 1
}
# the load's failure table reaches every LED, not one of them only
for colour in red green blue; do
	n=$(echo "$leds" | sed -n "s/.* $colour \([0-9]*\).*/\1/p")
	[ "${n:-0}" -gt 0 ] || {
		echo "FAIL: no load failed at the $colour LED's registration"
		figure no
		exit 1
	}
done
figure yes
