#!/usr/bin/env bash
# Runs the shipped tessivo_gui on a real X server (its own Xvfb) and works it
# with the mouse and keyboard as a user would.
#
#   desktop.sh BINARY [--screen WxH] [--scale N] [--shots DIR]
#
# checks the window's place, the palette's colours, a click, the demo's first
# colours and Escape, on a screen of WxH (default 1024x768) at the integer
# QT_SCALE_FACTOR N (default 1). The window keeps the design's place where
# it fits and is moved just onto the screen where it does not. --shots keeps
# DIR/palette.png, DIR/demo.png (the window) and DIR/screen.png (the whole
# screen).
#
# The program writes the fixed path /dev/tessivo. It runs in a private mount
# namespace whose /dev/tessivo is a plain file of ours (private-dev.sh), so a
# real driver or another test's board never sees these colours. Needs root for that and
# Xvfb; exits 77 (skipped) where namespaces are not allowed or there is no
# Xvfb.
set -euo pipefail

bin=$(realpath "$1")
shift
shots=
screen=1024x768
scale=1
while [ $# -gt 0 ]; do
	case $1 in
	--shots) shots=$(realpath "${2:?--shots needs a directory}") ;;
	--screen) screen=${2:?--screen needs WxH} ;;
	--scale) scale=${2:?--scale needs a whole number} ;;
	*) echo "usage: desktop.sh BINARY [--screen WxH] [--scale N] [--shots DIR]" >&2; exit 2 ;;
	esac
	shift 2
done
screen_w=${screen%x*} screen_h=${screen#*x}
# A length of the design's, in the screen's pixels.
px() { echo $(($1 * scale)); }

# The first `convert` on PATH may be a stand-in; ImageMagick's own tools.
convert=/usr/bin/convert
import=/usr/bin/import

here=$(dirname "$0")
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
# shellcheck source=gui/tools/xserver.sh
. "$here/xserver.sh"

if ! unshare --mount true 2>/dev/null; then
	echo "SKIP: no private mount namespace here (needs root)"
	exit 77
fi
if ! command -v Xvfb >/dev/null; then
	echo "SKIP: no X server here (Xvfb, package xvfb)"
	exit 77
fi

start_xvfb "$screen"
export QT_SCALE_FACTOR=$scale

: >"$tmp/device"
TMPDIR=$tmp "$here/private-dev.sh" --node "$tmp/device" "$bin" >"$tmp/app.log" 2>&1 &
app=$!
stop+=("$app")

size="$(px 449)x$(px 192)"
window=
for _ in $(seq 200); do
	window=$(xwininfo -root -tree 2>/dev/null |
		awk -v size=" $size+" '/"Tessivo colour picker": \("tessivo_gui"/ && index($0, size) {print $1; exit}')
	[ -n "$window" ] && break
	kill -0 "$app" 2>/dev/null || fail "the program ended early: $(cat "$tmp/app.log")"
	sleep 0.05
done
[ -n "$window" ] || fail "no $size window titled 'Tessivo colour picker'"
# The design's place, or where the window's right or bottom edge meets the
# screen's (there is no window manager, so no frame).
x0=$(px 353) y0=$(px 170)
[ $((x0 + $(px 449))) -le "$screen_w" ] || x0=$((screen_w - $(px 449)))
[ $((y0 + $(px 192))) -le "$screen_h" ] || y0=$((screen_h - $(px 192)))
geometry=$(xwininfo -id "$window" | awk '/Absolute upper-left X/ {x=$4} /Absolute upper-left Y/ {y=$4} END {print x "," y}')
[ "$geometry" = "$x0,$y0" ] || fail "window at $geometry, not $x0,$y0"
# Colour of the pixel at x,y of a picture, as #RRGGBB.
pixel() {
	"$convert" "$1" -crop "1x1+$2+$3" +repage -depth 8 txt:- | grep -o '#[0-9A-F]\{6\}' | head -1
}

# A picture of the window once the pixel at x,y shows the colour, that is
# once the paint has landed.
shoot() {
	local file=$1 x=$2 y=$3 colour=$4
	for _ in $(seq 100); do
		"$import" -window "$window" "$file"
		[ "$(pixel "$file" "$x" "$y")" = "$colour" ] && return 0
		sleep 0.05
	done
	fail "$(basename "$file" .png): the pixel at $x,$y never showed $colour"
}

shoot "$tmp/palette.png" "$(px 24)" "$(px 26)" "#800000"
if [ -n "$shots" ]; then
	"$import" -window root "$tmp/screen.png"
fi
# Cells are 46 or 45 wide and 48 high, 4 apart, inside a margin of 2.
codes=(100 200 211 110 220 221 000 111 222
	010 020 121 011 022 122 120 021 210
	001 002 112 101 202 212 012 102 201)
level() { case $1 in 0) echo 00 ;; 1) echo 80 ;; 2) echo FF ;; esac; }
for i in "${!codes[@]}"; do
	code=${codes[$i]}
	x=$(px $((2 + (i % 9) * 50 + 22))) y=$(px $((2 + (i / 9) * 52 + 24)))
	want="#$(level "${code:0:1}")$(level "${code:1:1}")$(level "${code:2:1}")"
	got=$(pixel "$tmp/palette.png" $x $y)
	[ "$got" = "$want" ] || fail "cell $code shows $got, not $want"
