#!/usr/bin/env bash
# What scripts/demo tells is what the demo guide tells: every fault command it offers is one the
# demo guide gives, and its DEMO_FAULTS example is the demo guide's; it offers no window
# close for a console that has none.
#
#     demo_text_test.sh SOURCE_DIR
set -uo pipefail
src=$1
demo=$src/scripts/demo guide=$src/docs/demo.md
failed=0
fail() { echo "FAIL: $*" >&2; failed=1; }

# The commands of the demo's echo lines: "断煤 empty 2 / refill 2" gives "empty 2" and "refill 2".
mapfile -t offered < <(grep '^ *echo ' "$demo" | grep -oE '\b(empty|refill|limit|clear|drift|silent|answer|unplug|plug) [0-9]+( -?[0-9.]+)?\b' | sort -u)
[ ${#offered[@]} -ge 8 ] || fail "the demo offers only ${#offered[@]} fault commands: ${offered[*]}"
for c in "${offered[@]}"; do
  grep -qE "(\\\$sim --control \\\$demo |back: )$c( |$)" "$guide" || fail "the demo offers \"$c\", which the demo guide does not give"
done

# The usage breaks its example over two lines.
example=$(tr -s '\n ' '  ' <"$demo" | grep -oE "DEMO_FAULTS='[^']*'" | head -n 1)
[ -n "$example" ] || fail "the demo's usage gives no DEMO_FAULTS example"
grep -qF "$example" "$guide" || fail "the demo's example $example is not the demo guide's"

if grep -n '关闭窗口' "$demo"; then fail "the demo tells to close a window the console does not have"; fi
grep -q 'Ctrl+C' "$demo" || fail "the demo does not say that Ctrl+C ends it"
exit $failed
