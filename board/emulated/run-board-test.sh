#!/usr/bin/env bash
# The board test: the real tessivo.ko, cross-built for a Pi Zero/1 kernel,
# loaded in that kernel booted by QEMU's raspi0 machine, with every GPIO
# register write recorded from outside the guest.
#
#   run-board-test.sh [freed|stock] [--kernel 6.1|6.12-rpi|6.12|6.12-checker] [--judge PATH]
#                     [--board zero|b-rev1|pi2] [--work DIR] [--driver FILE]
#                     [--module FILE] [--refused] [--soak SECONDS] [--race SECONDS]
#                     [--seed N] [--plant FAULT]
#
#   freed   pin controller disabled in a copy of the device tree, so the
#           module takes the GPIO range and drives the registers itself
#   stock   the device tree as the kernel ships it (plus the power fix
#           QEMU needs): pinctrl-bcm2835 holds the range, the module
#           borrows its lines
#   --kernel 6.1    Debian 12's armel "rpi" kernel (the default)
#   --kernel 6.12-rpi  Debian 13's; its Kbuild tools and compiler need
#                   Debian 13's glibc, so the module is built in a Debian
#                   13 root (board/roots/root.sh; needs root, skips without)
#   --kernel 6.12   mainline 6.12, built by board/build-kernel.sh
#   --kernel 6.12-checker  the same with the kernel's checkers (build-kernel.sh
#                   --checker): fault injection walks over load, unload and
#                   writes after the race, kmemleak's list at the end, and
#                   any checker's report fails the run
#   --board zero    a Pi Zero's device tree (the default)
#   --board b-rev1  a Model B revision 1's: the module is loaded with
#                   green_gpio=21, and green is expected on GPIO 21
#   --board pi2     the Zero's tree claiming a Pi 2 (its root compatible;
#                   the rpi kernel is ARMv6 and cannot boot QEMU's raspi2b):
#                   the load must be refused before any GPIO is touched
#   --driver FILE   test this tessivo.c instead of the tree's
#   --module FILE   boot this tessivo.ko (as DKMS built it from the package)
#                   instead of building one; the twin is built from the source
#   --refused       expect the load to be refused (-14, "Failed to request
#                   memory region") and nothing touched: what the stock tree
#                   did before the driver learnt the GPIO library
#   --soak SECONDS  after the checks, SECONDS of guest time of random writes
#                   from 4 processes with unloads and loads between them,
#                   then the PWM engine's CPU share (60 in CI; longer by hand)
#   --race SECONDS  SECONDS of guest time of unloads and loads racing writers
#                   of the LEDs' trigger and brightness files and of the node
#                   (default 2; 0 for none)
#   --seed N        the soak's and the race's random seed (default 1)
#   --plant FAULT   (6.12-checker) a positive control: the module built with
#                   a fault planted (board/emulated/planted), one of leak,
#                   use-after-free, bounds, atomic-sleep, lock-order,
#                   active-timer; passes when the judge fails the run on the
#                   report of the checker that finds it
#
# Prints one "ok"/"FAIL" line per check, exits non-zero on any failure.
# Downloads and the 6.12 build are cached; everything else is rebuilt in
# the work directory (default ${TMPDIR:-/tmp}/tessivo-board-KERNEL-VARIANT-BOARD),
# which keeps the console log and the trace for a look afterwards.
set -euo pipefail

here=$(cd "$(dirname "$0")" && pwd)
repo=$(cd "$here/../.." && pwd)

usage() {
	sed -n '6,50s/^# \{0,1\}//p' "$0"
}

variant=freed
kernel=6.1
board=zero
judge=
work=
driver=$repo/driver/tessivo.c
module=
refused=
soak=0
race=2
seed=1
plant=
while [ $# -gt 0 ]; do
	case $1 in
	freed | stock) variant=$1 ;;
	--kernel) kernel=${2:?--kernel needs 6.1, 6.12-rpi, 6.12 or 6.12-checker}; shift ;;
	--board) board=${2:?--board needs zero, b-rev1 or pi2}; shift ;;
	--judge) judge=$(realpath "${2:?--judge needs a path}"); shift ;;
	--work) work=${2:?--work needs a directory}; shift ;;
	--driver) driver=$(realpath "${2:?--driver needs a file}"); shift ;;
	--module) module=$(realpath "${2:?--module needs a file}"); shift ;;
	--refused) refused=1 ;;
	--soak) soak=${2:?--soak needs seconds}; shift ;;
	--race) race=${2:?--race needs seconds}; shift ;;
	--seed) seed=${2:?--seed needs a number}; shift ;;
	--plant) plant=${2:?--plant needs a fault}; shift ;;
	-h | --help) usage; exit 0 ;;
	*) usage >&2; exit 2 ;;
	esac
	shift
