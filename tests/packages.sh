#!/usr/bin/env bash
# The Debian packages of one release, checked by Debian's own tools: built
# from a copy of the tree (source and binaries), lintian --pedantic on the
# source and the binaries, autopkgtest (debian/tests, and DKMS's test that
# autodep8 adds) in a clean root of the release, and piuparts: install and
# purge, and the upgrades from a local repository of earlier packages: the
# tree's before its last change to debian/, the last build of the
# 0.1-<UTC>.g<hash> versions, and 0.1, where tessivo-gui held the command.
#
# This script itself checks only what those tools cannot: the versions
# (each build above the ones before it, --version as run.sh compares it),
# the source tree left as it was, cmake --install giving the packages'
# files, the headless build without Qt, the headers hint on a BCM2835, and
# an enabled service staying enabled across the upgrade from 0.1. The
# module DKMS builds for the board's kernel, booted on the emulated board,
# is packages-armel.sh's.
#   packages.sh WORKDIR [--release NAME]
#   --release NAME  on another Debian release: the build in an amd64 root
#                   of it (board/roots/root.sh), on a throwaway layer
# Needs root; exits 77 (skipped) without it. Nothing is installed on this
# machine: the installs are in throwaway roots.
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
usage="usage: packages.sh WORKDIR [--release NAME]"
phase=
if [ "${1:-}" = --phase ]; then
	phase=$2
	shift 2
fi
work=$(realpath -m "${1:?$usage}")
. "$top/board/apt-sources.sh"
release=$(host_release)
if [ $# -gt 1 ]; then
	[ "$2" = --release ] && [ $# -eq 3 ] || { echo "$usage" >&2; exit 2; }
	release=$3
fi
arch=$(dpkg --print-architecture)
root_sh=$top/board/roots/root.sh
packages=(tessivo-dkms tessivo tessivo-gui tessivo-virtual-board)
# the last tree whose builds were versioned 0.1-<UTC>.g<hash>
legacy=2317885
# 0.1's debian/, where tessivo-gui held the command and its service
debian_0_1=58f8d35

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
finish() {
	if [ $fails -gt 0 ]; then
		say "$fails check(s) failed"
		exit 1
	fi
}
# The packages' files in DIR at VERSION, without the debug symbols.
debs_of() {
	local p
	for p in "${packages[@]}"; do
		case $p in
		*-dkms) echo "$1/${p}_$2_all.deb" ;;
		*) echo "$1/${p}_$2_$arch.deb" ;;
		esac
	done
}
version_of() { dpkg-deb -f "$1"/tessivo-dkms_*_all.deb Version; }
changelog_version() { sed -n '1s/^[^ ]* (\([^)]*\)).*/\1/p' "$1/debian/changelog"; }

