#!/usr/bin/env bash
# Builds the Debian packages, checks them with lintian, installs them on this
# machine for real (apt-get), checks what a user gets, then purges them and
# checks that nothing of them is left.
#   packages.sh WORKDIR [--release NAME]
#   --release NAME  the same on another Debian release: in a root of it
#                   (board/roots/root.sh), on a throwaway layer of the root
# Needs root and a machine without tessivo's packages or files; exits 77
# (skipped) otherwise.  Whatever happens, the packages are purged at the end.
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
usage="usage: packages.sh WORKDIR [--release NAME]"
work=$(realpath -m "${1:?$usage}")
release=
if [ $# -gt 1 ]; then
	[ "$2" = --release ] && [ $# -eq 3 ] || { echo "$usage" >&2; exit 2; }
	release=$3
fi

fails=0
say() { printf 'packages: %s\n' "$*"; }
fail() {
	printf 'packages: FAIL: %s\n' "$*" >&2
	fails=$((fails + 1))
}
skip() {
	printf 'packages: skipped: %s\n' "$*"
	exit 77
}

[ "$(id -u)" -eq 0 ] || skip "installing packages needs root"
command -v apt-get >/dev/null || skip "not a Debian system"

. "$top/board/apt-sources.sh"
if [ -n "$release" ] && [ "$release" != "$(host_release)" ]; then
	mkdir -p "$work"
	status=0
	"$top/board/roots/root.sh" --release "$release" --arch "$(dpkg --print-architecture)" \
		--deps package,packagetest run --bind "$work/in-root" --scratch "$work/layer" -- \
		"$top/tests/packages.sh" "$work/in-root" || status=$?
	[ "$status" -ne 75 ] || skip "the Debian archive here cannot serve a $release root"
	exit "$status"
fi

packages=(tessivo-dkms tessivo-gui tessivo-virtual-board)
# Every place a package's file or DKMS's copy of the module may land.
leftovers() {
	find /usr /etc /lib/modules /var/lib/dkms -name '*tessivo*' 2>/dev/null | sort -u
	dkms status 2>/dev/null | grep -i tessivo || true
	for p in "${packages[@]}"; do
		dpkg-query -W -f='${db:Status-Abbrev} ${Package}\n' "$p" 2>/dev/null | grep -v '^un ' || true
	done
}
before=$(leftovers)
[ -z "$before" ] || skip "tessivo is on this machine already, the test would disturb it: $before"

# Only what this test created goes at the end.
had_gpio=
getent group gpio >/dev/null && had_gpio=1
cleanup() {
	DEBIAN_FRONTEND=noninteractive apt-get -o DPkg::Lock::Timeout=600 purge -y -q \
		"${packages[@]}" >"$work/cleanup.log" 2>&1 || true
	if [ -z "$had_gpio" ] && getent group gpio >/dev/null; then
		groupdel gpio || true
	fi
}
trap cleanup EXIT

tree_state() { git -C "$top" status --porcelain=v1 2>/dev/null || true; }
tree_before=$(tree_state)

# ---- build --------------------------------------------------------------------
"$top/scripts/build-packages.sh" "$work"
tree_after=$(tree_state)
[ "$tree_after" = "$tree_before" ] ||
	fail "the package build changed the source tree: $(diff <(echo "$tree_before") <(echo "$tree_after"))"
cd "$work"
version=$(dpkg-deb -f tessivo-dkms_*_all.deb Version)
arch=$(dpkg --print-architecture)
debs=(./tessivo-dkms_"${version}"_all.deb ./tessivo-gui_"${version}"_"$arch".deb
	./tessivo-virtual-board_"${version}"_"$arch".deb)
ls "${debs[@]}" >/dev/null

# cmake --install gives anyone the packages' files, and every file it
# installs is in a package (debhelper adds the docs and compresses man
# pages).
rm -rf "$work/by-hand"
DESTDIR=$work/by-hand cmake --install "$work/src/debian/build" >/dev/null
by_hand=$(cd "$work/by-hand" && find . -type f | sed 's|^\./||' | sort)
packaged=$(for d in "${debs[@]}"; do dpkg-deb --fsys-tarfile "$d" | tar -t; done |
	grep -v '/$' | sed 's|^\./||; s|\(man/.*\)\.gz$|\1|' |
	grep -v '^usr/share/doc/' | sort)
[ "$by_hand" = "$packaged" ] ||
	fail "cmake --install and the packages differ: $(diff <(echo "$by_hand") <(echo "$packaged"))"

say "lintian"
# AppStream 1.0 warns that the metainfo names no homepage, which the project
# has not (0.16 does not know that check): that one warning is lowered in
# both checks of the metainfo, lintian's and the one below. A lintian
# override would be an unknown tag to Debian 12's lintian.
appstream=(--no-net)
lint=(--fail-on error,warning)
if dpkg --compare-versions "$(dpkg-query -W -f='${Version}' appstream)" ge 1.0; then
	appstream+=(--override=url-homepage-missing=info)
	lint+=(--suppress-tags appstream-metadata-validation-failed)
fi
lintian "${lint[@]}" ./*.changes || fail "lintian reports errors or warnings"
# An override says why, on the line above it.
for o in "$top"/debian/*.lintian-overrides; do
	[ -e "$o" ] || continue
	awk -v f="$o" '!/^#/ && NF && prev !~ /^#/ { print f ": override without a reason: " $0; bad = 1 }
		{ prev = $0 } END { exit bad }' "$o" || fail "an override without its reason"
done

# ---- install --------------------------------------------------------------------
cache=/usr/share/icons/hicolor/icon-theme.cache
cache_before=$(stat -c %Y "$cache" 2>/dev/null || echo 0)
sleep 1 # a cache rewritten now has a later mtime
say "installing ${debs[*]}"
apt_get() {
	local log=$1
	shift
	# another apt-get on this machine may hold the lock for a while
	DEBIAN_FRONTEND=noninteractive apt-get -o DPkg::Lock::Timeout=600 -y -q "$@" >"$log" 2>&1 &&
		cat "$log" ||
		{ cat "$log"; fail "apt-get $*"; }
}
apt_get "$work/install.log" install "${debs[@]}"

# DKMS: the source is added, and no kernel of this amd64 machine gets a
# module: DKMS builds only for kernels that can run on a BCM2835 (32-bit
# ARM, ARMv6, the SoC configured; dkms.conf's BUILD_EXCLUSIVE_*), and
# skips every other kernel whose headers are here.  The armel packages
# test (packages-armel.sh) sees it built for the Pi's kernel.
kernels=()
for build in /lib/modules/*/build; do
	[ -d "$build" ] && kernels+=("$(basename "$(dirname "$build")")")
done
[ ${#kernels[@]} -gt 0 ] || fail "no kernel headers installed, so DKMS had no kernel to skip"
# a kernel skipped is no failure: the package says nothing of it
! grep -q 'no module for' "$work/install.log" ||
	fail "tessivo-dkms reports a skipped kernel as a failed build"
for k in "${kernels[@]}"; do
	status=$(dkms status -m tessivo -v "$version" -k "$k")
	say "dkms status for $k: $status"
	grep -q ": added" <<<"$status" || fail "DKMS has not added tessivo $version"
	! grep -Eq ": (built|installed)" <<<"$status" ||
		fail "DKMS built tessivo $version for $k, a kernel that cannot run on a BCM2835"
	file=$(modinfo -k "$k" -F filename tessivo 2>/dev/null || true)
	[ -z "$file" ] || fail "modinfo -k $k finds a tessivo module: $file"
done

# What the module needs around it: the udev rule, which also loads it at
# boot where the BCM2835's GPIO block is, and nothing that loads it on any
# machine (modules-load.d, which on this machine would log a missing module).
grep -q 'GROUP="gpio", MODE="0660"' /usr/lib/udev/rules.d/99-tessivo.rules || fail "no udev rule"
grep -q 'ENV{OF_COMPATIBLE_0}=="brcm,bcm2835-gpio"' /usr/lib/udev/rules.d/99-tessivo.rules ||
	fail "no load at boot on a BCM2835"
[ -z "$(find /usr/lib/modules-load.d /etc/modules-load.d -name '*tessivo*' 2>/dev/null)" ] ||
	fail "a modules-load.d file loads tessivo on every machine"
gid=$(getent group gpio | cut -d: -f3) || true
[ -n "$gid" ] && [ "$gid" -lt 1000 ] || fail "no system group gpio (gid '${gid}')"

# The desktop.
desktop-file-validate /usr/share/applications/tessivo_gui.desktop || fail "desktop entry"
appstreamcli validate "${appstream[@]}" /usr/share/metainfo/*tessivo*.metainfo.xml ||
	fail "AppStream metainfo"
cache_after=$(stat -c %Y "$cache" 2>/dev/null || echo 0)
[ "$cache_after" -gt "$cache_before" ] && grep -qa tessivo_gui "$cache" ||
	fail "the hicolor icon cache was not updated with tessivo_gui"
for m in tessivo_gui tessivo_board tessivo; do
	man -w "$m" >/dev/null 2>&1 || fail "no man page for $m"
done

# The picker keeps running until it is stopped: it started.
set +e
QT_QPA_PLATFORM=offscreen timeout 3 tessivo_gui >"$work/gui.log" 2>&1
status=$?
set -e
[ $status -eq 124 ] || fail "tessivo_gui did not keep running offscreen (status $status): $(cat "$work/gui.log")"
tessivo_board --help >/dev/null || fail "tessivo_board --help"

# ---- purge ----------------------------------------------------------------------
say "purging ${packages[*]}"
apt_get "$work/purge.log" purge "${packages[@]}"
left=$(leftovers)
[ -z "$left" ] || fail "left after purge: $left"

if [ $fails -gt 0 ]; then
	say "$fails check(s) failed"
	exit 1
fi
say "all checks passed"
