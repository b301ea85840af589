#!/usr/bin/env bash
# The packages on the board's own architecture: built with dpkg-buildpackage
# in the armel root (board/roots/root.sh), tessivo-dkms installed there beside
# the board kernel's headers so that DKMS builds the module for that kernel,
# then upgraded to a build of the tree changed (in a copy), whose module DKMS
# must build in place of the first, and then the emulated board booting the
# very tessivo.ko DKMS installed.
#   packages-armel.sh WORKDIR [--judge PATH] [--with-gui]
#   --with-gui   build tessivo and tessivo-gui too (dpkg-buildpackage -b, not
#                -A), install them and start the picker: a Qt build under
#                emulation (7 min of dpkg-buildpackage on 15 busy cores here,
#                against 2 for -A)
# The shared root is left as it is: the run works on an overlay of it in a
# mount namespace of its own, which ends with the run.  Needs root; exits 77
# (skipped) without it or without the armel root's script.
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
work=$(realpath -m "${1:?usage: packages-armel.sh WORKDIR [--judge PATH] [--with-gui]}")
shift
judge=()
gui=
while [ $# -gt 0 ]; do
	case $1 in
	--judge) judge=(--judge "${2:?--judge needs a path}"); shift ;;
	--with-gui) gui=1 ;;
	*) echo "packages-armel: unknown argument $1" >&2; exit 2 ;;
	esac
	shift
done
which=-A
[ -n "$gui" ] && which=-b

skip() {
	printf 'packages-armel: skipped: %s\n' "$*"
	exit 77
}
[ "$(id -u)" -eq 0 ] || skip "the armel root needs root"
root_sh=$top/board/roots/root.sh
[ -x "$root_sh" ] || skip "no armel root here ($root_sh)"

kroot=$("$top/board/fetch-kernel.sh")
kver=$(cat "$kroot/.kver")
shared=$("$root_sh" path)

rm -rf "$work"
mkdir -p "$work/upper" "$work/ovl" "$work/cache/$(basename "$shared")"
# the tree at its version, and a copy of it changed, at a later one
"$top/scripts/build-packages.sh" --copy-only "$work/out"
"$top/scripts/copy-tree.sh" "$work/changed-tree"
marker=changed-$(date +%s)
echo "MODULE_INFO(tessivo_test_build, \"$marker\");" >>"$work/changed-tree/driver/tessivo.c"
"$work/changed-tree/scripts/build-packages.sh" --copy-only "$work/out/changed"

# In the root: the build, then the install DKMS builds the module in, then
# the upgrade.
gui_steps=
if [ -n "$gui" ]; then
	gui_steps=$(
		cat <<-EOF
			apt-get install -y -q ./tessivo_*_\$(dpkg --print-architecture).deb \\
				./tessivo-gui_*_\$(dpkg --print-architecture).deb
			set +e
			QT_QPA_PLATFORM=offscreen timeout 20 tessivo_gui >gui.log 2>&1
			echo \$? >gui.status
		EOF
	)
fi
build_and_install=$(
	cat <<-EOF
		set -e
		cd $work/out/src
		echo "packages-armel: build dependencies"
		apt-get build-dep -y -q ./ >../build-dep.log 2>&1 || { cat ../build-dep.log; exit 1; }
		echo "packages-armel: dpkg-buildpackage $which for \$(dpkg --print-architecture)"
		dpkg-buildpackage $which -uc -us -j\$(nproc) >../build.log 2>&1 || { tail -n 40 ../build.log; exit 1; }
		cd ..
		echo "packages-armel: installing tessivo-dkms beside linux-headers-$kver"
		apt-get install -y -q linux-headers-$kver >headers.log 2>&1 || { cat headers.log; exit 1; }
		apt-get install -y -q ./tessivo-dkms_*_all.deb
		dkms status -m tessivo -k $kver
		dkms status -m tessivo -k $kver | grep -q ': installed'
		cd changed/src
		echo "packages-armel: the changed tree's tessivo-dkms"
		dpkg-buildpackage -A -uc -us -j\$(nproc) >../build.log 2>&1 || { tail -n 40 ../build.log; exit 1; }
		cd ..
		apt-get install -y -q ./tessivo-dkms_*_all.deb
		dkms status -m tessivo -k $kver | grep -q ': installed'
		modinfo -F tessivo_test_build /lib/modules/$kver/updates/dkms/tessivo.ko >../upgraded.marker
		cp /lib/modules/$kver/updates/dkms/tessivo.ko ../tessivo.ko
		cd $work/out
		$gui_steps
	EOF
)
unshare --mount --propagation private bash -c '
	set -e
	mount -t overlay overlay -o "lowerdir=$1,upperdir=$2/upper,workdir=$2/ovl" "$2/cache/$(basename "$1")"
	TESSIVO_CACHE=$2/cache "$3" run --bind "$2/out" -- sh -c "$4"
' sh "$shared" "$work" "$root_sh" "$build_and_install"

fails=0
. "$top/board/host-check.sh"
host_check dkms.module "$(modinfo -F vermagic "$work/out/tessivo.ko")" "$(cat "$kroot/.vermagic")"
host_check dkms.upgraded "$(cat "$work/out/upgraded.marker")" "$marker"
if [ -n "$gui" ]; then
	host_check gui.architecture "$(dpkg-deb -f "$work"/out/tessivo-gui_*.deb Architecture)" armel
	# still running when stopped: it started
	host_check gui.offscreen "$(cat "$work/out/gui.status")" 124
	[ $fails -eq 0 ] || cat "$work/out/gui.log"
fi
[ $fails -eq 0 ] || exit 1

# The board's kernel, booted under QEMU, loads the module DKMS built.
for variant in freed stock; do
	"$top/board/emulated/run-board-test.sh" "$variant" --module "$work/out/tessivo.ko" \
		--work "$work/board-$variant" "${judge[@]}"
done