# ---- the build, on the release (here, or in its root) ------------------------
build_phase() {
	local tree_before tree_after deb_version v changed by_hand packaged built o
	tree_state() { git -C "$top" status --porcelain=v1 2>/dev/null || true; }
	tree_before=$(tree_state)
	"$top/scripts/build-packages.sh" "$work/new" >/dev/null
	tree_after=$(tree_state)
	[ "$tree_after" = "$tree_before" ] ||
		fail "the package build changed the source tree: $(diff <(echo "$tree_before") <(echo "$tree_after"))"
	deb_version=$(version_of "$work/new")
	mapfile -t debs < <(debs_of "$work/new" "$deb_version")
	ls "${debs[@]}" "$work/new/tessivo_$deb_version.dsc" >/dev/null
	[ "$("$top/scripts/build-packages.sh" --version)" = "$deb_version" ] ||
		fail "build-packages.sh --version (what run.sh compares) is not the built $deb_version"
	# a change not committed yet, in a copy (so without git), goes above
	changed=$work/changed
	rm -rf "$changed"
	"$top/scripts/copy-tree.sh" "$changed"
	sleep 1
	echo "MODULE_INFO(tessivo_test_build, \"changed\");" >>"$changed/driver/tessivo.c"
	v=$("$changed/scripts/build-packages.sh" --version)
	dpkg --compare-versions "$v" gt "$deb_version" || fail "the changed tree's $v is not above $deb_version"

	say "lintian $(dpkg-query -W -f='${Version}' lintian)"
	# What one release's lintian says and no override can answer on both:
	# each override of a tag only one of them reports is unused (info) on
	# the other, and a tag Debian 13's lintian no longer knows cannot be
	# overridden at all (an override of it is an error there).
	local accepted=(
		# Debian 12's: a unit without an init.d script. The service's
		# confinement (a dynamic user, its devices, the sandbox) is
		# systemd's; an init.d script would run it as root, unconfined.
		'I: tessivo: package-supports-alternative-init-but-no-init\.d-script \[lib/systemd/system/tessivo-cpu\.service\]'
		# Debian 13's: the Standards-Version Debian 12's lintian does not know
		'I: tessivo source: unused-override newer-standards-version .*'
		# Debian 13's: AppStream 1.0 asks for a homepage, which the project
		# has none of (the rest validates: debian/tests/desktop); Debian
		# 12's lintian knows no such tag, so no override serves both
		'W: tessivo-gui: appstream-metadata-validation-failed Problems reported by "appstreamcli validate-tree"\.'
		'N: [0-9]+ hints? overridden.*'
	)
	lintian --pedantic -I -E "$work/new/tessivo_${deb_version}_$arch.changes" 2>"$work/lintian.err" |
		grep -v -x -E -f <(printf '%s\n' "${accepted[@]}") >"$work/lintian.log" || true
	[ ! -s "$work/lintian.log" ] || fail "lintian: $(cat "$work/lintian.log")"
	# An override says why, on the line above it.
	for o in "$top"/debian/*lintian-overrides "$top"/debian/source/lintian-overrides; do
		[ -e "$o" ] || continue
		awk -v f="$o" '!/^#/ && NF && prev !~ /^#/ { print f ": override without a reason: " $0; bad = 1 }
			{ prev = $0 } END { exit bad }' "$o" || fail "an override without its reason"
	done

	# cmake --install gives anyone the packages' files, and the packages
	# hold no file it does not install (debhelper adds each package's
	# changelog, copyright, lintian overrides, compressed manuals and
	# sysusers.d file; the udev rule and the unit are where this release's
	# udev and debhelper put them).
	rm -rf "$work/by-hand"
	DESTDIR=$work/by-hand cmake --install "$work/new/src/debian/build" >/dev/null
	by_hand=$(cd "$work/by-hand" && find . -type f | sed 's|^\./||; s|^lib/|usr/lib/|' | sort)
	packaged=$(for d in "${debs[@]}"; do dpkg-deb --fsys-tarfile "$d" | tar -t; done |
		grep -v '/$' | sed 's|^\./||; s|^lib/|usr/lib/|; s|\(man/.*\)\.gz$|\1|' |
		grep -Ev '^usr/share/doc/[^/]+/(changelog\.gz|copyright)$|^usr/lib/sysusers\.d/|^usr/share/lintian/' |
		sort)
	[ "$by_hand" = "$packaged" ] ||
		fail "cmake --install and the packages differ: $(diff <(echo "$by_hand") <(echo "$packaged"))"
	! dpkg-deb -f "$work/new/tessivo_${deb_version}_$arch.deb" Depends | grep -qi qt ||
		fail "the command's package depends on Qt"

	# A Pi without a display builds the module's and the command's packages
	# only, and CMake finds neither Qt nor GoogleTest.
	"$top/scripts/build-packages.sh" --no-gui --no-board "$work/headless" >/dev/null
	built=$(cd "$work/headless" && ls -- *.deb | sed 's/_.*//' | grep -v dbgsym | sort | tr '\n' ' ')
	[ "$built" = "tessivo tessivo-dkms " ] || fail "--no-gui --no-board built: $built"
	! grep -E 'Qt6_DIR|GTest_DIR|FUSE3' "$work/headless/src/debian/build/CMakeCache.txt" ||
		fail "the build without the picker and the board looked for Qt, GoogleTest or FUSE"

	# The earlier packages, each in a local repository for piuparts.
	for o in "$work"/old-*; do
		[ -d "$o/src" ] || continue
		say "building ${o##*/old-}'s packages"
		rm -f "$o"/*.deb
		# -d: their build dependencies less their tests' are here
		(cd "$o/src" && dpkg-buildpackage -b -d -uc -us -j"$(nproc)") >"$o/build.log" 2>&1 ||
			{ tail -n 40 "$o/build.log"; fail "${o##*/old-}'s packages did not build"; continue; }
		rm -f "$o"/*dbgsym*.deb
		v=$(version_of "$o")
		dpkg --compare-versions "$deb_version" gt "$v" || fail "$deb_version is not above ${o##*/old-}'s $v"
		(cd "$o" && dpkg-scanpackages . /dev/null >Packages 2>/dev/null)
	done
	finish
}

