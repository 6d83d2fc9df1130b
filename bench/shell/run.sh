#!/usr/bin/env bash
# Start-up time and memory of the window, with the shipped policy (hardware acceleration off) and with
# the web view's default policy; then the shipped window and a bare window of the web view showing a
# static page of the same size (the reference), run by turns so that both meet the same machine, and
# the ratio of their median first paints. Each run starts in a scratch HOME that earlier runs warmed,
# so that fresh per-user caches do not count against the program.
set -euo pipefail
cd "$(dirname "$0")/../.."
build="${RECOLLECTAR_BUILD_DIR:-$PWD/build/release}"
cmake --build "$build" --target recollectar recollectar-accel shell_startup_bench shell_bare_window >/dev/null
home="$(mktemp -d)"
trap 'rm -rf "$home"' EXIT
export HOME="$home" XDG_CONFIG_HOME="$home/.config" XDG_CACHE_HOME="$home/.cache" XDG_DATA_HOME="$home/.local/share"
export NO_AT_BRIDGE=1 GSETTINGS_BACKEND=memory
# The page's three built files, as the app carries them.
dist="${RECOLLECTAR_PAGE_DIST:-$build/../page/dist}"
BARE_PAGE_BYTES=$(find "$dist" -type f -printf '%s\n' | awk '{ s += $1 } END { print s }')
export BARE_PAGE_BYTES
runs="${RUNS:-5}"
bench="$build/bench/shell/shell_startup_bench"
xvfb-run -a -s "-screen 0 1280x1024x24" bash -c "
  set -euo pipefail
  '$bench' 1 '$build/desktop/recollectar' >/dev/null  # warm-up
  '$bench' 1 '$build/bench/shell/shell_bare_window' >/dev/null
  if [ \"\${ONLY_REFERENCE:-0}\" != 1 ]; then
    echo 'hardware acceleration NEVER (shipped):'
    '$bench' $runs '$build/desktop/recollectar'
    echo 'hardware acceleration at the default policy:'
    '$bench' $runs '$build/bench/shell/recollectar-accel'
  fi
  echo \"the shipped window and a bare window of the web view with a static page of \$BARE_PAGE_BYTES bytes, by turns:\"
  for i in \$(seq $runs); do
    '$bench' 1 '$build/desktop/recollectar' | sed -n 's/^  run 0: /  app:  /p'
    '$bench' 1 '$build/bench/shell/shell_bare_window' | sed -n 's/^  run 0: /  bare: /p'
  done | tee /dev/stderr | awk '
    { ms = \$4; mb = \$7; if (\$1 == \"app:\") { a[++na] = ms; am[na] = mb } else { b[++nb] = ms; bm[nb] = mb } }
    function median(v, n,   i, j, t) { for (i = 1; i <= n; i++) for (j = i + 1; j <= n; j++) if (v[j] < v[i]) { t = v[i]; v[i] = v[j]; v[j] = t } return v[int((n + 1) / 2)] }
    END {
      ma = median(a, na); mb_ = median(b, nb); pa = median(am, na); pb = median(bm, nb)
      printf \"median first paint: app %d ms, bare %d ms, ratio %.3f; PSS: app %d MB, bare %d MB\\n\", ma, mb_, ma / mb_, pa, pb
    }'
"
