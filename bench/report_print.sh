#!/usr/bin/env bash
# Runs report_print_bench against a private cupsd (its own folder and socket) whose default queue
# keeps every job, so that nothing reaches a real printer.
#
#     bench/report_print.sh [build folder, default build/default] [benchmark flags]
set -euo pipefail
build=${1:-build/default}
shift || true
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
