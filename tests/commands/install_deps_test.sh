#!/usr/bin/env bash
# scripts/install-deps against stand-ins for dpkg-query, apt-get, systemctl and the file tools it
# runs as root: with everything there it installs nothing; with packages missing it installs just
# those, upgrading nothing, and leaves no server it installed enabled at boot, while a server the
# machine had already stays as it was. Nothing of the machine is touched.
#
#     install_deps_test.sh INSTALL_DEPS
set -uo pipefail
script=$1
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
failed=0
fail() { echo "FAIL: $*" >&2; failed=1; }

mkdir "$work/bin"
log=$work/calls
# Every stand-in logs its command line; dpkg-query answers from $work/missing.
for tool in apt-get systemctl tee chmod rm npm; do
  printf '#!/bin/sh\necho "%s $*" >>"%s"\n' "$tool" "$log" >"$work/bin/$tool"
done
printf '#!/bin/sh\nexec "$@"\n' >"$work/bin/sudo"  # run as another user than root
cat >"$work/bin/dpkg-query" <<EOS
#!/bin/sh
pkg=\$(eval echo "\\\${\$#}")
case "\$*" in *Version*) echo 252.38-1~deb12u1; exit 0 ;; esac
grep -qx "\$pkg" "$work/missing" && exit 1
echo "install ok installed"
EOS
chmod +x "$work/bin/"*

run() {  # MISSING-PACKAGE...
  printf '%s\n' "$@" >"$work/missing"
  : >"$log"
  PATH=$work/bin:$PATH bash "$script" >"$work/out" 2>&1 || fail "install-deps failed: $(cat "$work/out")"
}

run
if grep -q '^apt-get\|^systemctl' "$log"; then fail "with everything there it ran: $(cat "$log")"; fi

run mosquitto cups-daemon xvfb
install=$(grep '^apt-get install' "$log")
[ -n "$install" ] || fail "nothing installed: $(cat "$log")"
for word in --no-upgrade mosquitto cups-daemon xvfb; do
  [[ " $install " == *" $word "* ]] || fail "apt-get install without $word: $install"
done
[[ " $install " == *" postgresql "* ]] && fail "installed what was there: $install"
if grep -E '^apt-get .*(upgrade|dist-upgrade|--only-upgrade)( |$)' "$log" | grep -v -- '--no-upgrade' | grep -q .; then
  fail "upgraded: $(grep '^apt-get' "$log")"
fi
disable=$(grep '^systemctl disable' "$log")
for unit in mosquitto.service cups.service cups.socket cups.path; do
  [[ " $disable " == *" $unit "* ]] || fail "$unit left enabled at boot: ${disable:-no systemctl disable}"
done
[[ " $disable " == *postgresql* ]] && fail "disabled a server the machine had already: $disable"
# The servers are kept from starting while they install: a policy-rc.d of the script's own when the
# machine has none, gone afterwards.
if [ ! -e /usr/sbin/policy-rc.d ]; then
  grep -q '^tee /usr/sbin/policy-rc.d' "$log" || fail "no policy-rc.d while installing: $(cat "$log")"
  grep -q '^rm -f /usr/sbin/policy-rc.d' "$log" || fail "its policy-rc.d left behind: $(cat "$log")"
fi
exit $failed