done
case $kernel in 6.1 | 6.12-rpi | 6.12 | 6.12-checker) ;; *) usage >&2; exit 2 ;; esac
case $board in zero | b-rev1 | pi2) ;; *) usage >&2; exit 2 ;; esac
# Each planted fault, and the start of the report that must fail the run.
case $plant in
"") ;;
leak) plant_report="unreferenced object" ;;
use-after-free) plant_report="BUG: KASAN: slab-use-after-free in plant" ;;
bounds) plant_report="UBSAN: array-index-out-of-bounds in" ;;
atomic-sleep) plant_report="BUG: sleeping function called from invalid context" ;;
lock-order) plant_report="WARNING: possible circular locking dependency detected" ;;
active-timer) plant_report="ODEBUG: init active" ;;
*) usage >&2; exit 2 ;;
esac
if [ -n "$plant" ] && [ "$kernel" != 6.12-checker ]; then
	echo "run-board-test: --plant needs --kernel 6.12-checker" >&2
	exit 2
fi
work=$(realpath -m "${work:-${TMPDIR:-/tmp}/tessivo-board-$kernel-$variant-$board}")

# What each variant boots and expects: device tree edits, who holds the
# GPIO range while the module is loaded, the line naming the module's way to
# the pins, how a second copy is turned away while the first holds them,
# and whether the GPIO library lists the lines as claimed by the module.
case $variant in
freed)
	dt_edits=(power free-range)
	owner=tessivo
	path_message="Tessivo: Driving GPIO registers at 0x20200000"
	twin_errno=14
	twin_message="Tessivo: Failed to request memory region"
	gpio_claim=no
	;;
stock)
	dt_edits=(power)
	owner="20200000.gpio gpio@7e200000"
	path_message="Tessivo: GPIO block held by pinctrl-bcm2835, driving GPIO {lines} through it"
	twin_errno=16
	twin_message="Tessivo: Failed to claim GPIO 17 of pinctrl-bcm2835 (-16)"
	gpio_claim=yes
	;;
esac
load=ok
refusal=(--refused-errno 14 --refused-message "Tessivo: Failed to request memory region"
	--refused-interval yes)
[ -z "$refused" ] || load=refused

# Which board's device tree, and what the module does on it: the wiring it
# is told, or its refusal, first of all, on a machine that is not a BCM2835.
dtb_name=bcm2835-rpi-zero.dtb
wiring=usual
case $board in
b-rev1)
	dtb_name=bcm2835-rpi-b.dtb
	wiring=b-rev1
	;;
pi2)
	dt_edits+=(pi2-compatible)
	load=refused
	refusal=(--refused-errno 19
		--refused-message "Tessivo: Not a BCM2835 (Raspberry Pi Zero or 1), refusing to load"
		--refused-interval no)
	;;
esac

say() { echo "== $*"; }
start=$SECONDS

# A clean machine gets its packages first.
need=(qemu-system-arm arm-linux-gnueabi-gcc fdtput cpio modinfo make cmake g++ gzip)
case $kernel in 6.12*) need+=(flex bison bc) ;; esac
[ "$kernel" != 6.12-rpi ] || need+=(debootstrap)
. "$repo/board/need-tools.sh"
need_tools "${need[@]}"

# A file of the unpacked packages, in / or, merged, in /usr.
unpacked() {
	local p
	for p in "$root/$1" "$root/usr/$1"; do
		[ ! -e "$p" ] || { echo "$p"; return; }
	done
	echo "run-board-test: no $1 in $root" >&2
	return 1
}

# Debian's rpi packages bring the kernel, its headers and busybox; the
# mainline kernel takes Debian 12's busybox. make builds the modules, in a
# root of the headers' release where this machine runs another.
. "$repo/board/roots/make-for.sh"
kbuild=(make)
case $kernel in
6.1 | 6.12-rpi)
	flavour=rpi
	[ "$kernel" = 6.1 ] || flavour=rpi-6.12
	root=$("$repo/board/fetch-kernel.sh" "$flavour")
	if [ "$(cat "$root/.release")" != "$(host_release)" ] && [ "$(id -u)" -ne 0 ]; then
		echo "SKIP: the $(cat "$root/.release") root that builds the module needs root"
		exit 77
	fi
	if ! make_for "$(cat "$root/.release")" "$work" "$root"; then
		echo "FAIL build: no $(cat "$root/.release") root to build the module in"
		exit 1
	fi
	kbuild=("${make_cmd[@]}")
	kver=$(cat "$root/.kver")
	kdir=$root/usr/src/linux-headers-$kver
	config=$(unpacked "boot/config-$kver")
	image=$(unpacked "boot/vmlinuz-$kver")
	stock_dtb=$(unpacked "lib/linux-image-$kver/$dtb_name")
	# what the kernel's own modules carry
	vermagic=$(cat "$root/.vermagic")
	origin="Debian $kver"
	;;