# ---- in a clean root of the release: autopkgtest, then what it cannot ---------
clean_root_phase() {
	local deb_version debs old_debs hint running owner verify
	export DEBIAN_FRONTEND=noninteractive
	deb_version=$(version_of "$work/new")
	mapfile -t debs < <(debs_of "$work/new" "$deb_version")
	apt_get() {
		local log=$1
		shift
		apt-get -y -q "$@" >"$log" 2>&1 || { cat "$log"; fail "apt-get $*"; return 1; }
	}
	apt_get "$work/update.log" update || finish
	apt_get "$work/tools.log" install autopkgtest autodep8 || finish
	say "autopkgtest $(dpkg-query -W -f='${Version}' autopkgtest)"
	# The root goes with the run, so DKMS's test may break it; it skips the
	# kernels the module cannot run on, and builds for none on amd64.
	autopkgtest --ignore-restrictions=breaks-testbed --output-dir "$work/autopkgtest" \
		--setup-commands "apt-get install -y -q linux-headers-$arch" \
		"$work/new/tessivo_$deb_version.dsc" "${debs[@]}" -- null >"$work/autopkgtest.log" 2>&1 ||
		{ grep -A 20 -E ' (FAIL|ERROR)' "$work/autopkgtest.log" || tail -n 40 "$work/autopkgtest.log"; fail "autopkgtest"; }
	cat "$work/autopkgtest/summary"

	apt_get "$work/install.log" install "${debs[@]}"
	# On a BCM2835 without the running kernel's headers, the postinst names
	# the package that has them: again, on a device tree faked for it alone.
	unshare --mount --propagation private sh -ec '
		mkdir -p /sys/firmware/devicetree/base
		mount -t tmpfs tmpfs /sys/firmware
		mkdir -p /sys/firmware/devicetree/base
		printf "raspberrypi,model-zero\0brcm,bcm2835\0" >/sys/firmware/devicetree/base/compatible
		exec "$@"' sh /var/lib/dpkg/info/tessivo-dkms.postinst configure "$deb_version" \
		>"$work/pi.log" 2>&1 || fail "tessivo-dkms's postinst failed on a BCM2835: $(cat "$work/pi.log")"
	running=$(uname -r)
	hint="no module for the running kernel $running: its headers are not installed"
	if [ ! -d "/lib/modules/$running/build" ]; then
		grep -q "$hint\. Install them (sudo apt-get install linux-headers-$running)" "$work/pi.log" ||
			fail "on a BCM2835 the install did not say which headers $running needs: $(cat "$work/pi.log")"
	elif grep -q "$hint" "$work/pi.log"; then
		fail "the install asks for headers that are installed"
	fi

	# From 0.1, with the service enabled there: the command, its service and
	# its manual move to the package tessivo, and the service stays enabled.
	if [ -d "$work/old-0.1" ]; then
		apt_get "$work/purge.log" purge "${packages[@]}"
		old_debs=("$work/old-0.1/tessivo-dkms_0.1_all.deb" "$work/old-0.1/tessivo-gui_0.1_$arch.deb"
			"$work/old-0.1/tessivo-virtual-board_0.1_$arch.deb")
		apt_get "$work/install-0.1.log" install "${old_debs[@]}"
		[ "$(dpkg-query -S /usr/bin/tessivo)" = "tessivo-gui: /usr/bin/tessivo" ] ||
			fail "0.1's tessivo-gui does not hold the command"
		systemctl enable tessivo-cpu.service >/dev/null 2>&1 || fail "enabling tessivo-cpu.service"
		say "upgrading from 0.1 to $deb_version, tessivo-cpu.service enabled"
		apt_get "$work/upgrade-0.1.log" install "${debs[@]}"
		# Its one complaint allowed: it cannot remove 0.1's /lib/systemd,
		# which merged /usr makes /usr/lib/systemd, where the unit has gone.
		! grep -E 'dpkg: (warning|error)' "$work/upgrade-0.1.log" |
			grep -v "unable to delete old directory '/lib/systemd\(/system\)\?': Directory not empty" ||
			fail "dpkg complained in the upgrade"
		while read -r f; do
			[ -f "$f" ] || continue
			owner=$(dpkg-query -S "$f" | sed 's/: .*//')
			[ "$owner" = tessivo ] || fail "$f belongs to '$owner' after the upgrade"
		done < <(dpkg-query -L tessivo)
		verify=$(dpkg --verify "${packages[@]}" 2>&1 || true)
		[ -z "$verify" ] || fail "files of the upgraded packages are missing or changed: $verify"
		[ "$(systemctl is-enabled tessivo-cpu.service 2>/dev/null)" = enabled ] ||
			fail "tessivo-cpu.service is no longer enabled after the upgrade"
	fi
	finish
}

