#!/usr/bin/env bash
# The package as the build tree makes it (cpack, as the "package" target does) passes
# packaging/check-deb, lintian among its checks; and check-deb fails on each fault planted in a
# repacked copy.
#
#   check_deb_test.sh BUILD_DIR CHECK_DEB
set -euo pipefail
build=$1
check=$2

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
cpack --config "$build/CPackConfig.cmake" -B "$work/out" >"$work/cpack.log" 2>&1 || { cat "$work/cpack.log"; exit 1; }
debs=("$work"/out/blendstation_*.deb)
[ ${#debs[@]} = 1 ] && [ -f "${debs[0]}" ] || { echo "cpack made no single package: ${debs[*]}"; exit 1; }
deb=${debs[0]}
bash "$check" "$deb"

examples=usr/share/blendstation/examples
doc=usr/share/doc/blendstation
root_only=no
[ "$(id -u)" = 0 ] || root_only=yes   # udevadm test runs as root only; without it the rules are read for form
status=0
# needs root ~ what is planted (run in the unpacked package) ~ what check-deb must say (grep -E)
while IFS='~' read -r needs_root plant expected; do
  [ "$needs_root" = yes ] && [ "$root_only" = yes ] && continue
  rm -rf "$work/tree" "$work/planted.deb"
  dpkg-deb -R "$deb" "$work/tree"
  # A plant that exits 77 cannot be made with this build.
  planted=0
  (cd "$work/tree" && eval "$plant") || planted=$?
  [ "$planted" = 77 ] && continue
  [ "$planted" = 0 ] || { echo "cannot plant: $plant"; status=1; continue; }
  # The file sums follow the planted files: lintian must find the planted fault, not stale sums.
  (cd "$work/tree" && find . -path ./DEBIAN -prune -o -type f -printf '%P\0' | sort -z | xargs -0 md5sum >DEBIAN/md5sums)
  dpkg-deb -b --root-owner-group "$work/tree" "$work/planted.deb" >/dev/null
  if out=$(bash "$check" "$work/planted.deb" 2>&1); then
    echo "not caught: $plant"
    status=1
  elif ! grep -qE "$expected" <<<"$out"; then
    echo "caught, but not said: $expected"$'\n'"$out"
    status=1
  fi
done <<EOF_CASES
no ~sed -i 1d $doc/copyright~not in the machine-readable format
no ~zcat $doc/changelog.Debian.gz >changelog.Debian && touch -d 2026-01-02 changelog.Debian && gzip -9 changelog.Debian && mv changelog.Debian.gz $doc/~packed with a name or a time
no ~zcat $doc/changelog.Debian.gz | sed '1s/(\([^)]*\))/(\1+1)/' | gzip -9n >c.gz && mv c.gz $doc/changelog.Debian.gz~top entry .* is not version
no ~sed -i 's/SYMLINK+="blendstation-controller"/SYMLNK+="blendstation-controller"/' $examples/70-blendstation-serial.rules~udev does not take|bad rule
yes~sed -i '/ID_PATH.*METER/s/blendstation-meters/blendstation-controller/' $examples/70-blendstation-serial.rules~udev rule \(meter-path\)
yes~sed -i '/ID_SERIAL_SHORT.*CONTROLLER/s/ENV{ID_SERIAL_SHORT}/ATTR{serial}/' $examples/70-blendstation-serial.rules~udev rule \(controller-serial\)
no ~sed -i 's/ \&\& subject.local \&\& subject.active//' $examples/50-blendstation-power.rules~polkit rule: .*local.:false
no ~sed -i 's/subject.active/subject.local/' $examples/50-blendstation-power.rules~polkit rule: .*active.:false
no ~{ [ -e "$build/station/blendstation-report" ] || exit 77; } && cp "$build/station/blendstation-report" opt/blendstation/~run path .* lets a writable folder
no ~rm opt/blendstation/alarm.wav~alarm.wav missing
no ~rm $doc/looks/after-states.png~operator.md links to looks/after-states.png
no ~rm $doc/design/alarm-tone.md~README.md links to design/alarm-tone.md
no ~zcat usr/share/man/man1/blendstation-newdb.1.gz | grep -v /usr/share/doc | gzip -9n >m.gz && mv m.gz usr/share/man/man1/blendstation-newdb.1.gz~blendstation-newdb.1.gz does not point to the manual
no ~rm usr/share/lintian/overrides/blendstation~lintian found errors
no ~sed -i 's/^Maintainer: .*/Maintainer: Plant <root@localhost>/' DEBIAN/control~lintian found errors
EOF_CASES
exit $status