6.12 | 6.12-checker)
	root=$("$repo/board/fetch-kernel.sh" rpi)
	variant_opt=()
	[ "$kernel" = 6.12 ] || variant_opt=(--checker)
	kdir=$("$repo/board/build-kernel.sh" "${variant_opt[@]}")
	kver=$(cat "$kdir/include/config/kernel.release")
	config=$kdir/.config
	image=$kdir/arch/arm/boot/zImage
	stock_dtb=$kdir/arch/arm/boot/dts/broadcom/$dtb_name
	vermagic="$kver mod_unload ARMv6 p2v8 "
	origin="mainline $kver"
	;;
esac
# The checkers' reports reach the console as they happen (warnings and
# worse), for a run that ends in a crash has no kernel log to show.
checkers=no
loglevel=1
if [ "$kernel" = 6.12-checker ]; then
	checkers=yes
	loglevel=5
	origin="$origin with its checkers"
fi
busybox=$(unpacked bin/busybox)
hz=$(sed -n 's/^CONFIG_HZ=//p' "$config")
say "board test ($variant, $board${refused:+, load refused}): $origin, HZ=$hz, driver ${module:-$driver}, work dir $work"

rm -rf "$work/mod" "$work/twin" "$work/initramfs"
mkdir -p "$work/mod" "$work/twin" "$work/initramfs"
cd "$work"

# --- the module, and the same source under a second name -------------------
kmake=(ARCH=arm CROSS_COMPILE=arm-linux-gnueabi-)
cp "$driver" mod/tessivo.c
cp "$repo/driver/Kbuild" "$repo/driver/Makefile" mod/
if [ -n "$plant" ]; then
	# the same module, its source one object of two
	mv mod/tessivo.c mod/tessivo_main.c
	cp "$here/planted/planted.c" mod/
	fault=$(echo "$plant" | tr a-z- A-Z_)
	printf 'obj-m := tessivo.o\ntessivo-y := tessivo_main.o planted.o\nccflags-y := -DPLANT_%s\n' \
		"$fault" > mod/Kbuild
fi
cp "$driver" twin/tessivo.c
printf 'obj-m := tessivo_twin.o\ntessivo_twin-y := tessivo.o\n' > twin/Kbuild
built=(mod twin)
if [ -n "$module" ]; then
	cp "$module" mod/tessivo.ko
	built=(twin)
fi
for m in "${built[@]}"; do
	if ! "${kbuild[@]}" -C "$kdir" M="$work/$m" "${kmake[@]}" modules >"$m/build.log" 2>&1; then
		cat "$m/build.log"
		echo "FAIL build.$m: module build against $kver failed"
		exit 1
	fi
done

fails=0
. "$repo/board/host-check.sh"
field() { modinfo -F "$1" "$2" 2>&1; }
host_check modinfo.name "$(field name mod/tessivo.ko)" tessivo
host_check modinfo.version "$(field version mod/tessivo.ko)" 0.1
host_check modinfo.description "$(field description mod/tessivo.ko)" "Tessivo control driver"
host_check modinfo.license "$(field license mod/tessivo.ko)" "Dual BSD/GPL"
host_check modinfo.vermagic "$(field vermagic mod/tessivo.ko)" "$vermagic"
host_check modinfo.twin-name "$(field name twin/tessivo_twin.ko)" tessivo_twin

