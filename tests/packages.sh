#!/usr/bin/env bash
# Builds the Debian packages, checks them with lintian, installs them on this
# machine for real (apt-get), checks what a user gets, then purges them and
# checks that nothing of them is left. Then the upgrades: to a build of the
# tree changed (in a copy), and from 0.1's packages, where tessivo-gui held
# the command, to the tree's.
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

# 0.1's debian/, for the upgrade from it, into DIR: from git, which a root
# may not have (so the run outside the root makes it).
old_debian() {
	[ ! -d "$1" ] || return 0
	mkdir -p "$1"
	git -C "$top" archive 58f8d35 debian 2>/dev/null | tar -x -C "$1" --strip-components=1 ||
		rm -rf "$1"
}

. "$top/board/apt-sources.sh"
if [ -n "$release" ] && [ "$release" != "$(host_release)" ]; then
	mkdir -p "$work"
	status=0
	old_debian "$work/in-root/debian-0.1"
	"$top/board/roots/root.sh" --release "$release" --arch "$(dpkg --print-architecture)" \
		--deps package,packagetest run --bind "$work/in-root" --scratch "$work/layer" -- \
		"$top/tests/packages.sh" "$work/in-root" || status=$?
	[ "$status" -ne 75 ] || skip "the Debian archive here cannot serve a $release root"
	exit "$status"
fi

packages=(tessivo-dkms tessivo tessivo-gui tessivo-virtual-board)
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
arch=$(dpkg --print-architecture)
# The packages' files in DIR at VERSION.
debs_of() {
	local p
	for p in "${packages[@]}"; do
		case $p in
		*-dkms) echo "$1/${p}_$2_all.deb" ;;
		*) echo "$1/${p}_$2_$arch.deb" ;;
		esac
	done
}
deb_version=$(dpkg-deb -f tessivo-dkms_*_all.deb Version)
# DKMS's and the module's: the upstream part
version=${deb_version%-*}
mapfile -t debs < <(debs_of . "$deb_version")
ls "${debs[@]}" >/dev/null
[ "$("$top/scripts/build-packages.sh" --version)" = "$deb_version" ] ||
	fail "build-packages.sh --version (what run.sh compares) is not the built $deb_version"
dpkg --compare-versions "$deb_version" gt 0.1 || fail "version $deb_version is not above 0.1"
[ "$version" = 0.1 ] || fail "the upstream version of $deb_version is not the module's 0.1"

# The command's package holds no Qt.
depends=$(dpkg-deb -f "./tessivo_${deb_version}_$arch.deb" Depends)
! grep -qi qt <<<"$depends" || fail "tessivo depends on Qt: $depends"

# cmake --install gives anyone the packages' files, and every file it
# installs is in a package (debhelper adds each package's changelog and
# copyright and compresses man pages).
rm -rf "$work/by-hand"
DESTDIR=$work/by-hand cmake --install "$work/src/debian/build" >/dev/null
by_hand=$(cd "$work/by-hand" && find . -type f | sed 's|^\./||' | sort)
packaged=$(for d in "${debs[@]}"; do dpkg-deb --fsys-tarfile "$d" | tar -t; done |
	grep -v '/$' | sed 's|^\./||; s|\(man/.*\)\.gz$|\1|' |
	grep -Ev '^usr/share/doc/[^/]+/(changelog\.Debian\.gz|copyright)$' | sort)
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

# A Pi without a display builds the module's and the command's packages
# only, and CMake finds neither Qt nor GoogleTest.
"$top/scripts/build-packages.sh" --no-gui --no-board "$work/headless" >/dev/null
built=$(cd "$work/headless" && ls -- *.deb | sed 's/_.*//' | grep -v dbgsym | sort | tr '\n' ' ')
[ "$built" = "tessivo tessivo-dkms " ] || fail "--no-gui --no-board built: $built"
cache_file=$work/headless/src/debian/build/CMakeCache.txt
! grep -E 'Qt6_DIR|GTest_DIR|FUSE3' "$cache_file" ||
	fail "the build without the picker and the board looked for Qt, GoogleTest or FUSE"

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

