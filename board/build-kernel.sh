#!/usr/bin/env bash
# Build mainline 6.12 for the BCM2835 (Pi Zero/1) from Debian's
# linux-source-6.12 into a cache: the zImage, the Pi Zero's device tree, and
# what out-of-tree module builds (make -C TREE M=DIR) need. Prints the built
# tree on stdout.
#
# The tree's directory name carries a hash of every input of the build, so
# changing the config, the patches, the targets, the compiler or the source
# release builds anew instead of reusing a stale tree.
#
#   build-kernel.sh            build (once) and print the built tree
#   build-kernel.sh --checker  the same kernel with the kernel's own checkers
#                              (KASAN, lockdep, kmemleak, fault injection...)
#                              and the patches in board/kernel-patches, in a
#                              tree of its own beside the plain one
#   build-kernel.sh --source   only unpack (once) and print the source, for
#                              the tree's own scripts (checkpatch)
set -euo pipefail

source_only=
checker=
case ${1:-} in
"") ;;
--checker) checker=1 ;;
--source) source_only=1 ;;
*) echo "usage: build-kernel.sh [--checker | --source]" >&2; exit 2 ;;
esac

. "$(dirname "$0")/cache.sh"
mkdir -p "$cache/debs"

series=6.12
defconfig=bcm2835_defconfig
# What the guest checks use: userfaultfd for faulting copies, debugfs for
# the GPIO library's list of claimed lines, the GPIO character device; and
# Linux's own software PWM on GPIO lines with its LED driver, the peer the
# engine's benchmark measures against.
options=(USERFAULTFD DEBUG_FS GPIO_CDEV PWM_GPIO LEDS_PWM)
# No debug info: nothing reads it, and it costs build time and gigabytes.
nodebug=(-d DEBUG_INFO_DWARF_TOOLCHAIN_DEFAULT -e DEBUG_INFO_NONE)
dtb=broadcom/bcm2835-rpi-zero.dtb
targets=(zImage "$dtb" modules_prepare)
kmake=(ARCH=arm CROSS_COMPILE=arm-linux-gnueabi-)

# The checker variant: what catches memory, lock, timer and list misuse,
# leaks and hangs, and the fault injection that walks the error paths.
# UBSAN checks bounds only. Hung tasks are reported after 30 s, not 120,
# so that a bounded run sees one.
checks=(-e KASAN -e KASAN_GENERIC -e KASAN_INLINE -e KASAN_VMALLOC -e KFENCE
	-e UBSAN -e UBSAN_BOUNDS -d UBSAN_SHIFT -d UBSAN_DIV_ZERO -d UBSAN_UNREACHABLE
	-d UBSAN_BOOL -d UBSAN_ENUM -d UBSAN_ALIGNMENT
	-e PROVE_LOCKING -e DEBUG_ATOMIC_SLEEP -e DEBUG_OBJECTS -e DEBUG_OBJECTS_TIMERS
	-e DEBUG_KMEMLEAK -d DEBUG_KMEMLEAK_DEFAULT_OFF -e DEBUG_LIST
	-e DETECT_HUNG_TASK --set-val DEFAULT_HUNG_TASK_TIMEOUT 30 -e SOFTLOCKUP_DETECTOR
	-e FAULT_INJECTION -e FAILSLAB -e FAIL_PAGE_ALLOC -e FAULT_INJECTION_DEBUG_FS)