# --- the guest: check program, init, modules, busybox ------------------------
ir=$work/initramfs
arm-linux-gnueabi-gcc -static -O2 -Wall -Wextra -pthread -I "$here" -I "$repo/include" \
	-I "$repo/driver/tests" -o "$ir/board-check" \
	"$here"/guest/*.c "$repo/driver/tests/node_calls.c"
mkdir -p "$ir/bin" "$ir/proc" "$ir/sys" "$ir/dev"
cp "$busybox" "$ir/bin/busybox"
install -m 755 "$here/guest/init" "$ir/init"
cp mod/tessivo.ko twin/tessivo_twin.ko "$repo/driver/90-tessivo-trigger.rules" "$ir/"
args=(--load "$load" --hz "$hz" --module /tessivo.ko --twin /tessivo_twin.ko
	--owner "$owner" --path-message "$path_message"
	--twin-errno "$twin_errno" --twin-message "$twin_message" --gpio-claim "$gpio_claim"
	--soak "$soak" --race "$race" --seed "$seed" --checkers "$checkers" --wiring "$wiring" "${refusal[@]}"
	--trigger-rules /90-tessivo-trigger.rules)
printf '%s\n' "${args[@]}" > "$ir/board-check.args"
(cd "$ir" && find . | LC_ALL=C sort | cpio -o -H newc -R 0:0 --quiet | gzip -1 > "$work/initrd.gz")

# --- the device tree -----------------------------------------------------------
dtb=$work/board.dtb
cp "$stock_dtb" "$dtb"
for e in "${dt_edits[@]}"; do
	case $e in
	power)
		# QEMU lacks the watchdog node's second ("asb") block; the power
		# driver panics reading it, so keep only the pm block.
		fdtput -t x "$dtb" /soc/watchdog@7e100000 reg 7e100000 114
		fdtput -t s "$dtb" /soc/watchdog@7e100000 reg-names pm
		;;
	free-range)
		# No pin controller, so nobody holds 0x20200000; the UART then
		# must not wait for its pin configuration.
		fdtput -t s "$dtb" /soc/gpio@7e200000 status disabled
		fdtput -d "$dtb" /soc/serial@7e201000 pinctrl-0
		fdtput -d "$dtb" /soc/serial@7e201000 pinctrl-names
		;;
	pi2-compatible)
		fdtput -t s "$dtb" / compatible raspberrypi,2-model-b brcm,bcm2836
		fdtput -t s "$dtb" / model "Raspberry Pi 2 Model B"
		;;
	esac
done

# --- the judge -----------------------------------------------------------------------
if [ -z "$judge" ]; then
	cmake -S "$here" -B "$work/judge-build" -DCMAKE_BUILD_TYPE=Release >/dev/null
	cmake --build "$work/judge-build" --target board_trace_judge >/dev/null
	judge=$work/judge-build/board_trace_judge
fi
[ -x "$judge" ] || { echo "FAIL judge: $judge is not a program"; exit 1; }

# --- boot ------------------------------------------------------------------------------
# A fixed -icount makes the guest's clock a function of its instructions
# alone (2 ns each), so a busy host cannot make the timer late, and idle
# time is skipped (sleep=off). shift=auto drifted here: under the trace the
# same 46 us write grew to 127 ms of guest time within a minute. The trace
# records every register write in order and each read of the system
# timer's counter, which timestamps them. An oops panics, and the panic
# ends QEMU, rather than leaving a broken guest to run into the timeout.
say "booting (build took $((SECONDS - start)) s)"
boot=$SECONDS
rm -f trace.txt console.txt
qemu_rc=0
limit=$((240 + 4 * soak))
[ "$checkers" = no ] || limit=$((limit * 5))
timeout "${BOARD_TIMEOUT:-$limit}" qemu-system-arm -M raspi0 \
	-kernel "$image" -dtb "$dtb" -initrd initrd.gz \
	-append "console=ttyAMA0 iomem=relaxed loglevel=$loglevel oops=panic panic=-1" \
	-display none -monitor none -serial file:console.txt -no-reboot \
	-icount shift=1,sleep=off \
	-trace memory_region_ops_write -trace bcm2835_systmr_read -D trace.txt ||
	qemu_rc=$?
say "guest ran $((SECONDS - boot)) s (qemu exit $qemu_rc); console $work/console.txt, trace $work/trace.txt"
if [ "$qemu_rc" -ne 0 ]; then
	echo "FAIL boot: qemu exited with $qemu_rc$([ "$qemu_rc" -eq 124 ] && echo ' (timed out)')"
	fails=$((fails + 1))
fi

# After a soak the judge ends with its summary line, which must not say
# the run held when a check here (module info, the boot) failed.
judge_rc=0
"$judge" --trace trace.txt --console console.txt --load "$load" --hz "$hz" --soak "$soak" \
	--race "$race" --checkers "$checkers" --seed "$seed" --host-failures "$fails" --wiring "$wiring" | tee judge.txt || judge_rc=$?
[ "$judge_rc" -eq 0 ] || fails=$((fails + 1))

# A planted fault must fail the run, by its checker's report.
if [ -n "$plant" ]; then
	if grep -Eq "^FAIL kernel\.reports: .*($plant_report)" judge.txt; then
		say "board test (planted $plant): PASS, the judge failed the run on \"$plant_report\""
		exit 0
	fi
	say "board test (planted $plant): FAIL, the judge did not fail the run on \"$plant_report\""
	exit 1
fi

if [ "$fails" -eq 0 ]; then
	say "board test ($variant, $board): PASS in $((SECONDS - start)) s"
else
	say "board test ($variant, $board): FAIL in $((SECONDS - start)) s"
	exit 1
fi
