#!/usr/bin/env bash
# Fetch and unpack Debian's armel "rpi" kernel (Pi Zero/1), its headers and a
# static busybox into a cache, so module builds and emulated boots need no
# root and no second download. Prints the unpacked root on stdout.
#
# The armel headers cannot be installed with apt (their compiler dependency
# is gcc-12:armel), so the packages are downloaded and unpacked by hand.
set -euo pipefail

cache=${TESSIVO_CACHE:-${XDG_CACHE_HOME:-${HOME:-/var/tmp}/.cache}/tessivo}
mkdir -p "$cache/debs"

# Newest ABI for which image, headers, common headers all exist.
pick_abi() {
	apt-cache search --names-only '^linux-headers-6\.1\.0-[0-9]+-rpi$' |
		sed -n 's/^linux-headers-6\.1\.0-\([0-9]*\)-rpi .*/\1/p' | sort -n -r |
		while read -r n; do
			if apt-cache show "linux-image-6.1.0-$n-rpi:armel" >/dev/null 2>&1 &&
			   apt-cache show "linux-headers-6.1.0-$n-common" >/dev/null 2>&1; then
				echo "$n"
				return
			fi
		done
}

abi=${TESSIVO_RPI_ABI:-$(pick_abi)}
[ -n "$abi" ] || { echo "fetch-kernel: no armel rpi kernel in the apt lists (dpkg --add-architecture armel; apt-get update)" >&2; exit 1; }
kver="6.1.0-$abi-rpi"
root="$cache/$kver"

if [ ! -f "$root/.complete" ]; then
	# Kbuild's host tools must match the headers' release, not the host's.
	ver=$(apt-cache show "linux-headers-$kver:armel" | sed -n 's/^Version: //p' | head -n 1)
	pkgs=("linux-image-$kver:armel" "linux-headers-$kver:armel"
	      "linux-headers-6.1.0-$abi-common" "linux-kbuild-6.1=$ver"
	      "busybox-static:armel")
	(cd "$cache/debs" && apt-get download -q "${pkgs[@]}" >&2)
	rm -rf "$root" && mkdir -p "$root"
	for p in "${pkgs[@]}"; do
		name=${p%%[:=]*}
		deb=$(ls -t "$cache/debs/${name}_"*.deb | head -n 1)
		dpkg-deb -x "$deb" "$root"
	done
	# The flavour's Makefile includes the common tree by absolute path.
	sed -i "s|/usr/src/linux-headers-6.1.0-$abi-common|$root/usr/src/linux-headers-6.1.0-$abi-common|" \
		"$root/usr/src/linux-headers-$kver/Makefile"
	echo "$kver" > "$root/.kver"
	touch "$root/.complete"
fi
echo "$root"
