#!/usr/bin/env bash
# The vault tree in the real window under Xvfb: time until the tree shows, a click until the note is
# drawn, and the web process's memory, on generated vaults of 10,000 notes in 500 folders and (with
# LARGE=1) 100,000 notes in 5,000 folders, every top-level folder open as the page starts them; then
# large notes (5 to 50 MB): the longest task while one opens and is drawn, and when its start shows.
set -euo pipefail
cd "$(dirname "$0")/../.."
export RECOLLECTAR_BUILD_DIR="${RECOLLECTAR_BUILD_DIR:-$PWD/build/release}"
export NO_AT_BRIDGE=1 GSETTINGS_BACKEND=memory
work=$(mktemp -d "${TMPDIR:-/tmp}/bench-page-tree.XXXXXX")
trap 'rm -rf "$work"' EXIT
sizes=("10000 500")
if [ "${LARGE:-0}" = 1 ]; then sizes+=("100000 5000"); fi
for size in "${sizes[@]}"; do
  read -r notes folders <<<"$size"
  tools/gen-vault "$work/v$notes" "$notes" "$folders"
  # The new vault's pages are written out first, so that the writing does not run during the timing.
  sync
  echo "-- $notes notes in $folders folders"
  xvfb-run -a -s "-screen 0 1280x1024x24" node bench/page/tree.mjs "$work/v$notes" $((notes + folders)) "${CLICKS:-8}"
  rm -rf "$work/v$notes"
done
echo "-- large notes"
xvfb-run -a -s "-screen 0 1280x1024x24" node bench/page/large.mjs "${ROUNDS:-3}"
