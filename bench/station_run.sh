#!/usr/bin/env bash
# Measures the running station against the plant simulator, with a database holding 30 years of
# bookings, on the offscreen platform: the process start to the first poll on the line, and that less
# the first 500 ms poll period (about when the console started its timers, just before it is shown;
# the poll timer is a coarse one, so a few tens of ms either way), resident memory, and the poll period
# over a run (median and worst interval between polls). The start-up to the first painted console on a
# display is bench/startup_bench's.
# Usage: bench/station_run.sh [seconds=60] [build dir=build/default]
set -euo pipefail
usage() {
  cat <<'EOF'
usage: bench/station_run.sh [SECONDS] [BUILD-DIR]
Runs the built station against the plant simulator for SECONDS (default 60) on a database of 30
years and prints its start to the first poll, resident memory and the poll period; BUILD-DIR
defaults to build/default.
  -h, --help   this text
EOF
}
case "${1:-}" in
-h | --help) usage; exit 0 ;;
esac
if [ $# -gt 2 ] || { [ $# -ge 1 ] && ! [[ $1 =~ ^[0-9]+$ ]]; } || [[ ${2:-} == -* ]]; then
  { echo "station_run.sh: unknown argument: $*"; usage; } >&2
  exit 2
fi
seconds=${1:-60}
build=$(readlink -f "${2:-build/default}")
here=$(cd "$(dirname "$0")" && pwd)
dir=$(mktemp -d -t station-run.XXXXXX)
trap 'kill $(jobs -p) 2>/dev/null || true; wait 2>/dev/null || true; rm -rf "$dir"' EXIT

cp "$build/station/blendstation" "$dir/"
printf 'b1\nb2\nb3\nb4\n' | "$build/station/blendstation-newdb" "$dir/DB1.mdb" >/dev/null
python3 "$here/fill_history.py" "$dir/DB1.mdb" --years 30 >/dev/null
"$build/station/plant-simulator" --program-folder "$dir" --verbose --frame-log "$dir/frames.jsonl" \
  2>"$dir/sim.log" >/dev/null &
for _ in $(seq 100); do [ -e "$dir/COM2" ] && break; sleep 0.05; done

start=$(date +%s.%N)
QT_QPA_PLATFORM=offscreen "$dir/blendstation" >"$dir/station.log" 2>&1 &
station=$!
sleep "$seconds"
rss=$(awk '/VmRSS/ {print $2}' "/proc/$station/status")
kill "$station"

python3 - "$dir/sim.log" "$start" "$rss" <<'PY'
import sys, datetime, statistics
log, start, rss = sys.argv[1], float(sys.argv[2]), int(sys.argv[3])
day = datetime.datetime.fromtimestamp(start).date()
times = []
for line in open(log):
    parts = line.split()
    if len(parts) >= 2 and parts[1] == 'poll':
        t = datetime.datetime.combine(day, datetime.datetime.strptime(parts[0], '%H:%M:%S.%f').time())
        times.append(t.timestamp())
if len(times) < 3:
    sys.exit('too few polls seen')
gaps = [(b - a) * 1000 for a, b in zip(times, times[1:])]
first = (times[0] - start) * 1000
print(f'process start to first poll: {first:.0f} ms; less the first 500 ms poll period: {first - 500:.0f} ms')
print(f'resident memory after the run: {rss / 1024:.1f} MB')
print(f'polls: {len(times)}, interval median {statistics.median(gaps):.1f} ms, '
      f'min {min(gaps):.1f} ms, worst {max(gaps):.1f} ms')
PY
