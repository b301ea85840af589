#!/usr/bin/env bash
# The reliability figures: builds the tree, runs each of its checks at
# volume one after another, and writes what ran, how many operations, what
# held and how long it took to docs/reliability.md.
#   reliability.sh [--quick] [--out FILE]
# By default each run's long form (about 10 minutes in all); --quick runs
# the CI-sized forms, as ctest runs them. Each run ends with a summary line
# (driver/tests/figure.h); its whole output stays in build/reliability/NAME.log.
# Exits 1 when a run fails or ends without its line; a run this machine
# cannot do (not built, no FUSE, no root) is listed as skipped.
set -euo pipefail
cd "$(dirname "$0")/.."

usage() {
	echo "usage: reliability.sh [--quick] [--out FILE]" >&2
	exit 2
}
quick= out=docs/reliability.md
while [ $# -gt 0 ]; do
	case $1 in
	--quick) quick=1 ;;
	--out) [ $# -ge 2 ] || usage; out=$2; shift ;;
	*) usage ;;
	esac
	shift
done

b=build logs=build/reliability
started=$(date +%s)
load=$(cut -d' ' -f1 /proc/loadavg)
commit=$(git rev-parse --short HEAD)
git diff --quiet HEAD 2>/dev/null || commit="$commit with uncommitted changes"

# The runs, in the order they run and appear: what each runs, and what
# must hold for it to pass.
names=(fuzz tsan monkey monkey-missing hammer soak checker)
declare -A title ctest long ran checks
title[fuzz]="Model-checked fuzzer"
ctest[fuzz]=driver.fuzz
long[fuzz]="driver/fuzz/ci.sh $b/driver/fuzz/tessivo_fuzz driver/fuzz/corpus $logs/fuzz-scratch 1000000 -max_total_time=120"
ran[fuzz]="libFuzzer over the module's host build, under ASan and UBSan, from a fixed \
seed over the committed corpus. Each input is a run of loads (failing at a chosen \
point), opens, closes, reads and writes of any count at any position, faulting user \
copies, interrupted waits, timer runs and unloads."
checks[fuzz]="every return value, position and read-back agrees with a model of the \
device written apart from the module; levels stay in 0..2; each timer run makes at \
most 3 stores and leaves the lines as the latched levels; after unload nothing is held \
and the lines are low; no sanitizer report; at least 10^6 operations."

title[tsan]="Threads under ThreadSanitizer"
ctest[tsan]=driver.tsan.threads
long[tsan]="TSAN_OPTIONS='halt_on_error=1 second_deadlock_stack=1' $b/driver/tests/tsan/tessivo_tsan_test --seconds 60"
ran[tsan]="8 writer and 8 reader threads on the device file of the module's host \
build, a quarter of their calls into faulting buffers, while a timer thread runs the \
PWM steps on the real clock; then one writer whose every write lands inside the \
engine's latch as it decides to rest; all of it built under ThreadSanitizer."
checks[tsan]="no race reported; every call returns what it must; after each timer \
run the lines match the latched levels, all in 0..2; the last write of all is some \
writer's last, and the next period shows it; no write made inside a latch is lost."

title[monkey]="GUI monkey"
ctest[monkey]=gui.monkey
long[monkey]="$b/gui/tests/tessivo_monkey --events 10000 $b/gui/tessivo_gui"
ran[monkey]="The shipped picker under Xvfb with a fixture device file, worked by \
random X events from the seed given: clicks in and between the cells, Demo Mode, \
radios and speeds, drags, resizes, key presses but not Escape; then Escape."
checks[monkey]="it never crashes; every write is one valid code and a line feed; no \
error box appears; Escape ends it with status 0."

title[monkey-missing]="GUI monkey, device file missing half of the time"
ctest[monkey-missing]=gui.monkey.missing
long[monkey-missing]="$b/gui/tests/tessivo_monkey --events 10000 --missing $b/gui/tessivo_gui"
ran[monkey-missing]="The monkey above, with the device file taken away about half \
of the time."
checks[monkey-missing]="error boxes appear while it is gone, never two at once; it \
never crashes; every write is one valid code and a line feed; Escape ends it with \
status 0."

