#!/usr/bin/env bash
# Pictures of the picker on a real X server for the documentation:
#   gui/tools/screenshot.sh [BINARY] [DIR]
# writes DIR/palette.png and DIR/demo.png (default: build/gui/tessivo_gui, docs/).
set -euo pipefail
here=$(dirname "$0")
root=$here/../..
bin=${1:-$root/build/gui/tessivo_gui}
dir=${2:-$root/docs}
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
"$here/desktop.sh" "$bin" --shots "$tmp"
mkdir -p "$dir"
cp "$tmp/palette.png" "$dir/palette.png"
cp "$tmp/demo.png" "$dir/demo.png"
echo "wrote $dir/palette.png and $dir/demo.png"
