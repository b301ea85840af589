#!/usr/bin/env bash
# Fetch and unpack Debian kernel packages into a cache, so module builds and
# emulated boots need no root, no installed kernel and no second download.
# Prints the unpacked root on stdout; its .kver names the headers' release,
# its .release the Debian release they come from (board/roots/make-for.sh),
# and, for a flavour with an image, its .vermagic holds the vermagic of the
# image's own modules, which a module built against the headers must match.
#
#   fetch-kernel.sh [rpi]       Debian 12's armel "rpi" kernel (6.1, Pi
#                               Zero/1), its headers and a static busybox
#   fetch-kernel.sh rpi-6.12    the same of Debian 13 (6.12); its Kbuild
#                               tools need Debian 13's glibc
#   fetch-kernel.sh amd64-6.12  Debian 12's 6.12 amd64 headers (installing
#                               them with apt would install that kernel's
#                               image too)
#
# Each release's package lists are kept in the cache, apart from the
# host's, so either release's kernels are found on either host; they are
# refreshed once a day. The armel headers cannot be installed with apt
# (their compiler dependency is an armel gcc), so the packages are
# downloaded and unpacked by hand.
set -euo pipefail

flavour=${1:-rpi}
here=$(cd "$(dirname "$0")" && pwd)
. "$here/cache.sh"
. "$here/apt-sources.sh"
PATH=$PATH:/usr/sbin:/sbin

die() {
	echo "fetch-kernel: $*" >&2
	exit 1
}

# Per flavour: the release whose lists name it, the headers' release
# (e.g. 6.12.107+deb13) from a package name, and the packages of one such
# release (set by packages_of). The image comes first: it is the one the
# mirror may not serve yet, so a failed try downloads nothing else.
case $flavour in
rpi)
	release=bookworm
	headers_re='^linux-headers-\(6\.1\.0-[0-9]*\)-rpi$'
	;;
rpi-6.12)
	release=trixie
	headers_re='^linux-headers-\(6\.12\.[0-9]*+deb13[.0-9]*\)-rpi$'
	;;
amd64-6.12)
	release=bookworm
	headers_re='^linux-headers-\(6\.12\.[0-9]*+deb12[.0-9]*\)-amd64$'
	;;
*)
	echo "usage: fetch-kernel.sh [rpi|rpi-6.12|amd64-6.12]" >&2
	exit 2
	;;
esac
packages_of() {
	local rel=$1 ver
	case $flavour in
	rpi)
		kver=$rel-rpi
		# Kbuild's host tools must match the headers' version, and one
		# linux-kbuild-6.1 serves every ABI.
		ver=$(apt_cache show "linux-headers-$kver:armel" 2>/dev/null |
			awk '/^Version: / { print $2; exit }') || true
		pkgs=("linux-image-$kver:armel" "linux-headers-$kver:armel"
		      "linux-headers-$rel-common" "linux-kbuild-6.1=${ver:-none}"
		      busybox-static:armel)
		;;
	rpi-6.12)
		kver=$rel-rpi
		pkgs=("linux-image-$kver:armel" "linux-headers-$kver:armel"
		      "linux-headers-$rel-common" "linux-kbuild-$rel" busybox-static:armel)
		;;
	amd64-6.12)
		kver=$rel-amd64
		pkgs=("linux-headers-$kver" "linux-headers-$rel-common" "linux-kbuild-$rel")
		;;
	esac
}

mkdir -p "$cache/debs"
exec 9>"$cache/fetch-kernel.lock"
flock 9

# apt on the release's own lists: no host sources, no installed packages,
# amd64 for the Kbuild tools and armel for the board. The lists' binary
# cache is kept (container images often turn it off), or every query
# parses them again. The cache is usually in a home directory, where the
# sandbox user _apt may not write: apt downloads as the caller rather than
# warn each time.
lists=$cache/apt/$release
apt_options=(-o "Dir::State=$lists/state" -o "Dir::State::status=$lists/status"
	-o "Dir::Cache=$lists/cache" -o Dir::Cache::pkgcache=pkgcache.bin
	-o Dir::Cache::srcpkgcache=srcpkgcache.bin
	-o "Dir::Etc::SourceList=$lists/sources.list" -o Dir::Etc::SourceParts=/dev/null
	-o APT::Architectures=amd64,armel -o Acquire::Languages=none
	-o APT::Sandbox::User=root)
