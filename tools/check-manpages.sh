#!/usr/bin/env bash
# Checks manual pages with groff: every page is formatted with all warnings on, for the
# default (typesetter) device and for the terminal devices that man(1) uses, and any
# warning or error fails the check.
#   tools/check-manpages.sh PAGE...     (default: every page under docs/man)
# Ends with 77 (skipped) when groff is not installed.
set -euo pipefail
pages=("$@")
((${#pages[@]})) || pages=("$(dirname "$0")"/../docs/man/*.[1-9])
if ! command -v groff >/dev/null; then
  echo "check-manpages: groff is not installed; skipped" >&2
  exit 77
fi
failed=0
for page in "${pages[@]}"; do
  [ -f "$page" ] || { echo "check-manpages: no page $page" >&2; failed=1; continue; }
  for device in "" -Tutf8 -Tascii; do
    # ${device:+...} leaves the default device out of the command line when it is empty.
    if ! output=$(groff -man -ww -z ${device:+"$device"} "$page" 2>&1) || [ -n "$output" ]; then
      echo "check-manpages: $page (${device:-default device}):" >&2
      echo "$output" >&2
      failed=1
    fi
  done
done
((failed == 0)) || exit 1
echo "check-manpages: ${#pages[@]} page(s) clean"
