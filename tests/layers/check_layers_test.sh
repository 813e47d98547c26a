#!/usr/bin/env bash
# scripts/check-layers passes the tree as it is and fails on each wrong direction planted in a copy.
set -euo pipefail
check=$1
src=$2
"$check" "$src"

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
status=0
# file to plant in | line planted | what the check must say
while IFS='|' read -r file line expected; do
    rm -rf "$work/src" && cp -r "$src" "$work/src"
    echo "$line" >>"$work/src/$file"
    if out=$("$check" "$work/src" 2>&1); then
        echo "not caught: $line in $file"
        status=1
    elif ! grep -qF "$expected" <<<"$out"; then
        echo "caught, but not said: $expected"$'\n'"$out"
        status=1
    fi
done <<'PLANTS'
shift/shift_accounting.cpp|#include "app/form_zhu.h"|shift/ may not include app/form_zhu.h
report/record_queries.cpp|#include "ui_form_zhu.h"|report/ may not include ui_form_zhu.h
access/form_mm.cpp|#include "shift/totals_reset.h"|access/ may not include shift/totals_reset.h
core/shift.h|#include <QWidget>|core/ may use QtCore only, not <QWidget>
core/shift.cpp|#include <sqlite3.h>|core/ may not use the database directly
core/shift.cpp|#include "db/binding.h"|core/ may not include db/binding.h
link/meter_poll.cpp|#include <QtWidgets/QLabel>|link/ may use QtCore only
PLANTS
exit $status
