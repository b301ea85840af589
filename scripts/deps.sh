#!/usr/bin/env bash
# Install the Debian packages Tessivo needs; quick when all are there.
#   deps.sh run     what building and running needs (the picker, the module
#                   on a Pi, the virtual board elsewhere)
#   deps.sh headless  what a Pi without a display needs: the command and
#                   the module, built as packages; no Qt, FUSE or GoogleTest
#   deps.sh userspace  what building the user-space tree and its tests
#                   needs: the run set less the module, for a root of the
#                   board's architecture that has no kernel of its own
#                   (board/roots)
#   deps.sh package what building all the Debian packages needs
#   deps.sh desktop what the tests on a real X server need (Xvfb, xdotool)
#   deps.sh packagetest  what checking the built packages needs
#                   (tests/packages.sh): lintian, piuparts
#   deps.sh kbuild  what cross-building the module for the board needs, for
#                   a root of another release whose kernel headers need its
#                   own compiler and Kbuild tools (board/roots)
#   deps.sh udev    udevadm, for checking the udev rules in a root of a
#                   release whose udev can verify them (board/roots)
#   deps.sh test    everything, for the tests (the default)
#   --update        refresh the package lists first
#   --print         print the packages that would be installed, install none
# Several sets may be named. Names that differ between Debian releases are
# asked of apt, never guessed. Says what it changes on the machine before
# changing it; uses sudo when not root.
set -euo pipefail

sets=()
update=
print=
for a in "$@"; do
	case $a in
	run | headless | userspace | desktop | package | packagetest | kbuild | udev | test) sets+=("$a") ;;
	--update) update=1 ;;
	--print) print=1 ;;
	*) echo "usage: deps.sh [run|headless|userspace|desktop|package|packagetest|kbuild|udev|test]..." \
		"[--update] [--print]" >&2; exit 2 ;;
	esac
