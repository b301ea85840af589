#!/usr/bin/env bash
# run.sh on a first-generation Pi without a display whose packages are
# installed at the tree's version: it loads the module, waits for udev where
# there is udev and says what its absence means where there is none, and
# shows colours on the LED.  In a mount namespace of its own, where the
# device tree, /dev and /usr/bin are stand-ins: apt, dpkg, modprobe, udevadm
# and the command are stubs, and nothing outside is touched.
set -euo pipefail
tree=$(cd "$(dirname "$0")/../.." && pwd)
if [ "$(id -u)" -ne 0 ] || ! unshare --mount true 2>/dev/null; then
	echo "SKIP: needs root and a mount namespace of its own"
	exit 77
fi
work=$(mktemp -d "${TMPDIR:-/tmp}/tessivo-run-XXXXXX")
trap 'rm -rf "$work"' EXIT

# Inside the namespace: a /sys that holds only the Pi's device tree (a
# root may have no /sys/firmware to mount on), a /dev of its own, and a
# /usr/bin of links to the machine's with the stubs in place.
cat >"$work/inside.sh" <<'EOF'
set -euo pipefail
work=$1 tree=$2 udev=$3
mount -t tmpfs tmpfs /sys
mkdir -p /sys/firmware/devicetree/base
printf 'Raspberry Pi Model B Rev 2\0' >/sys/firmware/devicetree/base/model
printf 'raspberrypi,model-b\0brcm,bcm2835\0' >/sys/firmware/devicetree/base/compatible
mount -t tmpfs tmpfs /dev
mknod -m 666 /dev/null c 1 3
mkdir -p "$work/host-bin"
mount --bind /usr/bin "$work/host-bin"
mount -t tmpfs tmpfs /usr/bin
"$work/host-bin/ln" -s "$work"/host-bin/* /usr/bin/
stub() {
	"$work/host-bin/rm" -f "/usr/bin/$1"
	printf '#!/bin/sh\n%s\n' "$2" >"/usr/bin/$1"
	"$work/host-bin/chmod" +x "/usr/bin/$1"
}
stub dpkg 'case $1 in --print-architecture) echo armel ;; *) exit 1 ;; esac'
# every package installed, the tree's own at the tree's version
stub dpkg-query 'case $2 in
*Version*) echo "install ok installed $("'"$tree"'/scripts/build-packages.sh" --version)" ;;
*) echo "install ok installed" ;;
esac'
stub apt-get 'echo "apt-get $*" >>'"$work"'/calls; exit 1'
stub apt-cache 'exit 0'
stub modinfo 'exit 1'
stub modprobe 'echo "modprobe $*" >>'"$work"'/calls; mknod /dev/tessivo c 1 3'
stub tessivo 'echo "tessivo $*" >>'"$work"'/calls; [ "$1" != get ] || echo "210 orange"'
stub sleep ':'
stub cmake 'echo "cmake $*" >>'"$work"'/calls; exit 1'
if [ "$udev" = yes ]; then
	stub udevadm 'echo "udevadm $*" >>'"$work"'/calls'
else
	"$work/host-bin/rm" -f /usr/bin/udevadm
fi
exec env -u DISPLAY -u WAYLAND_DISPLAY PATH=/usr/bin "$tree/run.sh"
EOF

fails=0
# udevadm there | calls that must be made | what the output must say
cases=(
	"yes|modprobe tessivo;udevadm settle;tessivo set red;tessivo set 210|the LED shows red, green, blue and white"
	"no|modprobe tessivo;tessivo set red;tessivo set 210|no udevadm: udev does not run here"
)
for c in "${cases[@]}"; do
	IFS='|' read -r udev want said <<<"$c"
	rm -f "$work/calls"
	status=0
	out=$(unshare --mount --propagation private bash "$work/inside.sh" "$work" "$tree" "$udev" 2>&1) ||
		status=$?
	bad=
	[ "$status" -eq 0 ] || bad+=" exit $status"
	IFS=';' read -ra calls <<<"$want"
	for w in "${calls[@]}"; do
		grep -qx "$w" "$work/calls" 2>/dev/null || bad+=" no call '$w'"
	done
	! grep -q '^\(apt-get\|cmake\) ' "$work/calls" 2>/dev/null || bad+=" installed or built"
	grep -qF "$said" <<<"$out" || bad+=" no '$said'"
	[ "$(grep -c "$said" <<<"$out")" -le 1 ] || bad+=" '$said' more than once"
	! grep -q 'command not found' <<<"$out" || bad+=" a command not found"
	if [ -n "$bad" ]; then
		echo "FAIL with udevadm $udev:$bad"
		printf '  %s\n' "$out"
		fails=$((fails + 1))
	else
		echo "ok with udevadm $udev"
	fi
done
[ "$fails" -eq 0 ]