done
[ "$(pixel "$tmp/palette.png" 0 0)" = "#000000" ] || fail "the margin is not black"

# Wait until the device file holds the text, a few seconds at most.
expect_device() {
	for _ in $(seq 100); do
		[ "$(cat "$tmp/device")" = "$1" ] && return 0
		sleep 0.05
	done
	fail "device holds '$(cat "$tmp/device")', not '$1'"
}

# The orange cell, column 9 of row 2.
xdotool mousemove $((x0 + $(px $((2 + 8 * 50 + 22))))) $((y0 + $(px $((2 + 52 + 24))))) click 1
expect_device 210

# The keyboard, once the window has it (there is no window manager to give
# it): the click left the focus on the orange cell; Left moves it, and its
# ring, to the cell before, 021, and Space picks that.
xdotool windowfocus --sync "$window" key Left
shoot "$tmp/focus.png" "$(px $((2 + 7 * 50 + 22)))" "$(px $((2 + 52 + 4)))" "#000000"
xdotool key space
expect_device 021

# Demo Mode: the panel replaces the palette, and one second later the
# "27" table starts.
xdotool mousemove $((x0 + $(px 100))) $((y0 + $(px 174))) click 1
# The panel's own colour, not the window's black, also where the palette
# showed orange.
for _ in $(seq 100); do
	"$import" -window "$window" "$tmp/demo.png"
	panel=$(pixel "$tmp/demo.png" "$(px 3)" "$(px 3)")
	[ "$panel" != "#000000" ] && break
	sleep 0.05
done
[ "$panel" != "#000000" ] || fail "the demo panel is black"
[ "$(pixel "$tmp/demo.png" "$(px 420)" "$(px 80)")" = "$panel" ] || fail "the demo panel still shows the palette"
expect_device 100
expect_device 200

# Escape ends the program at once, with status 0, and the LED keeps its colour.
xdotool mousemove $((x0 + $(px 200))) $((y0 + $(px 80))) key Escape
status=0
for _ in $(seq 100); do
	kill -0 "$app" 2>/dev/null || break
	sleep 0.05
done
kill -0 "$app" 2>/dev/null && fail "Escape did not end the program"
wait "$app" || status=$?
stop=("${stop[0]}") # Xvfb's alone
[ "$status" = 0 ] || fail "exit status $status: $(cat "$tmp/app.log")"
last=$(cat "$tmp/device")
[ "$last" = 200 ] || [ "$last" = 211 ] || fail "device holds '$last' after Escape"

if [ -n "$shots" ]; then
	mkdir -p "$shots"
	cp "$tmp/palette.png" "$tmp/focus.png" "$tmp/demo.png" "$tmp/screen.png" "$shots/"
	echo "pictures in $shots"
fi
echo "PASS: window, palette, click, demo and Escape on a real X server, $screen at scale $scale"
