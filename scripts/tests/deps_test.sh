#!/usr/bin/env bash
# deps.sh on a Pi: which kernel headers it installs for the running kernel,
# and what each set brings (a Pi without a display gets no Qt), with apt,
# dpkg and uname replaced by stubs that know a given archive.
set -euo pipefail
deps=$(cd "$(dirname "$0")/.." && pwd)/deps.sh
work=$(mktemp -d "${TMPDIR:-/tmp}/tessivo-deps-XXXXXX")
trap 'rm -rf "$work"' EXIT

mkdir "$work/bin"
stub() {
	printf '#!/bin/sh\n%s\n' "$2" >"$work/bin/$1"
	chmod +x "$work/bin/$1"
}
stub uname 'echo "$KERNEL"'
stub id 'echo 0'
stub dpkg 'case $1 in --print-architecture) echo armel ;; esac'
stub dpkg-query 'exit 1'
stub apt-get 'exit 0'
# apt-cache show NAME...: known when every NAME is in $KNOWN
stub apt-cache '[ "$1" = show ] || exit 1; shift; [ "$1" != --no-all-versions ] || shift
for n; do case " $KNOWN " in *" $n "*) ;; *) exit 100 ;; esac; done'

fails=0
# kernel | what the archive knows | headers installed | what stderr says
cases=(
	"6.1.0-50-rpi|linux-headers-rpi linux-headers-6.1.0-50-rpi|linux-headers-rpi linux-headers-6.1.0-50-rpi|"
	"6.12.107+deb13-rpi|linux-headers-rpi|linux-headers-rpi|gone from the archive"
	"6.6.51+rpt-rpi-v6|linux-headers-rpi-v6 linux-headers-6.6.51+rpt-rpi-v6|linux-headers-rpi-v6 linux-headers-6.6.51+rpt-rpi-v6|"
	"5.10.103+|raspberrypi-kernel-headers|raspberrypi-kernel-headers|gone from the archive"
	"6.1.0-50-rpi|linux-headers-6.1.0-50-rpi|linux-headers-6.1.0-50-rpi|"
	"6.1.0-49-rpi||none|module cannot be built"
)
for c in "${cases[@]}"; do
	IFS='|' read -r kernel known want said <<<"$c"
	status=0
	out=$(PATH="$work/bin:$PATH" KERNEL=$kernel KNOWN="$known" "$deps" run --print \
		2>"$work/err") || status=$?
	got=$(grep -E 'headers' <<<"$out" | tr '\n' ' ' | sed 's/ $//' || true)
	[ -n "$got" ] || got=none
	if [ "$status" -ne 0 ] || [ "$got" != "$want" ] ||
		{ [ -n "$said" ] && ! grep -q "$said" "$work/err"; } ||
		{ [ -z "$said" ] && [ -s "$work/err" ]; } ||
		! grep -qx kmod <<<"$out"; then
		echo "FAIL $kernel with [$known]: exit $status, headers '$got' (want '$want')," \
			"stderr: $(cat "$work/err")"
		fails=$((fails + 1))
	else
		echo "ok $kernel with [$known]: $got"
	fi
done

# set | packages it must list | packages it must not
sets=(
	"headless|build-essential cmake pkg-config kmod linux-headers-rpi debhelper dh-dkms dkms systemd-dev|qt6-base-dev libfuse3-dev libgtest-dev"
	"package|qt6-base-dev libfuse3-dev kmod linux-headers-rpi dh-dkms|libgtest-dev"
	"run|qt6-base-dev libfuse3-dev fuse3 libgtest-dev kmod linux-headers-rpi|dh-dkms"
	"userspace|qt6-base-dev libgtest-dev|kmod linux-headers-rpi dh-dkms"
)
for c in "${sets[@]}"; do
	IFS='|' read -r set want unwanted <<<"$c"
	out=$(PATH="$work/bin:$PATH" KERNEL=6.1.0-50-rpi KNOWN="linux-headers-rpi linux-headers-6.1.0-50-rpi systemd-dev" \
		"$deps" "$set" --print 2>/dev/null) || { echo "FAIL deps.sh $set --print: exit $?"; fails=$((fails + 1)); continue; }
	bad=
	for p in $want; do grep -qx "$p" <<<"$out" || bad+=" missing $p"; done
	for p in $unwanted; do ! grep -qx "$p" <<<"$out" || bad+=" has $p"; done
	if [ -n "$bad" ]; then
		echo "FAIL the set $set:$bad"
		fails=$((fails + 1))
	else
		echo "ok the set $set"
	fi
done
[ "$fails" -eq 0 ]
