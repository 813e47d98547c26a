#!/usr/bin/env bash
# The station as the package runs it: the user service blendstation.service and its notice unit,
# made from packaging/*.in for a program folder of the test's, under a real `systemd --user`.
#
#   user_service_test.sh STATION SIMULATOR NEWDB PACKAGING_DIR
#
# A crash is followed by a restart, each later than the one before; repeated crashes make the
# service manager give up and the notice unit say so; a stop ends the station cleanly and is not
# followed by a restart. Where no user service manager can run (it needs its own mount namespace
# here, since PID 1 is not systemd), only the unit files and the restart bookkeeping are checked,
# and the test says so and is skipped (exit 77).
set -euo pipefail

station=$1 simulator=$2 newdb=$3 packaging=$4
work=$(mktemp -d)
manager_pid="" simulator_pid="" groups=()

cleanup() {
  set +e
  if [ -n "$manager_pid" ]; then
    kill -TERM -- "-$manager_pid" 2>/dev/null
    for _ in $(seq 50); do kill -0 "$manager_pid" 2>/dev/null || break; sleep 0.1; done
    kill -KILL -- "-$manager_pid" 2>/dev/null
  fi
  [ -n "$simulator_pid" ] && kill -KILL -- "-$simulator_pid" 2>/dev/null
  wait 2>/dev/null
  for g in "${groups[@]}"; do find "$g" -depth -type d -exec rmdir {} + 2>/dev/null; done
  rm -rf "$work"
}
trap cleanup EXIT
fail() {
  echo "FAIL: $*" >&2
  for f in "$work"/*.log; do echo "--- $f" >&2; tail -20 "$f" >&2; done
  if [ -n "$manager_pid" ]; then
    echo "--- service state" >&2
    systemctl --user show -p ActiveState,SubState,Result,NRestarts,MainPID,ExecMainCode,ExecMainStatus blendstation.service >&2 2>&1
    cat "${XDG_RUNTIME_DIR:-/nonexistent}/blendstation-service.ends" >&2 2>/dev/null
  fi
  exit 1
}

# The program folder as the package lays it out.
folder=$work/opt/blendstation
mkdir -p "$folder" "$work/home/.config/systemd/user" "$work/runtime"
chmod 700 "$work/runtime"
cp "$station" "$folder/blendstation"
sed -e "s|@BLEND_STATION_USER@|$(id -un)|g" -e "s|@BLEND_PLANT_FOLDER@|$folder|g" \
  "$packaging/blendstation-kiosk.in" >"$folder/blendstation-kiosk"
chmod +x "$folder/blendstation-kiosk"
printf '%s\n' a-1 b-2 c-3 d-4 | "$newdb" "$folder/DB1.mdb" >/dev/null
units=$work/home/.config/systemd/user
for unit in blendstation.service blendstation-gave-up.service; do
  sed "s|@BLEND_PLANT_FOLDER@|$folder|g" "$packaging/$unit.in" >"$units/$unit"
done
# The unit files as installed, checked by the service manager's own parser.
out=$(cd "$units" && XDG_RUNTIME_DIR=$work/runtime systemd-analyze --user verify \
      blendstation.service blendstation-gave-up.service 2>&1) || fail "verify: $out"
[ -z "$out" ] || fail "verify: $out"
grep -qx 'Restart=on-failure' "$units/blendstation.service" || fail "Restart="
grep -qx 'OnFailure=blendstation-gave-up.service' "$units/blendstation.service" || fail "OnFailure="

export XDG_RUNTIME_DIR=$work/runtime
ends=$XDG_RUNTIME_DIR/blendstation-service.ends

# The restart bookkeeping of ExecStopPost, as the service manager calls it.
SERVICE_RESULT=signal "$folder/blendstation-kiosk" --stopped
SERVICE_RESULT=exit-code "$folder/blendstation-kiosk" --stopped
[ "$(wc -l <"$ends")" = 2 ] || fail "two abnormal ends counted: $(cat "$ends")"
SERVICE_RESULT=success "$folder/blendstation-kiosk" --stopped
[ ! -e "$ends" ] || fail "a clean end clears the count"

# The wait before a start counts past abnormal ends in the window only: ends stamped in the future
# (a clock set back, a line written by hand) and lines that are no time make no wait. A stand-in
# station that ends at once shows how long the start waited.
stub=$work/stub
mkdir -p "$stub"
cp "$folder/blendstation-kiosk" "$stub/"
printf '#!/bin/sh\nexit 0\n' >"$stub/blendstation"
chmod +x "$stub/blendstation"
waited_ms() {
  t0=$(date +%s%N)
  "$stub/blendstation-kiosk" --service || fail "--service with the stand-in station"
  echo $(( ($(date +%s%N) - t0) / 1000000 ))
}
now=$(date +%s)
printf '%s\n' $((now + 100000)) $((now + 100000)) $((now + 100000)) $((now + 100000)) junk 99999999999999999999 >"$ends"
w=$(waited_ms)
[ "$w" -lt 1500 ] || fail "ends in the future counted: the start waited $w ms"
printf '%s\n' $((now - 20)) $((now - 10)) $((now + 100000)) >"$ends"
w=$(waited_ms)
[ "$w" -ge 1900 ] && [ "$w" -lt 3500 ] || fail "two recent ends should make a wait of 2 s, not $w ms"
rm -f "$ends"

# Without a runtime folder of the user's own (none, or a shared one such as /tmp), the record goes
# to the user's state folder, never into /tmp.
tmp_record=/tmp/blendstation-service.ends
tmp_before=$(stat -c %i:%Y:%s "$tmp_record" 2>/dev/null || echo none)
for runtime in "" /tmp; do
  rm -rf "$work/home/.local/state"
  (
    if [ -n "$runtime" ]; then export XDG_RUNTIME_DIR=$runtime; else unset XDG_RUNTIME_DIR; fi
    HOME=$work/home XDG_STATE_HOME='' SERVICE_RESULT=signal "$folder/blendstation-kiosk" --stopped
  )
  [ -s "$work/home/.local/state/blendstation/service.ends" ] ||
    fail "runtime folder '${runtime:-none}': the abnormal end was not recorded in the state folder"
  [ "$(stat -c %i:%Y:%s "$tmp_record" 2>/dev/null || echo none)" = "$tmp_before" ] ||
    fail "runtime folder '${runtime:-none}': the record went to $tmp_record"
done
rm -rf "$work/home/.local/state"

# Where the test runs the station: output to files, no display needed.
mkdir -p "$units/blendstation.service.d" "$units/blendstation-gave-up.service.d"
printf '[Service]\nEnvironment=QT_QPA_PLATFORM=offscreen\nStandardOutput=append:%s\nStandardError=append:%s\n' \
  "$work/station.log" "$work/station.log" >"$units/blendstation.service.d/test.conf"
printf '[Service]\nEnvironment=QT_QPA_PLATFORM=offscreen\nStandardOutput=append:%s\nStandardError=append:%s\n' \
  "$work/gave-up.log" "$work/gave-up.log" >"$units/blendstation-gave-up.service.d/test.conf"

# A user service manager of the test's own. It runs only where the system was booted with systemd
# (it looks for /run/systemd/system): in a mount namespace of its own that is arranged.
# Its units' control groups go below a group of this test's own: a manager started in the root
# group would put them at /app.slice/blendstation.service, shared with any other run of this test
# on the machine, and on a crash stop the other run's station as part of this one's service.
groups=()
for h in /sys/fs/cgroup/systemd /sys/fs/cgroup/unified /sys/fs/cgroup; do
  [ -e "$h/cgroup.procs" ] && mkdir "$h/blendstation-test-$$" 2>/dev/null && groups+=("$h/blendstation-test-$$")
done
setsid unshare -m sh -c 'for g in "$@"; do echo $$ >"$g/cgroup.procs" || exit 1; done
  mount -t tmpfs tmpfs /run/systemd && mkdir /run/systemd/system &&
  exec env HOME="$0/home" XDG_CONFIG_HOME="$0/home/.config" /usr/lib/systemd/systemd --user' "$work" "${groups[@]}" \
  >"$work/manager.log" 2>&1 </dev/null &
manager_pid=$!
sc() { systemctl --user "$@"; }
for _ in $(seq 100); do sc show-environment >/dev/null 2>&1 && break; sleep 0.1; done
if ! sc show-environment >/dev/null 2>&1; then
  echo "SKIPPED: no user service manager could run here: $(tail -3 "$work/manager.log")"
  exit 77
fi

setsid "$simulator" --program-folder "$folder" >"$work/simulator.log" 2>&1 </dev/null &
simulator_pid=$!
for _ in $(seq 100); do [ -e "$folder/COM2" ] && break; sleep 0.1; done

main_pid() { sc show -p MainPID --value blendstation.service; }
# Waits for a station (not the waiting script) as the service's main process other than $1.
wait_station() {
  for _ in $(seq 600); do
    p=$(main_pid)
    if [ "$p" != 0 ] && [ "$p" != "$1" ] && [ "$(ps -o comm= -p "$p" 2>/dev/null)" = blendstation ]; then
      echo "$p"; return 0
    fi
    sleep 0.05
  done
  return 1
}

# How many started stations have told the abnormal end before them: each says it once its console is
# up, which is also when it ends cleanly on SIGTERM. Waiting for it keeps a loaded machine from
# killing or stopping a station that is still starting.
notices() { n=$(grep -c '上次运行异常结束' "$work/station.log" 2>/dev/null); echo "${n:-0}"; }
wait_notices() {
  for _ in $(seq 600); do [ "$(notices)" -ge "$1" ] && return 0; sleep 0.1; done
  return 1
}

sc start blendstation.service
pid=$(wait_station 0) || fail "the service started no station"
for _ in $(seq 100); do [ -e "$folder/blendstation.running" ] && break; sleep 0.1; done
[ -e "$folder/blendstation.running" ] || fail "no run marker"

# Crashes: each followed by a new station, later each time, until the service manager gives up.
delays=()
for crash in 1 2 3 4 5; do
  kill -SEGV "$pid"
  t0=$(( $(date +%s%N) / 1000000 ))
  if new=$(wait_station "$pid"); then
    delays+=($(( $(date +%s%N) / 1000000 - t0 )))
    pid=$new
    wait_notices "$crash" || fail "the station restarted after crash $crash did not say it"
  else
    break
  fi
done
echo "restart delays after crashes 1..${#delays[@]}: ${delays[*]} ms"
[ ${#delays[@]} -eq 4 ] || fail "expected 4 restarts before giving up, got ${#delays[@]}"
for i in 1 2 3; do
  [ "${delays[$i]}" -gt "${delays[$((i - 1))]}" ] || fail "no back-off: ${delays[*]}"
done
grep -q '上次运行异常结束' "$work/station.log" || fail "the restarted station did not say it"
for _ in $(seq 100); do [ "$(sc is-failed blendstation.service)" = failed ] && break; sleep 0.1; done
[ "$(sc is-failed blendstation.service)" = failed ] || fail "the service did not give up: $(sc show -p ActiveState,Result blendstation.service)"
for _ in $(seq 100); do grep -q '多次异常结束' "$work/gave-up.log" 2>/dev/null && break; sleep 0.1; done
grep -q '多次异常结束' "$work/gave-up.log" || fail "no notice after giving up"
echo "notice: $(grep -m1 '多次异常结束' "$work/gave-up.log")"

# A fresh start, then a stop as at a shutdown through the exit dialog: clean, and no restart.
sc stop blendstation-gave-up.service
sc reset-failed blendstation.service
rm -f "$ends"
sc start blendstation.service
pid=$(wait_station 0) || fail "no station after reset"
# The last crashed station's marker is still there, so this one says it too.
wait_notices 5 || fail "the station after the reset did not come up"
sc stop blendstation.service
[ "$(sc show -p Result --value blendstation.service)" = success ] || fail "stop result $(sc show -p Result --value blendstation.service)"
[ "$(sc show -p ExecMainStatus --value blendstation.service)" = 0 ] || fail "exit status $(sc show -p ExecMainStatus --value blendstation.service)"
[ ! -e "$folder/blendstation.running" ] || fail "the clean end left its marker"
[ ! -e "$ends" ] || fail "the clean end was counted"
sleep 4
[ "$(sc show -p ActiveState --value blendstation.service)" = inactive ] || fail "restarted after a clean stop"
echo "user service: restarted after crashes, gave up with a notice, clean stop not restarted"
