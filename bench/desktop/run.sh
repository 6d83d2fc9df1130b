#!/usr/bin/env bash
# The vault browser's tree walk on a generated vault of 10,000 notes in 500 folders, beside `find`.
set -euo pipefail
cd "$(dirname "$0")/../.."
build="${RECOLLECTAR_BUILD_DIR:-$PWD/build/release}"
vault=$(mktemp -d "${TMPDIR:-/tmp}/bench-vault-tree.XXXXXX")
trap 'rm -rf "$vault"' EXIT
tools/gen-vault "$vault" 10000 500
# A repository's hidden folder, as a real vault has one: the walk must not pay for it.
git -C "$vault" init -q
"$build/bench/desktop/bench_vault_tree" "$vault" "${ROUNDS:-15}"
