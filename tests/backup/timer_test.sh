#!/usr/bin/env bash
# The daily backup as the package runs it: blendstation-backup.timer and .service, made from
# packaging/ for a program folder of the test's, under a real `systemd --user`. The timer is on
# through the package's timers.target.wants link; the service's run backs up into the INI's
# destination once, and a second run the same day is not due. Skipped (exit 77) where no user
# service manager can run.
#
#   timer_test.sh BACKUP NEWDB PACKAGING_DIR
set -euo pipefail

backup=$1 newdb=$2 packaging=$3
work=$(mktemp -d)
manager_pid="" groups=()
cleanup() {
  set +e
  if [ -n "$manager_pid" ]; then
    kill -TERM -- "-$manager_pid" 2>/dev/null
    for _ in $(seq 50); do kill -0 "$manager_pid" 2>/dev/null || break; sleep 0.1; done
    kill -KILL -- "-$manager_pid" 2>/dev/null
  fi
  wait 2>/dev/null
  for g in "${groups[@]}"; do find "$g" -depth -type d -exec rmdir {} + 2>/dev/null; done
  rm -rf "$work"
}
trap cleanup EXIT
fail() {
  echo "FAIL: $*" >&2
  for f in "$work"/*.log; do echo "--- $f" >&2; tail -20 "$f" >&2; done
  exit 1
}

folder=$work/opt/blendstation dest=$work/stick units=$work/home/.config/systemd/user
mkdir -p "$folder" "$dest" "$units/timers.target.wants" "$work/runtime"
chmod 700 "$work/runtime"
cp "$backup" "$folder/blendstation-backup"
printf '%s\n' a-1 b-2 c-3 d-4 | "$newdb" "$folder/DB1.mdb" >/dev/null
sed -i "s|^destination=.*|destination=$dest|" "$folder/blendstation.ini"
grep -q "^destination=$dest\$" "$folder/blendstation.ini" || fail "the builder's INI has no [backup] destination key"
[ -s "$folder/blendstation.sqlite" ] || fail "no blendstation.sqlite from the builder"
sed "s|@BLEND_PLANT_FOLDER@|$folder|g" "$packaging/blendstation-backup.service.in" >"$units/blendstation-backup.service"
cp "$packaging/blendstation-backup.timer" "$units/"
ln -s ../blendstation-backup.timer "$units/timers.target.wants/blendstation-backup.timer"
mkdir -p "$units/blendstation-backup.service.d"
printf '[Service]\nStandardOutput=append:%s\nStandardError=append:%s\n' "$work/backup.log" "$work/backup.log" \
  >"$units/blendstation-backup.service.d/test.conf"

export XDG_RUNTIME_DIR=$work/runtime
groups=()
for h in /sys/fs/cgroup/systemd /sys/fs/cgroup/unified /sys/fs/cgroup; do
  [ -e "$h/cgroup.procs" ] && mkdir "$h/blendstation-backup-test-$$" 2>/dev/null && groups+=("$h/blendstation-backup-test-$$")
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

for _ in $(seq 50); do [ "$(sc is-active blendstation-backup.timer)" = active ] && break; sleep 0.1; done
[ "$(sc is-active blendstation-backup.timer)" = active ] || fail "the timer is not on at the session's start"
[ -n "$(sc show -p NextElapseUSecRealtime --value blendstation-backup.timer)" ] || fail "the timer has no next run"

# The timer's run, started now: a backup is due (none ever succeeded), and is taken.
sc start blendstation-backup.service || fail "the service's run failed"
backups=$(find "$dest" -mindepth 1 -maxdepth 1 -name 'blendstation-backup-*' | wc -l)
[ "$backups" = 1 ] || fail "$backups backups after the first run"
grep -q '^last_ok=1$' "$folder/blendstation-backup.result" || fail "no good result left for the station"
# The next hour's run the same day: not due, nothing new.
sc start blendstation-backup.service || fail "the second run failed"
backups=$(find "$dest" -mindepth 1 -maxdepth 1 -name 'blendstation-backup-*' | wc -l)
[ "$backups" = 1 ] || fail "$backups backups after a run that was not due"
echo "ok"
