#!/usr/bin/env bash
# Whole-process benchmarks of the memory server on a generated vault, printed as ratios against
# reference commands run side by side in the same run.
set -euo pipefail
cd "$(dirname "$0")/../.."
export RECOLLECTAR_BUILD_DIR="${RECOLLECTAR_BUILD_DIR:-$PWD/build/release}"
exec node bench/mcp/bench.mjs "$@"
