#!/usr/bin/env bash
# Runs a command in a private mount namespace whose /dev is a tmpfs of its
# own with the usual nodes and /dev/fuse bound in, so that nothing it does
# at /dev/tessivo reaches a real driver or another run's board:
#   private-dev.sh [--node FILE] COMMAND [ARGS...]
# --node binds FILE at /dev/tessivo (the picker's device is then a plain
# file); without it /dev/tessivo does not exist, for a virtual board to
# serve. It takes an empty directory under $TMPDIR, for the caller to
# remove. Needs root; exits 77 where namespaces are not allowed.
set -euo pipefail
node=
if [ "${1:-}" = --node ]; then
	node=$(realpath "${2:?--node needs a file}")
	shift 2
fi
if ! unshare --mount true 2>/dev/null; then
	echo "SKIP: no private mount namespace here (needs root)"
	exit 77
fi
realdev=$(mktemp -d)
export TESSIVO_REALDEV=$realdev TESSIVO_NODE=$node
exec unshare --mount sh -ec '
	mount --rbind /dev "$TESSIVO_REALDEV"
	mount -t tmpfs -o mode=755 tessivo-dev /dev
	for node in null zero full random urandom tty fuse; do
		[ -e "$TESSIVO_REALDEV/$node" ] || continue
		touch /dev/$node
		mount --bind "$TESSIVO_REALDEV/$node" /dev/$node
	done
	for dir in shm pts; do
		mkdir /dev/$dir
		mount --rbind "$TESSIVO_REALDEV/$dir" /dev/$dir
	done
	if [ -n "$TESSIVO_NODE" ]; then
		touch /dev/tessivo
		mount --bind "$TESSIVO_NODE" /dev/tessivo
	fi
	exec "$@"
' private-dev "$@"
