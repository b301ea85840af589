#!/usr/bin/env bash
# The PWM engine's benchmark on the emulated Pi, side by side: the module
# and Linux's own pwm-gpio with leds-pwm on mainline 6.12 (HZ 100), and the
# module on Debian 12's 6.1 rpi kernel (HZ 250, which has no pwm-gpio).
# Prints one Markdown table, a column a run, then the virtual board's
# wake-ups; figures, not a test.
#
#   run-engine-bench.sh [--quick] [--runs LIST] [--driver FILE] [--work DIR]
#                       [--build DIR] [--report PATH]
#
#   --quick        short windows and few repetitions: proves the bench runs
#                  (ctest's smoke), its figures are rough
#   --runs LIST    which runs, comma-separated, of module-6.12, peer-6.12,
#                  module-6.1 (booted in parallel) and virtual, the virtual
#                  board's wake-ups (default all four)
#   --driver FILE  measure this tessivo.c instead of the tree's
#   --work DIR     keep the consoles and traces here (default
#                  ${TMPDIR:-/tmp}/tessivo-engine-bench)
#   --build DIR    the tree's build, for the virtual board's benchmark
#                  (default build/)
#   --report PATH  the table's maker, engine_report, already built (else it
#                  is built in the work directory)
#
# Each guest, under qemu-system-arm -M raspi0 -icount shift=1,sleep=off
# (guest time counts instructions, idle time costs nothing), counts the
# timer expiries, softirqs and interrupts at each colour, times a busy loop
# and the idle time with the engine on and off, then floods the loopback
# with UDP while the lines pulse, and writes colours at pseudo-random
# moments. The lines' waveform comes from QEMU's trace of the GPIO stores,
# read by the board test's trace parser.
set -euo pipefail

here=$(cd "$(dirname "$0")" && pwd)
emulated=$(cd "$here/.." && pwd)
repo=$(cd "$here/../../.." && pwd)

usage() {
	sed -n '8,23s/^# \{0,1\}//p' "$0"
}

quick=
runs=module-6.12,peer-6.12,module-6.1,virtual
driver=$repo/driver/tessivo.c
work=
build=$repo/build
report=
while [ $# -gt 0 ]; do
	case $1 in
	--quick) quick=1 ;;
	--runs) runs=${2:?--runs needs a list}; shift ;;
	--driver) driver=$(realpath "${2:?--driver needs a file}"); shift ;;
	--work) work=${2:?--work needs a directory}; shift ;;
	--build) build=$(realpath -m "${2:?--build needs a directory}"); shift ;;
	--report) report=$(realpath "${2:?--report needs a path}"); shift ;;
	-h | --help) usage; exit 0 ;;
	*) usage >&2; exit 2 ;;
	esac
	shift
done
IFS=, read -r -a wanted <<<"$runs"
run_list=()
virtual=
for r in "${wanted[@]}"; do
	case $r in
	module-6.12 | peer-6.12 | module-6.1) run_list+=("$r") ;;
	virtual) virtual=1 ;;
	*) usage >&2; exit 2 ;;
	esac
done
work=$(realpath -m "${work:-${TMPDIR:-/tmp}/tessivo-engine-bench}")
mkdir -p "$work"

# The peer's LEDs, and its period: the module's, two 10 ms steps.
peer_leds=(peer-red peer-green peer-blue)
peer_period_ns=20000000
if [ -n "$quick" ]; then
	guest_args=(--seconds 1 --pairs 2 --busy-ms 100 --idle-pairs 1 --reps 2 --flood-ms 500)
	board_seconds=1
else
	guest_args=()
	board_seconds=5
fi

say() { echo "== $*" >&2; }

need=(qemu-system-arm arm-linux-gnueabi-gcc fdtput dtc cpio make cmake g++ gzip)
for r in "${run_list[@]}"; do
	[ "${r#*-}" != 6.12 ] || need+=(flex bison bc)
done
. "$repo/board/need-tools.sh"
need_tools "${need[@]}"

# --- the host's half: the trace parser and the table --------------------------
if [ -z "$report" ]; then
	cmake -S "$emulated" -B "$work/report-build" -DCMAKE_BUILD_TYPE=Release >/dev/null
	cmake --build "$work/report-build" --target engine_report >/dev/null
	report=$work/report-build/bench/engine_report
fi

# --- the guest program, the same for every run ----------------------------------
arm-linux-gnueabi-gcc -static -O2 -Wall -Wextra -I "$here" -I "$emulated" -I "$repo/include" \
	-o "$work/engine_bench" "$here/guest/engine_bench.c"

