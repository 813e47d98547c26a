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
PATH=$PATH:/usr/sbin
command -v cupsd >/dev/null || { echo "cupsd is not installed (scripts/install-deps)" >&2; exit 1; }

dir=$(mktemp -d)
cleanup() {
  [ -n "${cupsd:-}" ] && kill "$cupsd" 2>/dev/null && wait "$cupsd" 2>/dev/null || true
  rm -rf "$dir"
}
trap cleanup EXIT INT TERM
mkdir -p "$dir"/{etc,spool,tmp,cache,state,log}
chmod 1777 "$dir/tmp"
cat >"$dir/etc/cupsd.conf" <<CONF
Listen $dir/cups.sock
LogLevel warn
DefaultAuthType None
Browsing No
<Location />
  Order allow,deny
  Allow all
</Location>
<Policy default>
  <Limit All>
    Order deny,allow
  </Limit>
</Policy>
CONF
cat >"$dir/etc/cups-files.conf" <<CONF
ServerRoot $dir/etc
RequestRoot $dir/spool
TempDir $dir/tmp
CacheDir $dir/cache
StateDir $dir/state
ErrorLog $dir/log/error_log
AccessLog $dir/log/access_log
PageLog $dir/log/page_log
FileDevice Yes
CONF
cupsd -f -c "$dir/etc/cupsd.conf" -s "$dir/etc/cups-files.conf" </dev/null >"$dir/log/cupsd.out" 2>&1 &
cupsd=$!
export CUPS_SERVER=$dir/cups.sock
for _ in $(seq 100); do lpstat -r >/dev/null 2>&1 && break; sleep 0.1; done
lpadmin -p capture -E -v file:///dev/null -m raw 2>/dev/null
lpadmin -d capture
"$bench" "$@"
echo "jobs printed: $(lpstat -W completed -o | wc -l)"