case $phase in
build) build_phase; exit ;;
clean-root) clean_root_phase; exit ;;
'') ;;
*) echo "$usage" >&2; exit 2 ;;
esac

[ "$(id -u)" -eq 0 ] || skip "the package builds' roots and installs need root"
command -v apt-get >/dev/null || skip "not a Debian system"
command -v piuparts >/dev/null || skip "no piuparts here (scripts/deps.sh packagetest)"
rm -rf "$work"
mkdir -p "$work"

# ---- the earlier trees, from git, which a root may not have --------------------
# Each as its own build-packages.sh copies it, with its version.
old_tree() {
	local name=$1 commit=$2
	git -C "$top" cat-file -e "$commit^{commit}" 2>/dev/null || return 1
	rm -rf "$work/git-$name"
	git clone -q --no-checkout --shared "$top" "$work/git-$name"
	git -C "$work/git-$name" checkout -q "$commit"
	"$work/git-$name/scripts/build-packages.sh" --copy-only "$work/old-$name" >/dev/null
	rm -rf "$work/git-$name"
}
if git -C "$top" rev-parse -q --verify HEAD >/dev/null 2>&1; then
	# before the last change to debian/; the last 0.1-<UTC> build too, when
	# that is not the same scheme
	last=$(git -C "$top" rev-list -1 HEAD -- debian)
	old_tree previous "$last^" || say "not checked: the upgrade from before $last (not in this clone)"
	case $(changelog_version "$work/old-previous/src" 2>/dev/null) in
	0.1-*) ;;
	*) old_tree legacy "$legacy" || say "not checked: the upgrade from $legacy's 0.1-<UTC> build" ;;
	esac
	mkdir -p "$work/old-0.1"
	"$top/scripts/copy-tree.sh" "$work/old-0.1/src"
	rm -rf "$work/old-0.1/src/debian"
	mkdir "$work/old-0.1/src/debian"
	git -C "$top" archive "$debian_0_1" debian | tar -x -C "$work/old-0.1/src/debian" --strip-components=1
	# the tree's tests need GoogleTest, which a package build no longer has
	sed -i 's/-DTESSIVO_SYSTEMD_UNIT_DIR=/-DBUILD_TESTING=OFF &/' "$work/old-0.1/src/debian/rules"
