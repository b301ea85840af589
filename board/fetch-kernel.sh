#!/usr/bin/env bash
# Fetch and unpack Debian kernel packages into a cache, so module builds and
# emulated boots need no root, no installed kernel and no second download.
# Prints the unpacked root on stdout; its .kver names the headers' release.
#
#   fetch-kernel.sh [rpi]       the armel "rpi" kernel (Pi Zero/1), its
#                               headers and a static busybox
#   fetch-kernel.sh amd64-6.12  the 6.12 amd64 headers (installing them with
#                               apt would install that kernel's image too)
#
# The armel headers cannot be installed with apt (their compiler dependency
# is gcc-12:armel), so the packages are downloaded and unpacked by hand.
set -euo pipefail

flavour=${1:-rpi}
. "$(dirname "$0")/cache.sh"
mkdir -p "$cache/debs"
exec 9>"$cache/fetch-kernel.lock"
flock 9

# The first number on stdin, newest first, for which test_release finds
# every package of that release.
newest() {
	local test_release=$1
	sort -n -r | while read -r n; do
		if $test_release "$n"; then
			echo "$n"
			return
		fi
	done
}
exists() { apt-cache show "$1" >/dev/null 2>&1; }
rpi_complete() {
	exists "linux-image-6.1.0-$1-rpi:armel" && exists "linux-headers-6.1.0-$1-common"
}
amd64_complete() {
	exists "linux-headers-6.12.$1+deb12-common" && exists "linux-kbuild-6.12.$1+deb12"
}

case $flavour in
rpi)
	abi=${TESSIVO_RPI_ABI:-$(apt-cache search --names-only '^linux-headers-6\.1\.0-[0-9]+-rpi$' |
		sed -n 's/^linux-headers-6\.1\.0-\([0-9]*\)-rpi .*/\1/p' | newest rpi_complete)}
	[ -n "$abi" ] || { echo "fetch-kernel: no armel rpi kernel in the apt lists (dpkg --add-architecture armel; apt-get update)" >&2; exit 1; }
	kver="6.1.0-$abi-rpi"
	;;
amd64-6.12)
	n=$(apt-cache search --names-only '^linux-headers-6\.12\.[0-9]+\+deb12-amd64$' |
		sed -n 's/^linux-headers-6\.12\.\([0-9]*\)+deb12-amd64 .*/\1/p' | newest amd64_complete)
	[ -n "$n" ] || { echo "fetch-kernel: no 6.12 amd64 headers in the apt lists (apt-get update)" >&2; exit 1; }
	kver="6.12.$n+deb12-amd64"
	;;
*)
	echo "usage: fetch-kernel.sh [rpi|amd64-6.12]" >&2; exit 2 ;;
esac
root="$cache/$kver"

if [ ! -f "$root/.complete" ]; then
	case $flavour in
	rpi)
		# Kbuild's host tools must match the headers' release, not the host's.
		ver=$(apt-cache show "linux-headers-$kver:armel" | sed -n 's/^Version: //p' | head -n 1)
		pkgs=("linux-image-$kver:armel" "linux-headers-$kver:armel"
		      "linux-headers-6.1.0-$abi-common" "linux-kbuild-6.1=$ver"
		      "busybox-static:armel")
		;;
	amd64-6.12)
		pkgs=("linux-headers-$kver" "linux-headers-${kver%-amd64}-common"
		      "linux-kbuild-${kver%-amd64}")
		;;
	esac
	(cd "$cache/debs" && apt-get download -q "${pkgs[@]}" >&2)
	rm -rf "$root" && mkdir -p "$root"
	for p in "${pkgs[@]}"; do
		name=${p%%[:=]*}
		deb=$(ls -t "$cache/debs/${name}_"*.deb | head -n 1)
		dpkg-deb -x "$deb" "$root"
	done
	# The flavour's Makefile includes the common tree by absolute path.
	sed -i "s|^include /usr/src/|include $root/usr/src/|" "$root/usr/src/linux-headers-$kver/Makefile"
	echo "$kver" > "$root/.kver"
	touch "$root/.complete"
fi
echo "$root"
