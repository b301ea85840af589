#!/usr/bin/env bash
# A Debian root of a given release and architecture: armel, the
# architecture of a first-generation Pi, whose programs run here through
# qemu-user-static and binfmt_misc, or amd64, for another release's tools
# (trixie's kernel builds, its packages). It is made once with debootstrap
# and kept in the cache beside the kernel packages (board/fetch-kernel.sh),
# so a clean clone reuses it.
#
#   root.sh [OPTION]... path     print the root's path, making it first if
#                    needed and installing what `scripts/deps.sh SET` lists
#   root.sh [OPTION]... run [--bind DIR]... [--] COMMAND [ARG...]
#                    the same, then run COMMAND in the root as root: this
#                    source tree at its own path, read-only; each DIR at its
#                    own path, writable; the current directory kept when it
#                    is under one of them; with --scratch DIR on a
#                    throwaway overlay of the root whose changes stay in DIR
#                    (what installing packages for a test needs)
#   root.sh [OPTION]... remove   delete the cached root
#
#   --release NAME   bookworm (the default) or trixie
#   --arch ARCH      armel (the default) or amd64
#   --deps SET[,SET]...  the deps.sh sets to install (default userspace);
#                    none: a root of its own with debootstrap's minimal
#                    system alone, for the packages' tests (a clean root)
#
# Exits 75 when the archive lists packages of the root that it cannot serve.
# Needs root. Every mount the root gets (proc, tmpfs on /tmp, the binds) is
# made in a private mount namespace, so it ends with the command however the
# command ends, and the host never sees one: removing the root cannot walk
# into the host's files. The root's /dev holds only nodes of its own.
set -euo pipefail

here=$(cd "$(dirname "$0")" && pwd)
src=$(cd "$here/../.." && pwd)
. "$here/../cache.sh"
. "$here/../apt-sources.sh"
suite=bookworm
arch=armel
deps=userspace
scratch=
path=/usr/local/sbin:/usr/local/bin:/usr/sbin:/usr/bin:/sbin:/bin
# in every process of the root: see no_pidfd.cpp
preload=/usr/local/lib/tessivo/no_pidfd.so

die() {
	echo "root.sh: $*" >&2
	exit 1
}

usage() {
	echo "usage: root.sh [--release NAME] [--arch ARCH] [--deps SET[,SET]...]" \
		"path | run [--bind DIR]... [--scratch DIR] [--] COMMAND [ARG...] | remove" >&2
	exit 2
}

# Deletes a root, refusing while anything is mounted at or under it.
remove_dir() {
	local dir=$1
	[ -e "$dir" ] || return 0
	if awk -v d="$dir" '$2 == d || index($2, d "/") == 1 { found = 1 } END { exit !found }' \
		/proc/mounts; then
		die "$dir still has mounts; not deleting it"
	fi
	rm -rf --one-file-system "$dir"
}

# qemu-arm registered for ARM ELF files, loaded now (the F flag), so it
# works inside the root without a copy there: from binfmt-support's
# database (Debian 12's qemu-user-static), else from the binfmt.d file
# that systemd-binfmt reads (Debian 13's qemu-user-binfmt), which a
# machine without systemd running never applies.
enable_binfmt() {
	local misc=/proc/sys/fs/binfmt_misc d conf=
	[ -e "$misc/status" ] || mount -t binfmt_misc binfmt_misc "$misc"
	if [ ! -e "$misc/qemu-arm" ]; then
		if update-binfmts --display qemu-arm >/dev/null 2>&1; then
			update-binfmts --enable qemu-arm >&2
		else
			for d in /etc/binfmt.d /run/binfmt.d /usr/lib/binfmt.d; do
				if [ -f "$d/qemu-arm.conf" ]; then
					conf=$d/qemu-arm.conf
					break
				fi
			done
			[ -n "$conf" ] || die "qemu-arm is neither in update-binfmts' database" \
				"nor in binfmt.d (apt-get install qemu-user-static)"
			grep -v -e '^[#;]' -e '^[[:space:]]*$' "$conf" >"$misc/register"
		fi
	fi
	grep -qx enabled "$misc/qemu-arm" ||
		die "qemu-arm is registered but disabled in $misc"
}