apt_cache() { apt-cache "${apt_options[@]}" "$@"; }
apt_get() { apt-get "${apt_options[@]}" "$@"; }
# NAME[:ARCH][=VERSION] in the lists (show prints nothing, and succeeds,
# for a version that is not there)
listed() { [ -n "$(apt_cache show "$1" 2>/dev/null)" ]; }
# kernel releases that failed to download while an older one did: not
# tried again until the lists are refreshed
unfetchable=$lists/unfetchable

refresh_lists() {
	local keyring=/usr/share/keyrings/debian-archive-keyring.gpg
	[ -z "$(find "$lists/updated" -mmin -1440 2>/dev/null)" ] || return 0
	[ -r "$keyring" ] || die "no $keyring (apt-get install debian-archive-keyring)"
	mkdir -p "$lists/state/lists/partial" "$lists/cache"
	: >"$lists/status"
	release_sources "$release" | sed "s|^deb |deb [signed-by=$keyring] |" \
		>"$lists/sources.list" || die "no archive for $release"
	echo "fetch-kernel: refreshing the $release package lists in $lists" >&2
	if apt_get -q update >&2; then
		touch "$lists/updated"
		rm -f "$unfetchable"
	elif [ -e "$lists/updated" ]; then
		echo "fetch-kernel: refresh failed; using the lists of $(date -r "$lists/updated")" >&2
	else
		die "could not fetch the $release package lists"
	fi
}

# Downloads the packages one by one, image first, into a directory of
# their own, and unpacks them into $root; fails at the first that does not
# download, leaving $root as it was.
fetch() {
	local dl p deb
	dl=$(mktemp -d "$cache/debs/partial.XXXXXX")
	for p in "${pkgs[@]}"; do
		if ! (cd "$dl" && apt_get download -q "$p" >&2); then
			rm -rf "$dl"
			return 1
		fi
	done
	rm -rf "$root" && mkdir -p "$root"
	for deb in "$dl"/*.deb; do
		dpkg-deb -x "$deb" "$root"
		mv "$deb" "$cache/debs/"
	done
	rmdir "$dl"
	# The flavour's Makefile includes the common tree by absolute path.
	sed -i "s|^include /usr/src/|include $root/usr/src/|" "$root/usr/src/linux-headers-$kver/Makefile"
	echo "$kver" >"$root/.kver"
	touch "$root/.complete"
}

# The first module of the image (.ko or compressed), if it has one.
note_vermagic() {
	local module
	[ ! -e "$root/.vermagic" ] || return 0
	module=$(find "$root" -path "*/modules/$kver/*" -name '*.ko*' -print -quit)
	[ -n "$module" ] || return 0
	modinfo -F vermagic "$module" >"$root/.vermagic.new"
	mv "$root/.vermagic.new" "$root/.vermagic"
}

refresh_lists
if [ "$flavour" = rpi ] && [ -n "${TESSIVO_RPI_ABI:-}" ]; then
	candidates=("6.1.0-$TESSIVO_RPI_ABI")
else
	mapfile -t candidates < <(apt_cache pkgnames linux-headers- | sed -n "s/$headers_re/\1/p" | sort -V -r)
fi

# The newest release already unpacked, or whose packages the lists all
# name and the mirror really serves: lists can name a release before its
# files are there.
found=
failed=()
for rel in "${candidates[@]}"; do
	packages_of "$rel"
	root=$cache/$kver
	if [ -f "$root/.complete" ]; then
		found=1
		break
	fi
	! grep -qxF "$kver" "$unfetchable" 2>/dev/null || continue
	complete=1
	for p in "${pkgs[@]}"; do
		listed "$p" || { complete=; break; }
	done
	[ -n "$complete" ] || continue
	if fetch; then
		found=1
		# The mirror serves this one, so the newer ones are missing
		# there, not cut off by the network.
		[ ${#failed[@]} -eq 0 ] || printf '%s\n' "${failed[@]}" >>"$unfetchable"
		break
	fi
	echo "fetch-kernel: $kver is listed but does not download; trying an older one" >&2
	failed+=("$kver")
done
[ -n "$found" ] || die "no $flavour kernel in the $release lists ($lists) whose packages are all listed and download"
note_vermagic
# the release whose compiler and Kbuild tools the headers name
[ -f "$root/.release" ] || echo "$release" >"$root/.release"
echo "$root"
