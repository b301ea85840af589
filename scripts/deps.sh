#!/usr/bin/env bash
# Install the Debian 12 packages that building and testing Tessivo needs.
# Quiet and quick when everything is already there; uses sudo when not root.
set -euo pipefail

pkgs=(
	# host build and the driver's host harness
	build-essential cmake pkg-config googletest libgtest-dev valgrind
	# real module builds: amd64 headers and the board's cross compiler
	linux-headers-amd64 gcc-arm-linux-gnueabi kmod
	# emulated board
	qemu-system-arm device-tree-compiler cpio
	# picker and its desktop tests
	qt6-base-dev xvfb xdotool x11-utils imagemagick
	# virtual board
	libfuse3-dev fuse3
)

sudo=
[ "$(id -u)" -eq 0 ] || sudo=sudo

missing=()
for p in "${pkgs[@]}"; do
	dpkg-query -W -f='${Status}\n' "$p" 2>/dev/null | grep -q '^install ok installed$' ||
		missing+=("$p")
done

# The board's kernel and busybox are armel packages, fetched by apt-get download.
need_update=
if ! dpkg --print-foreign-architectures | grep -qx armel; then
	$sudo dpkg --add-architecture armel
	need_update=1
fi
if [ ${#missing[@]} -gt 0 ] || [ -n "$need_update" ] || [ "${1:-}" = --update ]; then
	$sudo apt-get update -q
fi
if [ ${#missing[@]} -gt 0 ]; then
	echo "Installing: ${missing[*]}"
	$sudo env DEBIAN_FRONTEND=noninteractive apt-get install -y -q --no-install-recommends "${missing[@]}"
fi
