#!/usr/bin/env bash
# The module's udev rule as systemd's udev reads it: the node's access, and
# the load at boot only where the device tree has the BCM2835's GPIO block,
# never for a PC's devices or a later Pi's GPIO block, so that a machine
# with the package and no such block logs nothing.  And the trigger rule the
# README offers: the trigger written to red's LED as it is added, to no
# other device, at no other action.  udevadm is Debian 13's,
# from its root (board/roots), on a made-up sysfs, so any machine can run
# it; needs root, skips without.
#   udev-check.sh
set -euo pipefail

here=$(cd "$(dirname "$0")" && pwd)
src=$(cd "$here/.." && pwd)
rules=(99-tessivo.rules 90-tessivo-trigger.rules)

if [ "${1:-}" != --in-root ]; then
	if [ "$(id -u)" -ne 0 ]; then
		echo "SKIP: the Debian 13 root that has udevadm needs root"
		exit 77
	fi
	work=$(mktemp -d)
	trap 'rm -rf --one-file-system "$work"' EXIT
	status=0
	"$src/../board/roots/root.sh" --release trixie --arch amd64 --deps udev \
		run --scratch "$work/layer" -- "$here/udev-check.sh" --in-root || status=$?
	exit "$status"
fi

# --- in the root, in its own mount namespace, on a throwaway layer ------------
command -v udevadm >/dev/null || { echo "SKIP: no udevadm in the root"; exit 77; }
getent group gpio >/dev/null || groupadd --system gpio
mkdir -p /etc/udev/rules.d
for r in "${rules[@]}"; do
	cp "$src/$r" /etc/udev/rules.d/
	udevadm verify "/etc/udev/rules.d/$r"
done

# A device of the made-up sysfs: its path, subsystem and uevent lines.
mount -t tmpfs sysfs /sys
device() {
	local path=/sys/devices/$1 subsystem=$2
	shift 2
	mkdir -p "$path" "/sys/$subsystem"
	ln -s "$(realpath --relative-to="$path" "/sys/$subsystem")" "$path/subsystem"
	printf '%s\n' "$@" >"$path/uevent"
}
# What udev would do for ACTION on the device, as udevadm test lists it.
applied() {
	SYSTEMD_DEVICE_VERIFY_SYSFS=0 udevadm test --action="$2" "/sys/devices/$1" 2>&1
}

fails=0
check() {
	if [ "$2" = yes ]; then
		echo "ok   $1"
	else
		echo "FAIL $1"
		fails=$((fails + 1))
	fi
}

device platform/soc/20200000.gpio bus/platform OF_NAME=gpio OF_FULLNAME=/soc/gpio@7e200000 \
	OF_COMPATIBLE_0=brcm,bcm2835-gpio OF_COMPATIBLE_N=1 "MODALIAS=of:NgpioT(null)Cbrcm,bcm2835-gpio"
device platform/emmc2bus/fe200000.gpio bus/platform OF_NAME=gpio OF_FULLNAME=/emmc2bus/gpio@7e200000 \
	OF_COMPATIBLE_0=brcm,bcm2711-gpio OF_COMPATIBLE_N=1 "MODALIAS=of:NgpioT(null)Cbrcm,bcm2711-gpio"
device platform/serial8250 bus/platform MODALIAS=platform:serial8250
device platform/PNP0C14:00 bus/platform MODALIAS=acpi:PNP0C14:
device virtual/tessivo/tessivo class/tessivo MAJOR=240 MINOR=0 DEVNAME=tessivo
for c in red green; do
	device "virtual/tessivo/tessivo/tessivo:$c:indicator" class/leds ""
	echo none >"/sys/devices/virtual/tessivo/tessivo/tessivo:$c:indicator/trigger"
done

# What udev's output says it does: loads the module (yes or no), or writes
# a trigger to the device (its name, - for none; test mode only logs it).
loads() {
	if grep -q "RUN{builtin} : kmod load tessivo" <<<"$1"; then echo yes; else echo no; fi
}
trigger() {
	local t
	t=$(sed -n "s|.*90-tessivo-trigger.rules:[0-9]* .*ATTR{/sys/devices/$2/trigger}=\"\(.*\)\".*|\1|p" \
		<<<"$1")
	echo "${t:--}"
}

# what | device | action | want
cases=(
	"loads|platform/soc/20200000.gpio|add|yes"
	"loads|platform/soc/20200000.gpio|change|no"
	"loads|platform/emmc2bus/fe200000.gpio|add|no"
	"loads|platform/serial8250|add|no"
	"loads|platform/PNP0C14:00|add|no"
	"trigger|virtual/tessivo/tessivo/tessivo:red:indicator|add|heartbeat"
	"trigger|virtual/tessivo/tessivo/tessivo:red:indicator|change|-"
	"trigger|virtual/tessivo/tessivo/tessivo:green:indicator|add|-"
	"trigger|virtual/tessivo/tessivo|add|-"
)
for c in "${cases[@]}"; do
	IFS='|' read -r what dev action want <<<"$c"
	got=$("$what" "$(applied "$dev" "$action")" "$dev")
	ok=no
	[ "$got" != "$want" ] || ok=yes
	check "$what.$dev.$action: $got (want $want)" "$ok"
done

out=$(applied virtual/tessivo/tessivo add)
gid=$(getent group gpio | cut -d: -f3)
ok=no
grep -q "99-tessivo.rules:[0-9]* GROUP $gid" <<<"$out" &&
	grep -q "99-tessivo.rules:[0-9]* MODE 0660" <<<"$out" &&
	grep -q "TAGS=.*:systemd:" <<<"$out" && ok=yes
check "node: group gpio ($gid), mode 0660, tagged for systemd" "$ok"

[ "$fails" -eq 0 ] || { echo "udev-check: $fails check(s) failed"; exit 1; }
echo "udev-check: all checks passed"
