#!/usr/bin/env bash
# Build tessivo.ko for real with Kbuild and check it.
#   kbuild-check.sh amd64        against the amd64 headers this machine's
#                                release installs (linux-headers-amd64)
#   kbuild-check.sh amd64-6.12   against Debian 12's 6.12 amd64 headers
#   kbuild-check.sh rpi          cross-built against Debian 12's armel rpi
#                                headers (6.1)
#   kbuild-check.sh rpi-6.12     the same against Debian 13's (6.12)
#   kbuild-check.sh bcm2835-6.12 cross-built against mainline 6.12 for the
#                                board (board/build-kernel.sh)
# Headers of another release than this machine's build in a root of that
# release (board/roots/make-for.sh), which needs root: skipped without.
#   kbuild-check.sh TARGET sparse   the same build, also checked by sparse
# Fails on any compiler or sparse warning (with W=1) and on wrong module
# information.
set -euo pipefail

here=$(cd "$(dirname "$0")" && pwd)
src=$(cd "$here/.." && pwd)
target=${1:?usage: kbuild-check.sh amd64|amd64-6.12|rpi|rpi-6.12|bcm2835-6.12 [sparse]}
checks=(W=1)
case ${2:-} in
"") ;;
sparse) checks+=(C=2) ;;
*) echo "unknown check $2"; exit 2 ;;
esac

. "$src/../board/roots/make-for.sh"
root=
release=$(host_release)
case $target in
amd64)
	kver=$(dpkg-query -W -f='${Depends}' linux-headers-amd64 2>/dev/null |
		sed -n 's/^linux-headers-\([^ ,]*-amd64\).*/\1/p')
	kdir=/usr/src/linux-headers-$kver
	[ -n "$kver" ] && [ -d "$kdir" ] ||
		{ echo "no amd64 headers (apt-get install linux-headers-amd64)"; exit 1; }
	magic="$kver SMP preempt mod_unload modversions "
	makeargs=()
	;;
amd64-6.12)
	root=$("$src/../board/fetch-kernel.sh" amd64-6.12)
	kver=$(cat "$root/.kver")
	kdir=$root/usr/src/linux-headers-$kver
	magic="$kver SMP preempt mod_unload modversions "
	makeargs=()
	;;
rpi | rpi-6.12)
	root=$("$src/../board/fetch-kernel.sh" "$target")
	kver=$(cat "$root/.kver")
	kdir=$root/usr/src/linux-headers-$kver
	# what the kernel's own modules carry
	magic=$(cat "$root/.vermagic")
	makeargs=(ARCH=arm CROSS_COMPILE=arm-linux-gnueabi-)
	;;
bcm2835-6.12)
	kdir=$("$src/../board/build-kernel.sh")
	kver=$(cat "$kdir/include/config/kernel.release")
	magic="$kver mod_unload ARMv6 p2v8 "
	makeargs=(ARCH=arm CROSS_COMPILE=arm-linux-gnueabi-)
	;;
*)
	echo "unknown target $target"; exit 2 ;;
esac

# Build out of the source tree so parallel builds never share objects.
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
cp "$src/tessivo.c" "$src/Kbuild" "$src/Makefile" "$work/"

# make here, or in a root of the headers' release
[ -z "$root" ] || release=$(cat "$root/.release")
if [ "$(id -u)" -ne 0 ] && [ "$release" != "$(host_release)" ]; then
	echo "SKIP: headers of $release build in a $release root, which needs root"
	exit 77
fi
if ! make_for "$release" ${root:+"$root"} "$work" 2>"$work/root.log"; then
	cat "$work/root.log"
	echo "FAIL: no $release root to build in"
	exit 1
fi
build=("${make_cmd[@]}")

log=$work/build.log
if ! "${build[@]}" -C "$work" KDIR="$kdir" "${checks[@]}" "${makeargs[@]}" >"$log" 2>&1; then
	cat "$log"
	echo "FAIL: build against $kver"
	exit 1
fi
if grep -Ei 'warning:|error:' "$log"; then
	echo "FAIL: diagnostics against $kver"
	exit 1
fi
if [ "${2:-}" = sparse ] && ! grep -q '^ *CHECK .*tessivo\.c$' "$log"; then
	cat "$log"
	echo "FAIL: sparse did not run on tessivo.c"
	exit 1
fi
echo "built tessivo.ko against $kver${2:+, $2 clean}"

fail=0
expect() {
	local field=$1 want=$2 got
	got=$(modinfo -F "$field" "$work/tessivo.ko")
	if [ "$got" = "$want" ]; then
		echo "ok   $field: $got"
	else
		echo "FAIL $field: got '$got', want '$want'"
		fail=1
	fi
}
expect vermagic "$magic"
expect license "Dual BSD/GPL"
expect version "0.1"
expect description "Tessivo control driver"
expect name "tessivo"
exit $fail