else
	say "not checked: the upgrades from earlier packages (no git history)"
fi

# ---- build and lint, on the release -------------------------------------------
status=0
if [ "$release" = "$(host_release)" ]; then
	"$0" --phase build "$work" || status=$?
else
	"$root_sh" --release "$release" --arch "$arch" --deps package,packagetest \
		run --bind "$work" --scratch "$work/layer" -- "$0" --phase build "$work" || status=$?
	[ "$status" -ne 75 ] || skip "the Debian archive here cannot serve a $release root"
fi
[ "$status" -eq 0 ] || fails=$((fails + 1))
deb_version=$(version_of "$work/new")
mapfile -t debs < <(debs_of "$work/new" "$deb_version")

# ---- autopkgtest and the installs, in a clean root ---------------------------
say "in a clean $release root"
status=0
"$root_sh" --release "$release" --arch "$arch" --deps none \
	run --bind "$work" --scratch "$work/clean-layer" -- "$0" --phase clean-root "$work" || status=$?
[ "$status" -ne 75 ] || skip "the Debian archive here cannot serve a $release root"
[ "$status" -eq 0 ] || fails=$((fails + 1))

# ---- piuparts, on a copy of the clean root --------------------------------------
# systemd, which the group's sysusers.d file brings into a minimal root,
# leaves these behind when piuparts purges it; none is the packages'.
ignore=()
for f in /root/.ssh/ /var/cache/private/ /var/lib/private/ /var/lib/systemd/coredump/ \
	/var/lib/systemd/pstore/ /var/log/private/ /etc/default/locale /etc/vconsole.conf; do
	ignore+=(-i "$f")
done
# the root's archives: the release's own as the mirror, the rest as more
mapfile -t sources < <(release_sources "$release")
mirror=
repos=()
for s in "${sources[@]}"; do
	read -r _ url suite _ <<<"$s"
	if [ "$suite" = "$release" ] && [ -z "$mirror" ]; then
		mirror=$url
	else
		repos+=(--extra-repo "$s")
	fi
done
minbase=$("$root_sh" --release "$release" --arch "$arch" --deps none path)
# Install and purge once, with the first upgrade; each other upgrade alone.
piuparts_run() {
	local what=$1
	shift
	say "piuparts: $what"
	# In namespaces of its own: its mounts go with it however it ends, and
	# its lsof sees only its own processes and mounts, never a FUSE mount
	# (a virtual board's) that does not answer.
	unshare --mount --propagation private --pid --fork --mount-proc sh -c '
		awk '\''$3 ~ /^fuse/ { print $2 }'\'' /proc/self/mounts | xargs -r -n 1 umount -l
		exec "$@"' sh piuparts "${ignore[@]}" --existing-chroot="$minbase" -d "$release" -m "$mirror" "${repos[@]}" \
		--tmpdir="$work" "$@" "${debs[@]}" >"$work/piuparts.log" 2>&1 ||
		{ grep -B 5 -A 30 'ERROR' "$work/piuparts.log" | head -n 80; fail "piuparts: $what"; }
	mv "$work/piuparts.log" "$work/piuparts-${what//[^a-z0-9.]/_}.log"
}
purge_test=()
for o in "$work"/old-*; do
	[ -s "$o/Packages" ] || continue
	piuparts_run "upgrade from $(version_of "$o")" "${purge_test[@]}" \
		--bindmount="$o" --extra-repo "deb [trusted=yes] file://$o ./"
	purge_test=(--no-install-purge-test)
done
[ ${#purge_test[@]} -gt 0 ] || piuparts_run "install and purge" --no-upgrade-test
finish
say "all checks passed"