done
[ ${#sets[@]} -gt 0 ] || sets=(test)
wants() {
	local s
	for s in "${sets[@]}"; do
		[ "$s" = "$1" ] && return 0
	done
	return 1
}

arch=$(dpkg --print-architecture)
pkgs=()
# functions that ask apt for names: must (a name or stop) or may (any number)
asked=()
if wants run || wants headless || wants userspace || wants package || wants test; then
	# the command; pkg-config finds FUSE for the virtual board and
	# systemd's unit directory for the packages
	pkgs+=(build-essential cmake pkg-config)
	case $arch in
	armel | armhf)
		# a Pi: the module is built for the kernel it runs
		if wants run || wants headless || wants package || wants test; then
			pkgs+=(kmod)
			asked+=(may:kernel_headers)
		fi
		;;
	esac
fi
if wants run || wants userspace || wants package || wants test; then
	# the picker and the virtual board
	pkgs+=(qt6-base-dev libfuse3-dev)
fi
if wants run || wants userspace || wants test; then
	# running the virtual board; configuring the tests needs GoogleTest
	pkgs+=(fuse3 libgtest-dev)
fi
if wants headless || wants package || wants test; then
	# the packages' build, which configures no tests
	pkgs+=(debhelper dh-dkms dkms)
	asked+=(must:systemd_pc)
fi
if wants packagetest || wants test; then
	# lint, and piuparts with its chroots; autopkgtest is installed in the
	# clean root it runs in
	pkgs+=(lintian piuparts)
fi
if wants desktop || wants test; then
	# the picker and the LED view on a real X server, and the monkey
	pkgs+=(xvfb xdotool x11-utils imagemagick libx11-dev libxtst-dev)
fi
if wants kbuild; then
	# the release's own compilers (gcc for amd64 headers, with BTF's
	# tools), and sparse: the kernel maintainers' checker, run with the
	# same build
	pkgs+=(build-essential gcc-arm-linux-gnueabi kmod libelf-dev pahole sparse)
fi
if wants udev; then
	pkgs+=(udev)
fi
if wants test; then
	pkgs+=(
		googletest libbenchmark-dev valgrind clang-format
		# real module builds: the board's cross compiler; its C library
		# for the emulated board's guest program
		gcc-arm-linux-gnueabi libc6-dev-armel-cross kmod
		# emulated board
		qemu-system-arm device-tree-compiler cpio
		# mainline 6.12 for the board, built from source; BTF for 6.12
		# amd64 module builds; the kernel maintainers' checker
		flex bison bc xz-utils libssl-dev libelf-dev pahole sparse
		# the armel root for the user-space tree
		debootstrap qemu-user-static binfmt-support
		# the module's host build under libFuzzer, with the runtime of
		# the release's own clang
		clang
		# the CPU-load service's unit checked (systemd-analyze), with the
		# manuals it names
		systemd man-db
		# the command's completion, run in the shells it is for
		bash-completion fish
	)
	asked+=(must:clang_runtime)
	# the amd64 Kbuild rows' headers
	[ "$arch" != amd64 ] || pkgs+=(linux-headers-amd64)
fi

known() { apt-cache show --no-all-versions "$1" >/dev/null 2>&1; }

# The clang runtime that matches the clang this release installs:
# libclang-rt-14-dev on Debian 12, libclang-rt-19-dev on Debian 13.
clang_runtime() {
	local depends
	if installed clang; then
		depends=$(dpkg-query -W -f='${Depends}' clang)
	else
		depends=$(apt-cache show --no-all-versions clang 2>/dev/null | sed -n 's/^Depends: //p')
	fi
	sed -n 's/.*\<clang-\([0-9][0-9]*\)\>.*/libclang-rt-\1-dev/p' <<<"$depends" | head -n 1
}

# systemd.pc, which tells the packages' build where units go: in systemd-dev
# from Debian 13 on, in systemd itself before.
systemd_pc() {
	if known systemd-dev; then
		echo systemd-dev
	elif known systemd; then
		echo systemd
	fi
}

# The headers DKMS builds the module against, on a Pi: the package that
# follows the kernel's upgrades, named after the kernel's flavour (Debian's
# linux-headers-rpi, Raspberry Pi OS's linux-headers-rpi-v6, or its older
# raspberrypi-kernel-headers), and the running kernel's own while the
# archive still has them. Says what is missing; prints nothing when apt
# knows none of them.
kernel_headers() {
	local release flavour p follow=
	release=$(uname -r)
	# 6.1.0-50-rpi, 6.12.107+deb13-rpi, 6.6.51+rpt-rpi-v6
	[[ $release =~ ^[0-9.]+(-[0-9]+)?(\+[a-z0-9]+)?-(.+)$ ]] && flavour=${BASH_REMATCH[3]}
	for p in ${flavour:+"linux-headers-$flavour"} raspberrypi-kernel-headers; do
		if known "$p"; then
			echo "$p"
			follow=$p
			break
		fi
	done
	if known "linux-headers-$release"; then
		echo "linux-headers-$release"
	elif [ -n "$follow" ]; then
		echo "deps.sh: the running kernel's headers (linux-headers-$release) are gone from the" \
			"archive; DKMS builds the module for the kernel $follow brings, after a reboot" >&2
	fi
}

sudo=
[ "$(id -u)" -eq 0 ] || sudo=sudo

installed() {
	dpkg-query -W -f='${Status}\n' "$1" 2>/dev/null | grep -q '^install ok installed$'
}
refreshed=
refresh() {
	[ -z "$refreshed" ] || return 0
	echo "deps.sh: refreshing the package lists (apt-get update)"
	$sudo apt-get update -q
	refreshed=1
}

# The emulated board's kernel and busybox are armel packages (apt-get download).
if [ -z "$print" ] && wants test && [ "$arch" = amd64 ] &&
   ! dpkg --print-foreign-architectures | grep -qx armel; then
	echo "deps.sh: adding the foreign architecture armel to dpkg (dpkg --add-architecture armel)"
	$sudo dpkg --add-architecture armel
	update=1
fi
[ -z "$update" ] || refresh

# Each asked name from apt, with fresh lists when the ones here know none.
for a in "${asked[@]}"; do
	names=$(${a#*:})
	if [ -z "$names" ]; then
		refresh
		names=$(${a#*:})
	fi
	if [ -z "$names" ]; then
		case $a in
		must:*) echo "deps.sh: apt names no package for ${a#*:}" >&2; exit 1 ;;
		may:kernel_headers)
			echo "deps.sh: apt knows no headers for the running kernel $(uname -r), so the" \
				"module cannot be built; going on with the rest (install that kernel's" \
				"headers, or upgrade and reboot into a kernel whose headers the archive has)" >&2 ;;
		esac
		continue
	fi
	mapfile -t more <<<"$names"
	pkgs+=("${more[@]}")
done

missing=()
for p in "${pkgs[@]}"; do
	installed "$p" || missing+=("$p")
done
if [ -n "$print" ]; then
	[ ${#missing[@]} -eq 0 ] || printf '%s\n' "${missing[@]}"
	exit 0
fi
[ ${#missing[@]} -eq 0 ] || refresh
if [ ${#missing[@]} -gt 0 ]; then
	echo "deps.sh: installing ${missing[*]}"
	$sudo env DEBIAN_FRONTEND=noninteractive apt-get install -y -q "${missing[@]}"
fi