# Mainline faults that stand in such a kernel's way on this board, mended
# by small patches of the project's own (each says why).
patches=("$(dirname "$0")"/kernel-patches/*.patch)

ver=$(apt-cache policy "linux-source-$series" | sed -n 's/^ *Candidate: //p')
case $ver in
"" | "(none)")
	echo "build-kernel: no linux-source-$series in the apt lists (apt-get update)" >&2
	exit 1 ;;
esac
deb=$cache/debs/linux-source-${series}_${ver//:/%3a}_all.deb
fetch_source() {
	[ -f "$deb" ] || (cd "$cache/debs" && apt-get download -q "linux-source-$series=$ver" >&2)
}
unpack_source() {
	mkdir -p "$1"
	dpkg-deb --fsys-tarfile "$deb" |
		tar -xO "./usr/src/linux-source-$series.tar.xz" |
		tar -xJ -C "$1" --strip-components=1
}

if [ -n "$source_only" ]; then
	tree=$cache/linux-source-$series-$ver
	exec 9>"$cache/linux-source-$series.lock"
	flock 9
	if [ ! -f "$tree/.complete" ]; then
		rm -rf --one-file-system "$cache/linux-source-$series"-*
		fetch_source
		unpack_source "$tree"
		touch "$tree/.complete"
	fi
	echo "$tree"
	exit
fi

cc_version=$(arm-linux-gnueabi-gcc --version | head -n 1)
name=linux-$series-bcm2835
if [ -n "$checker" ]; then
	name=$name-checker
	# the patches' text is an input too
	inputs=("${checks[@]}" "$(cat "${patches[@]}")")
else
	checks=()
	patches=()
	inputs=()
fi
key=$(printf '%s\n' "$ver" "$defconfig" "${options[@]}" "${nodebug[@]}" "${targets[@]}" "${kmake[@]}" \
	"$cc_version" "${inputs[@]}" | sha256sum | cut -c 1-12)
tree=$cache/$name-$key

exec 9>"$cache/$name.lock"
flock 9
if [ ! -f "$tree/.complete" ]; then
	start=$SECONDS
	echo "build-kernel: building $series ($ver) for the BCM2835 into $tree" >&2
	# Trees built from other inputs are stale now (the other variant's
	# name is longer, so the pattern leaves it alone).
	rm -rf --one-file-system "$cache/$name"-????????????
	fetch_source
	unpack_source "$tree"
	for p in "${patches[@]}"; do
		patch -d "$tree" -p1 --quiet --forward <"$p" >&2 ||
			{ echo "build-kernel: $p does not apply" >&2; exit 1; }
	done

	log=$tree/build.log
	build() {
		if ! make -C "$tree" "${kmake[@]}" "$@" >>"$log" 2>&1; then
			tail -n 40 "$log" >&2
			echo "build-kernel: make $* failed; log in $log" >&2
			exit 1
		fi
	}
	build "$defconfig"
	enable=()
	for o in "${options[@]}"; do enable+=(-e "$o"); done
	"$tree/scripts/config" --file "$tree/.config" "${enable[@]}" "${nodebug[@]}" "${checks[@]}"
	build olddefconfig
	for o in "${options[@]}"; do
		grep -qx "CONFIG_$o=y" "$tree/.config" ||
			{ echo "build-kernel: CONFIG_$o did not stay enabled" >&2; exit 1; }
	done
	for ((i = 0; i < ${#checks[@]}; i++)); do
		case ${checks[i]} in
		-e) want="CONFIG_${checks[i + 1]}=y" ;;
		--set-val) want="CONFIG_${checks[i + 1]}=${checks[i + 2]}" ;;
		-d)
			! grep -qx "CONFIG_${checks[i + 1]}=y" "$tree/.config" ||
				{ echo "build-kernel: CONFIG_${checks[i + 1]} stayed enabled" >&2; exit 1; }
			continue ;;
		*) continue ;;
		esac
		grep -qx "$want" "$tree/.config" ||
			{ echo "build-kernel: the config lost \"$want\"" >&2; exit 1; }
	done
	! grep -q '^CONFIG_DEBUG_INFO=y' "$tree/.config" ||
		{ echo "build-kernel: debug info did not go" >&2; exit 1; }
	build -j "${TESSIVO_KERNEL_JOBS:-$(nproc)}" "${targets[@]}"
	# No module of the tree is needed, so none is built; without modules
	# the symbol list an external build reads is the kernel's own.
	cp "$tree/vmlinux.symvers" "$tree/Module.symvers"
	echo "build-kernel: built in $((SECONDS - start)) s" >&2
	touch "$tree/.complete"
fi
echo "$tree"
