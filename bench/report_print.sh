#!/usr/bin/env bash
# Runs report_print_bench against a private cupsd (its own folder and socket) whose default queue
# keeps every job, so that nothing reaches a real printer.
#
#     bench/report_print.sh [build folder, default build/default] [benchmark flags]
set -euo pipefail
usage() {
  cat <<'EOF'
usage: bench/report_print.sh [BUILD-DIR] [--benchmark_...=VALUE...]
Runs BUILD-DIR/bench/report_print_bench (default build/default) against a private cupsd whose
default queue keeps every job; the --benchmark_ flags go to the bench (--benchmark_filter=Month).
BENCH_HISTORY_YEARS sets the years of history (default 30).
  -h, --help   this text
EOF
}
build=build/default
if [ $# -gt 0 ] && [[ $1 != -* ]]; then
  build=$1
  shift
fi
for arg in "$@"; do
  case "$arg" in
  -h | --help) usage; exit 0 ;;
  --benchmark_*) ;;
  *) { echo "report_print.sh: unknown argument: $arg"; usage; } >&2; exit 2 ;;
  esac
done
bench=$build/bench/report_print_bench
[ -x "$bench" ] || { echo "no $bench: build the target report_print_bench first" >&2; exit 1; }
here=$(cd "$(dirname "$0")/.." && pwd)
dir=$(mktemp -d)
cleanup() {
  if [ -f "$dir/cupsd.pid" ]; then
    pid=$(cat "$dir/cupsd.pid")
    kill "$pid" 2>/dev/null || true
    # The server writes its state on the way out: the folder goes once it has gone.
    for _ in $(seq 50); do kill -0 "$pid" 2>/dev/null || break; sleep 0.1; done
  fi
  rm -rf "$dir"
}
trap cleanup EXIT INT TERM
CUPS_SERVER=$("$here/scripts/private-cups" "$dir")
export CUPS_SERVER
"$bench" "$@"
echo "jobs printed: $(lpstat -W completed -o | wc -l)"
