#!/usr/bin/env bash
# scripts/screenshot on the programs as built: a palette PNG of the whole screen, well under 200 KB.
set -uo pipefail
script=$1
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
fail() { echo "FAIL: $*" >&2; exit 1; }

SCREENSHOT_NO_BUILD=1 SCREENSHOT_FOLDER="$work/folder" "$script" "$work/console.png" || fail "the script failed"
[ -s "$work/console.png" ] || fail "no picture"
# The PNG header: signature, then IHDR with width, height, bit depth and colour type (3: palette).
read -r signature width height type < <(python3 - "$work/console.png" <<'PY'
import struct, sys
data = open(sys.argv[1], "rb").read(33)
width, height, depth, colour = struct.unpack(">IIBB", data[16:26])
print(data[:8].hex(), width, height, colour)
PY
)
[ "$signature" = 89504e470d0a1a0a ] || fail "not a PNG"
[ "$width x $height" = "1024 x 768" ] || fail "picture of $width x $height"
[ "$type" = 3 ] || fail "colour type $type, not a palette"
size=$(stat -c %s "$work/console.png")
[ "$size" -lt 200000 ] || fail "$size bytes"
# Nothing of the run is left behind.
pgrep -f -- "$work/folder/" >/dev/null && fail "a program of the run still runs"
echo "screenshot: ${width}x${height}, palette, $size bytes"
