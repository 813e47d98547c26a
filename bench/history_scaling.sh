#!/usr/bin/env bash
# Booking, start-up and resident memory against the years of history in DB1.mdb: runs booking_bench
# and startup_bench at each number of years and prints one line per run, each figure the median of
# five repetitions (the machine may be shared).
# Usage: bench/history_scaling.sh [bench dir=build/default/bench] [years ...=0 1 10 30 100]
set -euo pipefail
usage() {
  cat <<'EOF'
usage: bench/history_scaling.sh [BENCH-DIR] [YEARS...]
Booking, start-up and resident memory at each number of years of history (default 0 1 10 30 100),
each the median of five runs; BENCH-DIR defaults to build/default/bench.
  -h, --help   this text
EOF
}
for arg in "$@"; do
  case "$arg" in
  -h | --help) usage; exit 0 ;;
  -*) { echo "history_scaling.sh: unknown option: $arg"; usage; } >&2; exit 2 ;;
  esac
done
bench=$(readlink -f "${1:-build/default/bench}")
shift || true
years=("$@")
[ ${#years[@]} -gt 0 ] || years=(0 1 10 30 100)
printf '%6s %12s %12s %12s %10s\n' years shift2_ms shift3_ms startup_ms rss_mb
for y in "${years[@]}"; do
  args=(--benchmark_format=csv --benchmark_repetitions=5 --benchmark_report_aggregates_only=true)
  book=$(BENCH_HISTORY_YEARS=$y "$bench/booking_bench" "${args[@]}" 2>/dev/null)
  start=$(BENCH_HISTORY_YEARS=$y "$bench/startup_bench" "${args[@]}" 2>/dev/null)
  python3 - "$y" "$book" "$start" <<'PY'
import csv, io, sys
def rows(text):
    lines = text[text.index('name,'):] if 'name,' in text else ''
    return {r['name']: r for r in csv.DictReader(io.StringIO(lines))}
y, book, start = sys.argv[1], rows(sys.argv[2]), rows(sys.argv[3])
get = lambda d, prefix, key: next(float(r[key]) for n, r in d.items() if n.startswith(prefix) and n.endswith('_median'))
print(f"{y:>6} {get(book, 'BM_BookShift2', 'real_time'):12.2f} {get(book, 'BM_BookShift3', 'real_time'):12.2f} "
      f"{get(start, 'BM_Startup', 'real_time'):12.1f} {get(start, 'BM_Startup', 'rss_mb'):10.1f}")
PY
done
