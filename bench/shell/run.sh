#!/usr/bin/env bash
# Start-up time and memory of the window, with the shipped policy (hardware acceleration off) and with
# the web view's default policy. Each run starts in a scratch HOME that earlier runs warmed, so that
# fresh per-user caches do not count against the program.
set -euo pipefail
cd "$(dirname "$0")/../.."
build="${RECOLLECTAR_BUILD_DIR:-$PWD/build/release}"
cmake --build "$build" --target recollectar recollectar-accel shell_startup_bench >/dev/null
home="$(mktemp -d)"
trap 'rm -rf "$home"' EXIT
export HOME="$home" XDG_CONFIG_HOME="$home/.config" XDG_CACHE_HOME="$home/.cache" XDG_DATA_HOME="$home/.local/share"
export NO_AT_BRIDGE=1 GSETTINGS_BACKEND=memory
runs="${RUNS:-5}"
xvfb-run -a -s "-screen 0 1280x1024x24" bash -c "
  '$build/bench/shell/shell_startup_bench' 1 '$build/desktop/recollectar' >/dev/null  # warm-up
  echo 'hardware acceleration NEVER (shipped):'
  '$build/bench/shell/shell_startup_bench' $runs '$build/desktop/recollectar'
  echo 'hardware acceleration at the default policy:'
  '$build/bench/shell/shell_startup_bench' $runs '$build/bench/shell/recollectar-accel'
"