# --- the kernels: what each run boots, and its module ------------------------------
. "$repo/board/roots/make-for.sh"
root=$("$repo/board/fetch-kernel.sh" rpi)
busybox=$root/bin/busybox
kernel_files() { # 6.1 | 6.12 -> kdir image stock_dtb, and the module built for it
	case $1 in
	6.1)
		local kver
		kver=$(cat "$root/.kver")
		kdir=$root/usr/src/linux-headers-$kver
		image=$root/boot/vmlinuz-$kver
		stock_dtb=$root/usr/lib/linux-image-$kver/bcm2835-rpi-zero.dtb
		make_for "$(cat "$root/.release")" "$work" "$root" ||
			{ echo "engine-bench: no root to build the module for $kver in" >&2; exit 1; }
		;;
	6.12)
		kdir=$("$repo/board/build-kernel.sh")
		image=$kdir/arch/arm/boot/zImage
		stock_dtb=$kdir/arch/arm/boot/dts/broadcom/bcm2835-rpi-zero.dtb
		make_cmd=(make)
		;;
	esac
}

prepare() { # run -> $work/RUN/{initrd.gz,board.dtb}, $work/RUN/boot (the image)
	local run=$1 subject=${1%-*} kernel=${1#*-} dir=$work/$1
	local ir=$dir/initramfs args
	kernel_files "$kernel"
	rm -rf "$dir"
	mkdir -p "$ir/bin" "$ir/proc" "$ir/sys" "$ir/dev" "$dir/mod"
	cp "$busybox" "$ir/bin/busybox"
	install -m 755 "$here/guest/init" "$ir/init"
	cp "$work/engine_bench" "$ir/"
	cp "$stock_dtb" "$dir/board.dtb"
	# QEMU lacks the watchdog node's second ("asb") block; the power driver
	# panics reading it, so keep only the pm block.
	fdtput -t x "$dir/board.dtb" /soc/watchdog@7e100000 reg 7e100000 114
	fdtput -t s "$dir/board.dtb" /soc/watchdog@7e100000 reg-names pm
	case $subject in
	module)
		cp "$driver" "$dir/mod/tessivo.c"
		cp "$repo/driver/Kbuild" "$dir/mod/"
		if ! "${make_cmd[@]}" -C "$kdir" M="$dir/mod" ARCH=arm CROSS_COMPILE=arm-linux-gnueabi- \
			modules >"$dir/mod/build.log" 2>&1; then
			cat "$dir/mod/build.log" >&2
			echo "engine-bench: the module did not build for $run" >&2
			exit 1
		fi
		cp "$dir/mod/tessivo.ko" "$ir/"
		args=(--subject module --module /tessivo.ko)
		;;
	peer)
		"$here/peer-dtb.sh" "$dir/board.dtb" "$dir/board.dtb" "$peer_period_ns" "${peer_leds[@]}"
		args=(--subject peer --leds "$(IFS=,; echo "${peer_leds[*]}")")
		;;
	esac
	printf '%s\n' "${args[@]}" "${guest_args[@]}" >"$ir/engine_bench.args"
	(cd "$ir" && find . | LC_ALL=C sort | cpio -o -H newc -R 0:0 --quiet | gzip -1 >"$dir/initrd.gz")
	ln -sf "$image" "$dir/boot"
}

rc=0
if [ ${#run_list[@]} -gt 0 ]; then
	for r in "${run_list[@]}"; do
		prepare "$r"
	done

	# --- the boots, in parallel: each is one host thread ----------------------------------
	start=$SECONDS
	pids=()
	for r in "${run_list[@]}"; do
		dir=$work/$r
		rm -f "$dir/trace.txt" "$dir/console.txt"
		timeout "${BENCH_TIMEOUT:-1800}" qemu-system-arm -M raspi0 \
			-kernel "$dir/boot" -dtb "$dir/board.dtb" -initrd "$dir/initrd.gz" \
			-append "console=ttyAMA0 iomem=relaxed loglevel=1 panic=-1" \
			-display none -monitor none -serial "file:$dir/console.txt" -no-reboot \
			-icount shift=1,sleep=off \
			-trace memory_region_ops_write -trace bcm2835_systmr_read -D "$dir/trace.txt" &
		pids+=($!)
	done
	say "booted ${run_list[*]}; consoles and traces in $work/RUN/"
	failed=0
	for p in "${pids[@]}"; do
		wait "$p" || failed=$((failed + 1))
	done
	say "guests ran $((SECONDS - start)) s, $failed of them ended badly"

	report_args=()
	for r in "${run_list[@]}"; do
		report_args+=(--run "$r" "$work/$r/console.txt" "$work/$r/trace.txt")
	done
	"$report" "${report_args[@]}" || rc=$?
	[ "$failed" -eq 0 ] || rc=1
fi

# --- the virtual board, which runs the same engine on the stand-in ---------------------
if [ -n "$virtual" ]; then
	if [ ! -f "$build/CMakeCache.txt" ]; then
		echo "engine-bench: no build in $build for the virtual board (--build DIR)" >&2
		exit 1
	fi
	cmake --build "$build" --target tessivo_board tessivo_board_bench >/dev/null
	echo
	"$build/board/virtual/bench/tessivo_board_bench" "$board_seconds" || rc=1
fi
exit "$rc"
