#!/bin/sh
# Renders a manual page as man(1) would and fails on any warning groff gives.
#   usage: check-page.sh GROFF PAGE
set -eu
groff=$1
page=$2
warnings=$("$groff" -mandoc -ww -b -z -Tutf8 "$page" 2>&1)
if [ -n "$warnings" ]; then
  printf '%s\n' "$warnings"
  exit 1
fi
# A page that renders to nothing is no page.
lines=$("$groff" -mandoc -Tutf8 "$page" 2> /dev/null | grep -c .)
[ "$lines" -ge 20 ] || { echo "$page: renders to only $lines lines" >&2; exit 1; }
