#!/usr/bin/env bash
# Runs a suite (its arguments as given) with a temporary folder of its own and fails when the
# run passed but left anything there: CI's runs share one disk.
set -euo pipefail
folder=$(mktemp -d)
trap 'rm -rf "$folder"' EXIT
TMPDIR=$folder "$@" >"$folder.log" 2>&1 || { cat "$folder.log"; rm -f "$folder.log"; exit 1; }
rm -f "$folder.log"
left=$(ls -A "$folder")
if [[ -n "$left" ]]; then
  echo "the run left in its temporary folder:" >&2
  echo "$left" >&2
  exit 1
fi
