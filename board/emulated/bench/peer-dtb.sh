#!/usr/bin/env bash
# The peer's device tree: a copy of a Pi's stock tree (pin controller
# bound) with Linux's software PWM on each LED line and an LED of
# leds-pwm on each PWM, as a kernel engineer would wire the board without
# this project's module.
#
#   peer-dtb.sh IN OUT PERIOD_NS LABEL_RED LABEL_GREEN LABEL_BLUE
#
# The lines come from the board's wiring (include/bcm2835_gpio.h); each
# LED's max-brightness is 2, so that brightness N is a duty of N/2, as a
# colour code's digit.
set -euo pipefail
[ $# -eq 6 ] || { sed -n '7p' "$0" | sed 's/^# *//' >&2; exit 2; }
in=$1 out=$2 period=$3
labels=("$4" "$5" "$6")
header=$(dirname "$0")/../../../include/bcm2835_gpio.h
PATH=$PATH:/usr/sbin:/sbin

gpio_of() {
	sed -n "s/^#define BOARD_$1_GPIO[[:space:]]*\([0-9]*\)u\$/\1/p" "$header"
}
lines=("$(gpio_of RED)" "$(gpio_of GREEN)" "$(gpio_of BLUE)")
for l in "${lines[@]}"; do
	[ -n "$l" ] || { echo "peer-dtb: no LED line in $header" >&2; exit 1; }
done

[ "$in" -ef "$out" ] || cp "$in" "$out"
gpio=$(fdtget -t u "$out" /soc/gpio@7e200000 phandle)
# new phandles above every one the tree has
last=$(dtc -q -I dtb -O dts "$out" | sed -n 's/.*phandle = <\(0x[0-9a-f]*\)>;.*/\1/p' |
	sort -u | while read -r p; do echo $((p)); done | sort -n | tail -n 1)
fdtput -c "$out" /pwm-leds
fdtput -t s "$out" /pwm-leds compatible pwm-leds
for i in 0 1 2; do
	name=${labels[i]}
	pwm=/pwm-gpio-${lines[i]}
	phandle=$((last + 1 + i))
	fdtput -c "$out" "$pwm"
	fdtput -t s "$out" "$pwm" compatible pwm-gpio
	fdtput -t u "$out" "$pwm" '#pwm-cells' 3
	fdtput -t u "$out" "$pwm" gpios "$gpio" "${lines[i]}" 0
	fdtput -t u "$out" "$pwm" phandle "$phandle"
	fdtput -c "$out" "/pwm-leds/$name"
	fdtput -t u "$out" "/pwm-leds/$name" pwms "$phandle" 0 "$period" 0
	fdtput -t u "$out" "/pwm-leds/$name" max-brightness 2
	fdtput -t s "$out" "/pwm-leds/$name" label "$name"
done
