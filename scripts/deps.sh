#!/usr/bin/env bash
# Install the Debian packages Tessivo needs; quick when all are there.
#   deps.sh run     what building and running needs (the picker, the module
#                   on a Pi, the virtual board elsewhere)
#   deps.sh userspace  what building the user-space tree and its tests
#                   needs: the run set less the module, for a root of the
#                   board's architecture that has no kernel of its own
#                   (board/armel)
#   deps.sh package what building the Debian packages needs
#   deps.sh test    everything, for the tests (the default)
#   --update        refresh the package lists first
# Says what it changes on the machine before changing it; uses sudo when not
# root.
set -euo pipefail

what=test
update=
for a in "$@"; do
	case $a in
	run | userspace | package | test) what=$a ;;
	--update) update=1 ;;
	*) echo "usage: deps.sh [run|userspace|package|test] [--update]" >&2; exit 2 ;;
	esac
done

arch=$(dpkg --print-architecture)
pkgs=(build-essential cmake pkg-config qt6-base-dev)
case $arch in
armel | armhf)
	# a Pi: the module is built for the kernel it runs
	[ "$what" = userspace ] || pkgs+=("linux-headers-$(uname -r)" kmod)
	;;
esac
# the virtual board; configuring the tree at all needs GoogleTest
pkgs+=(libfuse3-dev fuse3 libgtest-dev)
case $what in
package | test)
	# the packages' build (libx11-dev: configuring the board's tests)
	pkgs+=(debhelper dh-dkms dkms libx11-dev)
	;;
esac
if [ "$what" = test ]; then
	pkgs+=(
		# the packages' checks
		lintian desktop-file-utils appstream gtk-update-icon-cache hicolor-icon-theme
		googletest libbenchmark-dev valgrind clang-format
		# real module builds: amd64 headers and the board's cross compiler
		linux-headers-amd64 gcc-arm-linux-gnueabi kmod
		# emulated board
		qemu-system-arm device-tree-compiler cpio
		# mainline 6.12 for the board, built from source; BTF for 6.12
		# amd64 module builds; the kernel maintainers' checker
		flex bison bc xz-utils libssl-dev libelf-dev pahole sparse
		# the armel root for the user-space tree
		debootstrap qemu-user-static binfmt-support
		# the picker on a real X server, and its monkey
		xvfb xdotool x11-utils imagemagick libx11-dev libxtst-dev
		# the module's host build under libFuzzer
		clang libclang-rt-14-dev
		# the CPU-load service's unit checked (systemd-analyze)
		systemd
	)
fi

sudo=
[ "$(id -u)" -eq 0 ] || sudo=sudo

missing=()
for p in "${pkgs[@]}"; do
	dpkg-query -W -f='${Status}\n' "$p" 2>/dev/null | grep -q '^install ok installed$' ||
		missing+=("$p")
done

# The emulated board's kernel and busybox are armel packages (apt-get download).
if [ "$what" = test ] && [ "$arch" = amd64 ] &&
   ! dpkg --print-foreign-architectures | grep -qx armel; then
	echo "deps.sh: adding the foreign architecture armel to dpkg (dpkg --add-architecture armel)"
	$sudo dpkg --add-architecture armel
	update=1
fi
if [ ${#missing[@]} -gt 0 ] || [ -n "$update" ]; then
	echo "deps.sh: refreshing the package lists (apt-get update)"
	$sudo apt-get update -q
fi
if [ ${#missing[@]} -gt 0 ]; then
	echo "deps.sh: installing ${missing[*]}"
	$sudo env DEBIAN_FRONTEND=noninteractive apt-get install -y -q "${missing[@]}"
fi
