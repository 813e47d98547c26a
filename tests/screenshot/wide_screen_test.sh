#!/usr/bin/env bash
# The station as started on a 16:9 screen: the console grows as a whole and keeps its 4:3 in the
# middle, the console's blue beside it, rather than the grids taking the extra width.
set -uo pipefail
script=$1
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
fail() { echo "FAIL: $*" >&2; exit 1; }

SCREENSHOT_SIZE=1920x1080 SCREENSHOT_NO_BUILD=1 SCREENSHOT_FOLDER="$work/folder" "$script" "$work/wide.png" ||
  fail "the script failed"
[ "$(identify -format '%wx%h' "$work/wide.png")" = 1920x1080 ] || fail "picture of $(identify -format '%wx%h' "$work/wide.png")"
# 1080 / 768 = 1.40625: the console is 1440 px wide, from x = 240 to 1679.
colours() { convert "$work/wide.png" -crop "$1" +repage -unique-colors txt:- | grep -o '#[0-9A-F]\{6\}' | sort -u; }
# The picture's 64 colours may move a flat colour by a step or two.
blue='^#0[0-9A-F]0[0-9A-F][BC][0-9A-F]$' white='#F[EF]F[EF]F[EF]' cyan='#0[0-9A-F]F[EF]F[EF]'
for band in 240x1080+0+0 240x1080+1680+0; do
  [ "$(colours "$band" | wc -l)" = 1 ] && colours "$band" | grep -Eq "$blue" ||
    fail "the band $band shows more than the console's blue: $(colours "$band" | head -5 | tr '\n' ' ')"
done
# The console itself is there, grids and all, just inside the bands.
colours 1440x1080+240+0 | grep -Eq "$white" || fail "no grid in the middle"
colours 20x1080+240+0 | grep -Eq "$cyan" || fail "no cyan frame at the console's left edge"
colours 20x1080+1660+0 | grep -Eq "$cyan" || fail "no cyan frame at the console's right edge"
echo "wide screen: console in the middle 1440 px, blue beside it"