title[hammer]="Hammered virtual board"
ctest[hammer]=board.virtual.BoardHammer.ManyClientsLeaveNoTrace
long[hammer]="TESSIVO_HAMMER_OPS=10000 $b/board/virtual/tests/tessivo_board_tests --gtest_filter='BoardHammer.*'"
ran[hammer]="16 writer and 4 reader processes on \`tessivo_board --mount PATH\`, a \
quarter of their calls on a fresh open; writes of 1 GiB; a \`kill -9\` in the middle \
of one. The seconds are the processes' run, and the write latencies theirs."
checks[hammer]="every call succeeds and every read-back is a valid code; the last \
write wins; the 1 GiB writes return; the serving process ends with the memory (within \
512 KiB), descriptors and threads it started with; after the kill the next start \
mends the mount and serves again."

title[soak]="Soak on the emulated board"
ctest[soak]=board.emulated.soak
long[soak]="board/emulated/run-board-test.sh freed --soak 300 --seed 7 --judge $b/board/emulated/board_trace_judge --work $logs/soak-work"
ran[soak]="The real module in Debian's rpi kernel under QEMU raspi0: 4 processes write \
random bytes at random lengths and positions, while the module is unloaded and loaded \
again every 1 to 5 s between their writes; then 10 s loaded showing 111 against 10 s \
unloaded. The seconds are guest time."
checks[soak]="every period shows, on each line, a level that a write which may have \
been the last on it left; each write alone on its lines shows at the next latch; no \
write that returned its full count is lost; every load and unload sets up and releases \
the lines; the PWM engine's share of the emulated CPU (a busy loop under -icount) is \
reported."

title[checker]="The module under the kernel's checkers"
ctest[checker]=board.emulated.freed-6.12-checker
long[checker]="board/emulated/run-board-test.sh freed --kernel 6.12-checker --race 60 --soak 120 --seed 7 --judge $b/board/emulated/board_trace_judge --work $logs/checker-work"
ran[checker]="Mainline 6.12 built with KASAN, KFENCE, UBSAN bounds, lockdep, \
atomic-sleep checks, timer debug objects, kmemleak, hung-task and soft-lockup \
detection, list debugging and fault injection (\`board/build-kernel.sh --checker\`), \
under QEMU raspi0 with the pin controller disabled: every board check; unloads and \
loads racing LED trigger and brightness writers and device-file writers hit by \
signals; each allocation of a load, an unload, a node write and a trigger write failed \
in turn; the soak. The seconds are the race's and the soak's guest time; the \
operations the fault injection steps."
checks[checker]="no checker reports anything (BUG, WARNING, KASAN, KFENCE, UBSAN, \
lockdep, atomic sleep, debug objects, hung task, soft lockup, list corruption, lock \
debugging switched off); every fault-injected load loads fully or is refused leaving \
nothing, every unload completes, the last load is clean; kmemleak lists nothing after \
the last unload; every functional board check passes (the timer's pace is not judged \
on this kernel)."

# field KEY LINE: a value of a summary line
field() {
	sed -n "s/.* $1=\([^ ]*\).*/\1/p" <<<"$2"
}

scripts/deps.sh test
cmake -S . -B $b -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
rm -rf $logs
mkdir -p $logs
cmake --build $b -j "$(nproc)" >$logs/build.log 2>&1 || {
	tail -30 $logs/build.log
	exit 1
}