# DKMS builds nothing for a kernel without its headers.  On a BCM2835 the
# package then names the running kernel's; elsewhere (this machine) no kernel
# could use the module and it says nothing.  The postinst again, on a device
# tree faked for it alone in a mount namespace of its own.
on_bcm2835() {
	unshare --mount --propagation private sh -ec '
		mkdir -p /sys/firmware
		mount -t tmpfs tmpfs /sys/firmware
		mkdir -p /sys/firmware/devicetree/base
		printf "raspberrypi,model-zero\0brcm,bcm2835\0" >/sys/firmware/devicetree/base/compatible
		exec "$@"' sh "$@"
}
on_bcm2835 /var/lib/dpkg/info/tessivo-dkms.postinst configure "$deb_version" >"$work/pi.log" 2>&1 ||
	fail "tessivo-dkms's postinst failed on a BCM2835: $(cat "$work/pi.log")"
running=$(uname -r)
hint="no module for the running kernel $running: its headers are not installed"
if [ ! -d "/lib/modules/$running/build" ]; then
	grep -q "$hint\. Install them (sudo apt-get install linux-headers-$running)" "$work/pi.log" ||
		fail "on a BCM2835 the install did not say which headers $running needs: $(cat "$work/pi.log")"
elif grep -q "$hint" "$work/pi.log"; then
	fail "the install asks for headers that are installed"
fi

# The command, without Qt, reports the packages' version.
[ "$(tessivo --version)" = "tessivo $deb_version" ] || fail "tessivo --version: $(tessivo --version)"
! ldd /usr/bin/tessivo | grep -i qt || fail "the command links Qt"

# What the module needs around it: the udev rule, which also loads it at
# boot where the BCM2835's GPIO block is, and nothing that loads it on any
# machine (modules-load.d, which on this machine would log a missing module).
grep -q 'GROUP="gpio", MODE="0660"' /usr/lib/udev/rules.d/99-tessivo.rules || fail "no udev rule"
grep -q 'ENV{OF_COMPATIBLE_0}=="brcm,bcm2835-gpio"' /usr/lib/udev/rules.d/99-tessivo.rules ||
	fail "no load at boot on a BCM2835"
[ -z "$(find /usr/lib/modules-load.d /etc/modules-load.d -name '*tessivo*' 2>/dev/null)" ] ||
	fail "a modules-load.d file loads tessivo on every machine"
# the trigger rule ships as an example only: applied, it would hold a trigger
cmp -s "$top/driver/90-tessivo-trigger.rules" \
	/usr/share/doc/tessivo-dkms/examples/90-tessivo-trigger.rules ||
	fail "the trigger rule is not the example in tessivo-dkms"
[ ! -e /usr/lib/udev/rules.d/90-tessivo-trigger.rules ] || fail "the trigger rule is applied"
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

# ---- upgrade: the tree changed --------------------------------------------------
# A copy of the tree (so without git) whose module and command differ; the
# same version again would leave both as they are.
changed=$work/changed
rm -rf "$changed"
"$top/scripts/copy-tree.sh" "$changed/src"
marker=changed-$(date +%s)
echo "MODULE_INFO(tessivo_test_build, \"$marker\");" >>"$changed/src/driver/tessivo.c"
"$changed/src/scripts/build-packages.sh" "$changed/out" >/dev/null
new_version=$(dpkg-deb -f "$changed"/out/tessivo-dkms_*_all.deb Version)
dpkg --compare-versions "$new_version" gt "$deb_version" ||
	fail "the changed tree's version $new_version is not above $deb_version"
mapfile -t new_debs < <(debs_of "$changed/out" "$new_version")
say "upgrading to $new_version"
apt_get "$work/upgrade.log" install "${new_debs[@]}"
for p in "${packages[@]}"; do
	[ "$(dpkg-query -W -f='${Version}' "$p")" = "$new_version" ] || fail "$p is not at $new_version"
