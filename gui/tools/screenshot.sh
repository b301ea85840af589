#!/usr/bin/env bash
# Pictures of the picker on a real X server for the documentation:
#   gui/tools/screenshot.sh [BINARY] [DIR]
# writes to DIR (default: build/gui/tessivo_gui, docs/), from a 1024x768
# screen at scale 1: palette.png, focus.png (the focus moved by the keyboard)
# and demo.png; from a 1280x800 screen at QT_SCALE_FACTOR=2:
# palette-scale2.png and screen-scale2.png (the whole screen, at half size).
set -euo pipefail
here=$(dirname "$0")
root=$here/../..
bin=${1:-$root/build/gui/tessivo_gui}
dir=${2:-$root/docs}
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
"$here/desktop.sh" "$bin" --shots "$tmp/1"
"$here/desktop.sh" "$bin" --screen 1280x800 --scale 2 --shots "$tmp/2"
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
echo "wrote palette.png, focus.png, demo.png, palette-scale2.png and screen-scale2.png in $dir"
