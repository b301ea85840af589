#!/usr/bin/env bash
# Pictures of the picker on a real X server for the documentation:
#   gui/tools/screenshot.sh [BINARY] [DIR]
# writes to DIR (default: build/gui/tessivo_gui, docs/), from a 1024x768
# screen at scale 1: palette.png, focus.png (the focus moved by the keyboard)
# and demo.png; from a 1280x800 screen at QT_SCALE_FACTOR=2:
# palette-scale2.png and screen-scale2.png (the whole screen, at half size);
# and led-view.png, the virtual board's LED view showing orange, from the
# tessivo_board of the same build (needs FUSE, so root).
set -euo pipefail
here=$(dirname "$0")
root=$here/../..
bin=${1:-$root/build/gui/tessivo_gui}
dir=${2:-$root/docs}
board=$(dirname "$bin")/../board/virtual/tessivo_board
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
# shellcheck source=gui/tools/xserver.sh
. "$here/xserver.sh"
"$here/desktop.sh" "$bin" --shots "$tmp/1"
"$here/desktop.sh" "$bin" --screen 1280x800 --scale 2 --shots "$tmp/2"

# The LED view on a screen of its own, once its LED shows 210's orange:
# at /dev/tessivo, as ./run.sh serves it, in a /dev of its own; a TERM
# stops the board as a Ctrl-C would.
start_xvfb 1024x768
TMPDIR=$tmp "$here/private-dev.sh" sh -c '
	"$1" >"$2" 2>&1 &
	board=$!
	trap "kill -INT $board" TERM
	until grep -qs " /dev/tessivo fuse" /proc/mounts; do sleep 0.05; done
	printf 210 >/dev/tessivo
	wait $board || wait $board' - "$(realpath "$board")" "$tmp/board.log" &
view=$!
stop+=("$view")
window=
for _ in $(seq 200); do
	window=$(xwininfo -name 'Tessivo virtual board' 2>/dev/null | awk '/Window id:/ {print $4}' || true)
	[ -n "$window" ] && break
	kill -0 "$view" 2>/dev/null || fail "the board ended early: $(cat "$tmp/board.log")"
	sleep 0.05
done
[ -n "$window" ] || fail "no window titled 'Tessivo virtual board'"
orange() { /usr/bin/convert "$tmp/led-view.png" -format %c histogram:info:- | grep -qi '#FF8000'; }
for _ in $(seq 100); do
	/usr/bin/import -window "$window" "$tmp/led-view.png"
	orange && break
	sleep 0.05
done
orange || fail "the LED view never showed orange"
mkdir -p "$dir"
# No metadata, so a picture changes only with what it shows; eight bits of
# palette where the picture has few enough colours to keep every one exact.
small() {
	/usr/bin/convert "$1" "${@:3}" -strip "$tmp/full.png"
	if [ "$(/usr/bin/identify -format %k "$tmp/full.png")" -le 256 ]; then
		/usr/bin/convert "$tmp/full.png" "PNG8:$2"
	else
		cp "$tmp/full.png" "$2"
	fi
}
for name in palette focus demo; do
	small "$tmp/1/$name.png" "$dir/$name.png"
done
small "$tmp/2/palette.png" "$dir/palette-scale2.png"
small "$tmp/2/screen.png" "$dir/screen-scale2.png" -resize 50%
small "$tmp/led-view.png" "$dir/led-view.png"
echo "wrote palette.png, focus.png, demo.png, palette-scale2.png, screen-scale2.png and led-view.png in $dir"