done
[ "$(tessivo --version)" = "tessivo $new_version" ] || fail "the command is not the new one"
# DKMS's source; the module it builds from it is packages-armel.sh's to check
grep -q "$marker" "/usr/src/tessivo-$version/tessivo.c" || fail "DKMS's source is not the new one"
dkms status -m tessivo -v "$version" | grep -q ': added' || fail "DKMS lost tessivo $version in the upgrade"

purge() {
	say "purging ${packages[*]}"
	apt_get "$work/purge.log" purge "${packages[@]}"
	left=$(leftovers)
	[ -z "$left" ] || fail "left after purge: $left"
}
purge

# ---- upgrade from 0.1 -------------------------------------------------------------
# 0.1's packages, built from the tree with 0.1's debian/, and the service
# enabled there; the upgrade moves the command, its service and its manual
# to the package tessivo.
old_debian "$work/debian-0.1"
if [ -d "$work/debian-0.1" ]; then
	old=$work/old
	rm -rf "$old"
	"$top/scripts/copy-tree.sh" "$old/src"
	rm -rf "$old/src/debian"
	cp -a "$work/debian-0.1" "$old/src/debian"
	# the tree's tests need GoogleTest, which a package build no longer has
	sed -i 's/-DTESSIVO_SYSTEMD_UNIT_DIR=/-DBUILD_TESTING=OFF &/' "$old/src/debian/rules"
	# -d: 0.1's build dependencies less the tests' are here
	(cd "$old/src" && dpkg-buildpackage -b -d -uc -us -j"$(nproc)") >"$old/build.log" 2>&1 ||
		{ tail -n 40 "$old/build.log"; fail "0.1's packages did not build"; }
	old_debs=("$old/tessivo-dkms_0.1_all.deb" "$old/tessivo-gui_0.1_$arch.deb"
		"$old/tessivo-virtual-board_0.1_$arch.deb")
	say "installing 0.1's packages"
	apt_get "$work/install-0.1.log" install "${old_debs[@]}"
	[ "$(dpkg-query -S /usr/bin/tessivo)" = "tessivo-gui: /usr/bin/tessivo" ] ||
		fail "0.1's tessivo-gui does not hold the command"
	systemctl enable tessivo-cpu.service >/dev/null 2>&1 || fail "enabling tessivo-cpu.service"

	say "upgrading from 0.1 to $deb_version"
	apt_get "$work/upgrade-0.1.log" install "${debs[@]}"
	# Its one complaint allowed: it cannot remove 0.1's /lib/systemd, which
	# merged /usr makes /usr/lib/systemd, where the unit has gone (Debian 13).
	! grep -E 'dpkg: (warning|error)' "$work/upgrade-0.1.log" |
		grep -v "unable to delete old directory '/lib/systemd\(/system\)\?': Directory not empty" ||
		fail "dpkg complained in the upgrade"
	for p in "${packages[@]}"; do
		[ "$(dpkg-query -W -f='${Version}' "$p")" = "$deb_version" ] || fail "$p is not at $deb_version"
	done
	# every file of the command's package is its own, and in place
	while read -r f; do
		[ -f "$f" ] || continue
		owner=$(dpkg-query -S "$f" | sed 's/: .*//')
		[ "$owner" = tessivo ] || fail "$f belongs to '$owner' after the upgrade"
	done < <(dpkg-query -L tessivo)
	verify=$(dpkg --verify "${packages[@]}" 2>&1 || true)
	[ -z "$verify" ] || fail "files of the upgraded packages are missing or changed: $verify"
	[ "$(systemctl is-enabled tessivo-cpu.service 2>/dev/null)" = enabled ] ||
		fail "tessivo-cpu.service is no longer enabled after the upgrade"
	[ "$(tessivo --version)" = "tessivo $deb_version" ] || fail "the command is not the new one"
	purge
else
	say "not checked: the upgrade from 0.1 (no git history to take its debian/ from)"
fi

if [ $fails -gt 0 ]; then
	say "$fails check(s) failed"
	exit 1
fi
say "all checks passed"
