#!/usr/bin/env bash
# consolidate_test.sh on the installed copy of the script, which must find its awk program beside it:
# installs the build into a scratch prefix, runs the tests there, and removes the prefix.
#
#   installed_test.sh CMAKE BUILD_DIR PREFIX

cmake=$1 build=$2 prefix=$3
rm -rf "$prefix"
if ! "$cmake" --install "$build" --prefix "$prefix" >/dev/null; then
  echo "cmake --install failed"
  exit 1
fi
CONSOLIDATE_SCRIPT=$prefix/share/recollectar/scripts/consolidate.sh bash "$(dirname "$0")/consolidate_test.sh"
status=$?
rm -rf "$prefix"
exit "$status"
