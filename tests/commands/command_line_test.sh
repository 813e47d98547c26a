#!/usr/bin/env bash
# Every command a user runs answers --help with its usage on stdout and status 0, and a wrong
# argument with its usage on stderr and status 2, before it does anything else: without a display,
# a database, a build or root.
#
#     command_line_test.sh SOURCE_DIR PROGRAM_DIR KIOSK_SCRIPT
set -uo pipefail
src=$1 programs=$2 kiosk=$3

commands=(
  "$programs/blendstation"
  "$programs/blendstation-newdb"
  "$programs/blendstation-verify-log"
  "$programs/blendstation-backup"
  "$programs/blendstation-report"
  "$programs/plant-simulator"
  "$programs/blendstation-historian-sink"
  "sh $kiosk"  # as configured for the package, where it is installed executable
  "$src/scripts/demo"
  "$src/scripts/screenshot"
  "$src/scripts/test"
  "$src/scripts/install-deps"
  "$src/scripts/check-layers"
  "$src/scripts/check-format"
  "$src/scripts/private-cups"
  "$src/scripts/fuzz"
  "$src/bench/check-goals"
  "$src/bench/report_print.sh"
  "$src/bench/history_scaling.sh"
  "$src/bench/station_run.sh"
  "$src/bench/fill_history.py"
  "$src/bench/crash_safety.py"
  "$src/packaging/check-deb"
)

# status, then the command line.
cases=()
for c in "${commands[@]}"; do
  cases+=("0 $c --help" "2 $c --no-such-option")
done
cases+=(
  "0 $programs/blendstation -h"
  "0 $programs/blendstation -platform offscreen --help"  # Qt's own options pass
  "2 $programs/blendstation -platform offscreen stray"
  "2 $programs/blendstation-newdb"                       # no database file
  "2 $programs/blendstation-newdb a.mdb b.mdb"
  "2 $programs/blendstation-verify-log a b"              # one folder or file only
  "2 $programs/blendstation-backup stray"
  "2 $programs/blendstation-backup --destination"          # an option without its value
  "2 $programs/blendstation-backup --keep 0"
  "2 $programs/blendstation-backup --keep many"
  "2 $programs/blendstation-backup --restore d --destination e"
  "2 $programs/blendstation-newdb b.mdb --import"         # --import without the old file
  "2 $programs/blendstation-newdb --force b.mdb"          # --force only with --import
  "2 $programs/blendstation-newdb --import a.mdb --generate b.mdb"
  "2 $programs/blendstation-newdb --import a.mdb --codepage gbk b.mdb"
  "2 $programs/plant-simulator stray"
  "2 $programs/plant-simulator --control d"                          # no command to send
  "2 $programs/plant-simulator --program-folder d --fault=empty"     # no time
  "2 $programs/plant-simulator --program-folder d --fault=blow-up@1"
  "2 $programs/plant-simulator --program-folder d --total1=-5"
  "2 $programs/blendstation-historian-sink stray"
  "2 $programs/blendstation-historian-sink --config no-such.ini"
  "2 $src/scripts/test -R"                               # an option without its value
  "2 $src/scripts/private-cups"
  "2 $src/scripts/fuzz many"
  "2 $src/scripts/screenshot a.png b.png"
  "2 $src/packaging/check-deb"
)

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
failures=0
for case in "${cases[@]}"; do
  read -r -a words <<<"$case"
  want=${words[0]}
  cmd=("${words[@]:1}")
  # No display, no terminal, nothing to read: a command that started its real work would show it.
  (cd "$work" && env -u DISPLAY -u WAYLAND_DISPLAY -u QT_QPA_PLATFORM timeout 30 "${cmd[@]}" \
    </dev/null >"$work/out" 2>"$work/err")
  got=$?
  if [ "$want" = 0 ]; then usage=$work/out other=$work/err; else usage=$work/err other=$work/out; fi
  problem=""
  [ "$got" = "$want" ] || problem="status $got, not $want"
  grep -qiE '^(usage|用法)' "$usage" || problem="${problem:+$problem; }no usage on $(basename "$usage")"
  [ ! -s "$other" ] || problem="${problem:+$problem; }something on $(basename "$other")"
  if [ -n "$problem" ]; then
    failures=$((failures + 1))
    echo "FAIL ${cmd[*]#"$src/"}: $problem"
    sed 's/^/    out: /' "$work/out" | head -5
    sed 's/^/    err: /' "$work/err" | head -5
  fi
done
echo "${#cases[@]} command lines, $failures wrong"
[ "$failures" = 0 ]