declare -A result line command
failed=0
for name in "${names[@]}"; do
	log=$logs/$name.log
	if [ -n "$quick" ]; then
		command[$name]="ctest -R '^${ctest[$name]}\$'"
	else
		command[$name]=${long[$name]}
	fi
	echo "== $name: ${command[$name]}"
	status=0
	if [ -n "$quick" ]; then
		if ! ctest --test-dir $b -N -R "^${ctest[$name]}\$" | grep -q 'Total Tests: [1-9]'; then
			result[$name]="skipped: not built on this machine"
			continue
		fi
		ctest --test-dir $b -V -R "^${ctest[$name]}\$" >"$log" 2>&1 || status=$?
		# what ctest ran, as a path in the tree
		test_command=$(sed -n 's/^[0-9]*: Test command: //p' "$log" | head -1)
		test_command=${test_command//\"/}
		[ -z "$test_command" ] || command[$name]=${test_command//$PWD\//}
	else
		exe=$(grep -o "$b/[^ ]*" <<<"${command[$name]}" | head -1)
		if [ ! -x "$exe" ]; then
			result[$name]="skipped: not built on this machine"
			continue
		fi
		(eval "${command[$name]}") >"$log" 2>&1 </dev/null || status=$?
	fi
	line[$name]=$(grep -o "figure: name=$name .*" "$log" | tail -1 || true)
	skip=$(grep -o -m1 -E '(SKIP: |\[  SKIPPED \] |Skipped ).*' "$log" || true)
	if [ -z "${line[$name]}" ] && { [ "$status" -eq 77 ] || [ -n "$skip" ]; }; then
		result[$name]="skipped: ${skip:-exit status 77}"
	elif [ -z "${line[$name]}" ]; then
		result[$name]="**failed**: exit status $status, no summary line"
		failed=1
	elif [ "$(field held "${line[$name]}")" != yes ] || [ "$status" -ne 0 ]; then
		result[$name]="**failed**: held=$(field held "${line[$name]}"), exit status $status"
		failed=1
	else
		result[$name]=held
	fi
	echo "   ${result[$name]}${line[$name]:+: ${line[$name]}}"
done

# The figures of a summary line besides the common four, as "key value, ...".
others() {
	awk '{
		s = ""
		for (i = 2; i <= NF; i++) {
			split($i, kv, "=")
			if (kv[1] !~ /^(name|ops|held|seconds)$/)
				s = s (s == "" ? "" : ", ") kv[1] " " kv[2]
		}
		print s
	}' <<<"$1"
}

cpu=$(sed -n 's/^model name[[:space:]]*: //p' /proc/cpuinfo | head -1)
{
	echo "# Reliability figures"
	echo
	echo "Each of the tree's checks at volume, run one after another by"
	echo "\`scripts/reliability.sh\` (\`--quick\` for the CI-sized forms); each run's"
	echo "whole output is in \`build/reliability/\`."
	echo
	if [ -n "$quick" ]; then
		echo "- Form: CI-sized (\`scripts/reliability.sh --quick\`: the runs as ctest runs them)"
	else
		echo "- Form: long (\`scripts/reliability.sh\`)"
	fi
	echo "- Date: $(date -u '+%Y-%m-%d %H:%M UTC'), commit $commit"
	echo "- Machine: $(uname -m), $(nproc) CPUs (nproc)${cpu:+, $cpu}; load average $load at the start"
	echo "- Took: $(($(date +%s) - started)) s in all"
	echo
	echo "| Run | Operations | Held | Seconds | Other figures |"
	echo "|---|---:|---|---:|---|"
	for name in "${names[@]}"; do
		l=${line[$name]:-}
		echo "| ${title[$name]} | $(field ops "$l") | ${result[$name]} | $(field seconds "$l") | $(others "$l") |"
	done
	for name in "${names[@]}"; do
		echo
		echo "## ${title[$name]}"
		echo
		echo "    ${command[$name]}"
		echo
		echo "What ran: ${ran[$name]}"
		echo
		echo "What must hold: ${checks[$name]}"
		echo
		echo "Result: ${result[$name]}."
		if [ -n "${line[$name]:-}" ]; then
			echo
			echo "    ${line[$name]}"
		fi
	done
} >"$out.tmp"
mv "$out.tmp" "$out"
echo "wrote $out"
exit $failed