# A mirror that lists packages whose files it does not serve cannot make
# the root at all: say so apart (exit 75) from any other failure.
debootstrap_failed() {
	local log=$1 missing
	missing=$(awk '/\.deb:$/ { url = $0; next }
		/ERROR 404/ && url { n = split(url, part, "/"); print substr(part[n], 1, length(part[n]) - 1) }
		{ url = "" }' "$log" | sort -u)
	if [ -n "$missing" ]; then
		echo "root.sh: the archive lists $(wc -l <<<"$missing") file(s) of $suite $arch" \
			"that it does not serve (404), e.g. $(head -n 3 <<<"$missing" | tr '\n' ' ')" >&2
		exit 75
	fi
	die "debootstrap failed; its log: $log"
}

make_root() {
	local new=$root.new sources
	# the archives this machine's apt already uses, updates and security too
	sources=$(release_sources "$suite") || die "no archive to make the root from"
	remove_dir "$new"
	mkdir -p "$new"
	echo "root.sh: debootstrap $suite $arch into $new" >&2
	# debootstrap mounts proc and sys in the root while it works: in a
	# namespace of its own they go with it, even when it is killed.
	unshare --mount --propagation private \
		debootstrap --arch="$arch" --variant=minbase "$suite" "$new" \
		"$(awk -v r="$suite" '$3 == r { print $2; exit }' <<<"$sources")" >&2 ||
		debootstrap_failed "$new/debootstrap/debootstrap.log"
	echo "$sources" >"$new/etc/apt/sources.list"
	# A native root runs the virtual board's tests: a FUSE node of its own.
	[ -n "$emulated" ] || mknod -m 666 "$new/dev/fuse" c 10 229
	mv "$new" "$root"
}

# Emulated dpkg is slow: no fsync per file, no manuals, no recommends. The
# packages' test looks for files named after tessivo, so these are not.
configure_root() {
	rm -f "$root/etc/dpkg/dpkg.cfg.d/90tessivo" "$root/etc/apt/apt.conf.d/90tessivo"
	cat >"$root/etc/dpkg/dpkg.cfg.d/90lean" <<-EOF
		force-unsafe-io
		path-exclude=/usr/share/locale/*
	EOF
	if [ -n "$emulated" ]; then
		cat >>"$root/etc/dpkg/dpkg.cfg.d/90lean" <<-EOF
			path-exclude=/usr/share/man/*
			path-exclude=/usr/share/doc/*
			path-include=/usr/share/doc/*/copyright
		EOF
	fi
	echo 'APT::Install-Recommends "false";' >"$root/etc/apt/apt.conf.d/90lean"
}

# The root's command line, after the mounts: in the root, clean environment,
# on armel the emulated CPU of a first-generation Pi (ARMv6, ARM1176).
in_root() {
	local cwd=/ d
	for d in "${binds[@]}"; do
		case $PWD/ in "$d"/*) cwd=$PWD ;; esac
	done
	exec chroot "$root" /usr/bin/env -i -C "$cwd" PATH="$path" HOME=/root \
		LC_ALL=C.UTF-8 TERM="${TERM:-dumb}" ${emulated:+QEMU_CPU=arm1176} "$@"
}

# Runs in the private namespace: mounts, then the command.
inside() {
	# The root a mount point of its own, so that programs in it can make
	# mount namespaces of their own (unshare refuses to change the
	# propagation of a root that is no mount point).
	if [ -n "$scratch" ]; then
		# a throwaway layer over the cached root, gone with the namespace
		remove_dir "$scratch/upper"
		remove_dir "$scratch/work"
		mkdir -p "$scratch/upper" "$scratch/work" "$scratch/root"
		mount -t overlay overlay \
			-o "lowerdir=$root,upperdir=$scratch/upper,workdir=$scratch/work" "$scratch/root"
		root=$scratch/root
	fi
	mount --bind "$root" "$root"
	mount -t proc proc "$root/proc"
	mount -t tmpfs -o mode=1777 tmpfs "$root/tmp"
	mkdir -p "$root/dev/shm" "$root/dev/pts"
	mount -t tmpfs -o mode=1777 tmpfs "$root/dev/shm"
	# terminals of its own (apt logs through one), not the host's
	mount -t devpts -o newinstance,ptmxmode=0666,mode=620 devpts "$root/dev/pts"
	ln -sfn pts/ptmx "$root/dev/ptmx"
	local d first=1
	for d in "${binds[@]}"; do
		mkdir -p "$root$d"
		mount --bind "$d" "$root$d"
		# the source tree only: its build dirs are bound writable after it
		if [ -n "$first" ]; then
			mount -o remount,bind,ro "$root$d"
			first=
		fi
	done
	cp /etc/resolv.conf "$root/etc/resolv.conf"
	in_root "$@"
}

# Make or refresh the root, then hold it shared while it is used.
prepare() {
	[ -z "$emulated" ] || enable_binfmt
	mkdir -p "$cache"
	exec 9>"$root.lock"
	flock -x 9
	[ -d "$root" ] || make_root
	configure_root
	# an install that was killed is finished first
	if [ "$deps" != none ]; then
		unshare --mount --propagation private "$0" "${options[@]}" __inside "$src" -- \
			sh -c 'dpkg --configure -a && "$@" && apt-get clean' sh "$src/scripts/deps.sh" ${deps//,/ } >&2
	fi
	if [ -n "$emulated" ] && [ ! "$root$preload" -nt "$here/no_pidfd.cpp" ]; then
		unshare --mount --propagation private "$0" "${options[@]}" __inside "$src" -- sh -ec '
			mkdir -p "${2%/*}"
			g++ -O2 -shared -fPIC -Wall -Wextra -Wl,--as-needed -o "$2" "$1" -ldl
			echo "$2" >/etc/ld.so.preload' sh "$here/no_pidfd.cpp" "$preload" >&2
	fi
	flock -s 9
}

# All of it read before it runs: an edit of this file meanwhile changes nothing.
main() {
	[ "$(id -u)" -eq 0 ] || die "needs root (debootstrap, chroot and mounts)"
	options=()
	while [ $# -gt 0 ]; do
		case $1 in
		--release | --arch | --deps | --scratch)
			[ $# -ge 2 ] || usage
			options+=("$1" "$2")
			case $1 in
			--release) suite=$2 ;;
			--arch) arch=$2 ;;
			--deps) deps=$2 ;;
			--scratch) scratch=$2 ;;
			esac
			shift 2
			;;
		*) break ;;
		esac
	done
	case $suite in bookworm | trixie) ;; *) die "unknown release $suite (bookworm or trixie)" ;; esac
	case $arch in
	armel) emulated=1 ;;
	amd64) emulated= ;;
	*) die "unknown architecture $arch (armel or amd64)" ;;
	esac
	root=$cache/$arch-$suite
	[ "$deps" != none ] || root+=-minbase
	[ $# -gt 0 ] || usage
	cmd=$1
	shift
	case $cmd in
	path)
		[ $# -eq 0 ] || usage
		prepare
		echo "$root"
		;;
	run)
		binds=("$src")
		while [ $# -gt 0 ]; do
			case $1 in
			--bind)
				[ $# -ge 2 ] || usage
				mkdir -p "$2"
				binds+=("$(cd "$2" && pwd)")
				shift 2
				;;
			--scratch)
				[ $# -ge 2 ] || usage
				mkdir -p "$2"
				scratch=$(cd "$2" && pwd)
				shift 2
				;;
			--) shift; break ;;
			*) break ;;
			esac
		done
		[ $# -gt 0 ] || usage
		prepare
		unshare --mount --propagation private "$0" "${options[@]}" ${scratch:+--scratch "$scratch"} \
			__inside "${binds[@]}" -- "$@"
		;;
	__inside)
		binds=()
		while [ "$1" != -- ]; do
			binds+=("$1")
			shift
		done
		shift
		inside "$@"
		;;
	remove)
		[ $# -eq 0 ] || usage
		mkdir -p "$cache"
		exec 9>"$root.lock"
		flock -x 9
		remove_dir "$root.new"
		remove_dir "$root"
		;;
	*) usage ;;
	esac
}
main "$@"
exit
