#!/usr/bin/env bash
# The consolidation script on generated vaults: 30 daily logs of 2,000 entries each and 1,000 / 2,000 /
# 5,000 entries in raw/ (files, folders, names already taken in the inbox), beside the least any
# script can do with those entries: a bare `mv` loop over a copy of the same raw/, in the same run.
# Then one raw file of a single 64 MB line, which costs its description no more than a short file.
#
#   bench/consolidate/run.sh [SIZES...]     (default: 1000 2000 5000; ROUNDS=3 runs of each, median)
set -euo pipefail
cd "$(dirname "$0")/../.."
script=$PWD/scripts/consolidate.sh
rounds=${ROUNDS:-3}
sizes=("$@")
[ "${#sizes[@]}" -gt 0 ] || sizes=(1000 2000 5000)

tmp=$(mktemp -d "${TMPDIR:-/tmp}/bench-consolidate.XXXXXX")
trap 'rm -rf "$tmp"' EXIT
export HOME=$tmp/home GIT_CONFIG_NOSYSTEM=1
mkdir -p "$HOME"
today=$(date +%Y-%m-%d)
TIMEFORMAT=%R

# gen_vault DIR ENTRIES: the vault as the scaffold leaves it, with its logs committed, today's inbox
# holding a few names that raw/ drops again, and ENTRIES entries in raw/.
gen_vault() {
  local v=$1 n=$2
  mkdir -p "$v/daily" "$v/notes/inbox/$today" "$v/raw"
  : >"$v/daily/.gitkeep"
  : >"$v/notes/.gitkeep"
  : >"$v/raw/.gitkeep"
  printf '# Open Threads\n\n(none yet)\n' >"$v/open-threads.md"
  printf '# Current State\n' >"$v/current-state.md"
  printf '# AGENTS.md\n' >"$v/AGENTS.md"
  local folders=() i=3
  while [ "$i" -lt "$n" ]; do
    folders[${#folders[@]}]=$v/raw/$(printf 'folder-%05d' "$i")
    i=$((i + 10))
  done
  [ "${#folders[@]}" -eq 0 ] || mkdir -p "${folders[@]}"
  awk -v dir="$v" -v n="$n" -v today="$today" '
    BEGIN {
      # 30 logs of 2,000 entries, both forms, with thread statements and continuation lines.
      for (d = 1; d <= 30; d++) {
        f = sprintf("%s/daily/2026-11-%02d.md", dir, d)
        printf "# 2026-11-%02d\n\n", d > f
        for (e = 0; e < 2000; e++) {
          t = sprintf("%02d:%02d", int(e / 84), e % 60)
          if (e % 50 == 7) printf "- %s [ ] thread %d of day %d\n", t, e % 13, d > f
          else if (e % 50 == 9) printf "%s -- [x] thread %d of day %d\n", t, (e + 6) % 13, d > f
          else if (e % 2) printf "- %s worked on item %d of day %d\n", t, e, d > f
          else printf "%s -- reviewed change %d\n  with a second line\n", t, e > f
        }
        close(f)
      }
      # Names that today`s inbox already holds: their drops get " (2)".
      for (i = 0; i < n; i += 25) {
        f = sprintf("%s/notes/inbox/%s/note-%05d.md", dir, today, i)
        print "# Filed earlier" > f
        close(f)
      }
      body = "A paragraph of ordinary text, the kind of note an owner drops in to be filed later on."
      for (i = 0; i < n; i++) {
        if (i % 10 == 3) {
          # A folder (made above) of three notes.
          for (j = 0; j < 3; j++) {
            f = sprintf("%s/raw/folder-%05d/part %d.md", dir, i, j)
            printf "# Part %d\n%s\n", j, body > f
            close(f)
          }
          continue
        }
        f = sprintf("%s/raw/note-%05d.md", dir, i)
        printf "# Note %d\n\n", i > f
        for (j = 0; j < 8; j++) print body > f
        close(f)
      }
    }
  '
  git -C "$v" init -q
  git -C "$v" add -A
  git -C "$v" -c user.name=Recollectar -c user.email=vault@recollectar.local commit -q -m "Initialize Recollectar vault"
}

median() { sort -n | awk '{ v[NR] = $1 } END { print v[int((NR + 1) / 2)] }'; }

printf '%-34s %10s %10s %7s %14s\n' "raw/ entries (30 logs x 2,000)" "script s" "mv loop s" "ratio" "script ms/entry"
for n in "${sizes[@]}"; do
  gen_vault "$tmp/gen-$n" "$n"
  : >"$tmp/t-script"
  : >"$tmp/t-mv"
  r=0
  while [ "$r" -lt "$rounds" ]; do
    rm -rf "$tmp/run" "$tmp/base"
    cp -R "$tmp/gen-$n" "$tmp/run"
    cp -R "$tmp/gen-$n" "$tmp/base"
    mkdir "$tmp/base/inbox"
    { time bash "$script" "$tmp/run" >"$tmp/out" 2>&1; } 2>>"$tmp/t-script"
    case $(tail -n 2 "$tmp/out") in
      *"Committed: "*) ;;
      *) echo "the pass did not commit:" >&2; cat "$tmp/out" >&2; exit 1 ;;
    esac
    (
      cd "$tmp/base"
      { time for f in raw/*; do mv "$f" inbox/; done; } 2>>"$tmp/t-mv"
    )
    r=$((r + 1))
  done
  entries=$(find "$tmp/gen-$n/raw" -mindepth 1 -maxdepth 1 ! -name '.*' | wc -l | tr -d ' ')
  s=$(median <"$tmp/t-script")
  m=$(median <"$tmp/t-mv")
  awk -v n="$entries" -v s="$s" -v m="$m" \
    'BEGIN { printf "%-34s %10.2f %10.2f %7.2f %14.3f\n", n, s, m, s / m, 1000 * s / n }'
  rm -rf "$tmp/gen-$n" "$tmp/run" "$tmp/base"
done
tail -n 6 "$tmp/out" | sed 's/^/  last pass: /'

# One raw file of one 64 MB line, in a vault without git (so that only filing and describing count).
mkdir -p "$tmp/big/raw" "$tmp/big/daily" "$tmp/big/notes"
head -c 67108864 /dev/zero | tr '\0' 'a' >"$tmp/big/raw/one-line.txt"
t=$({ time bash "$script" "$tmp/big" >/dev/null 2>&1; } 2>&1)
printf '%-34s %10.2f\n' "one raw file of one 64 MB line" "$t"
