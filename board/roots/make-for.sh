# Sourced by the module builds: make_for RELEASE DIR... sets make_cmd to a
# make for kernel headers of Debian RELEASE. Headers name their release's
# compiler (gcc-12 on Debian 12, gcc-14 on 13) and come with Kbuild tools
# linked against its glibc, so on a machine of another release make runs
# in an amd64 root of RELEASE (root.sh), each DIR bound in writable. That
# needs root: make_for fails without it, having said why.
# shellcheck shell=bash

make_for_roots=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
. "$make_for_roots/../apt-sources.sh"

make_for() {
	local release=$1 roots=$make_for_roots d
	shift
	make_cmd=(make)
	[ "$release" != "$(host_release)" ] || return 0
	if [ "$(id -u)" -ne 0 ]; then
		echo "headers of $release build in a $release root, which needs root" >&2
		return 1
	fi
	# made ready first, so that its package installs stay out of the build's log
	"$roots/root.sh" --release "$release" --arch amd64 --deps kbuild path >/dev/null || return 1
	make_cmd=("$roots/root.sh" --release "$release" --arch amd64 --deps kbuild run)
	for d; do
		make_cmd+=(--bind "$d")
	done
	make_cmd+=(-- make)
}
