#!/usr/bin/env bash
# How long the page's Markdown rendering takes by size and kind of note, in node.
set -euo pipefail
cd "$(dirname "$0")/../.."
exec node bench/web/markdown.mjs "$@"
