#!/usr/bin/env bash
# Tests of scripts/consolidate.sh on small fixture vaults, with real git and a throw-away HOME.
#
#   consolidate_test.sh [AWK_DIR]
#
# AWK_DIR, when given, is put first on PATH so that the script runs with the `awk` found there (the
# tests run once with the system's awk and once with the one-true-awk that macOS ships). Set
# CONSOLIDATE_BASH to run the script with another bash command line (such as "bash --posix"), and
# CONSOLIDATE_SCRIPT to try these checks on another copy of the script.

here=$(cd "$(dirname "$0")" && pwd)
script=${CONSOLIDATE_SCRIPT:-$here/../consolidate.sh}
[ -n "${1:-}" ] && PATH=$1:$PATH
read -r -a run_bash <<<"${CONSOLIDATE_BASH:-bash}"
run_bash[0]=$(command -v "${run_bash[0]}")

tmp=$(mktemp -d "${TMPDIR:-/tmp}/consolidate-test.XXXXXX")
trap 'rm -rf "$tmp"' EXIT
export HOME=$tmp/home GIT_CONFIG_NOSYSTEM=1
unset GIT_CONFIG_GLOBAL GIT_DIR GIT_WORK_TREE GIT_AUTHOR_NAME GIT_AUTHOR_EMAIL GIT_COMMITTER_NAME GIT_COMMITTER_EMAIL
mkdir -p "$HOME"

failures=0
current=
fail() {
  printf 'FAIL [%s]: %s\n' "$current" "$1"
  failures=$((failures + 1))
}
expect_eq() {
  # $1 what, $2 expected, $3 actual
  [ "$2" = "$3" ] || fail "$1: expected [$2], got [$3]"
}
expect_file() {
  # $1 file, $2 expected whole text (a final line feed is added)
  local want
  want=$(printf '%s\nx' "$2")
  want=${want%x}
  if [ ! -f "$1" ]; then
    fail "missing file $1"
  elif ! printf '%s' "$want" | cmp -s - "$1"; then
    fail "$1 differs:$(printf '%s' "$want" | diff - "$1" | head -n 20 | sed 's/^/    /')"
  fi
}
run() {
  # Runs the script (with $run_path as PATH when set); sets $status, $out, $err.
  PATH=${run_path:-$PATH} "${run_bash[@]}" "$script" "$@" >"$tmp/out" 2>"$tmp/err"
  status=$?
  out=$(cat "$tmp/out")
  err=$(cat "$tmp/err")
}
git_v() { git -C "$vault" "$@"; }
commit_v() { git_v -c user.name=t -c user.email=t@t commit -q "$@"; }

# Everything a pass could change: each path of the vault's work tree with its type, each file's bytes
# (as a checksum), each link's target, and the repository's commits, index and status.
snapshot() {
  (
    cd "$vault" || exit 1
    find . -path ./.git -prune -o -print | LC_ALL=C sort
    find . -path ./.git -prune -o ! -type d ! -type f ! -type l -exec echo other {} + | LC_ALL=C sort
    find . -path ./.git -prune -o -type f -exec cksum {} + | LC_ALL=C sort
    # shellcheck disable=SC2016  # the inner shell's own expansions
    find . -path ./.git -prune -o -type l -exec sh -c 'for l; do printf "%s -> %s\n" "$l" "$(readlink "$l")"; done' sh {} + |
      LC_ALL=C sort
    if [ -e .git ]; then
      git rev-parse HEAD 2>&1
      git ls-files -s 2>&1
      git status --porcelain --untracked-files=all 2>&1
    fi
  )
}
# Runs the pass twice more on a vault that one pass has consolidated: neither run may change a byte
# or make a commit, and each says so.
settles() {
  local before after k
  before=$(snapshot)
  for k in 2 3; do
    run "$vault"
    after=$(snapshot)
    [ "$before" = "$after" ] ||
      fail "run $k changed the vault:$(diff <(printf '%s\n' "$before") <(printf '%s\n' "$after") | head -n 20 | sed 's/^/    /')"
    case $out in *Committed:*) fail "run $k committed: $out" ;; esac
  done
}

open_threads_head='# Open Threads

_Loops currently in flight. Close them or carry them forward._

Status symbols: [ ] open  [~] in progress  [!] stalled  [x] done (move to archive)

---
'
state_head='# Current State

_Rewritten by consolidation from daily logs. Do not edit manually._
'
# shellcheck disable=SC2016  # backticks are the note's own
focus_placeholder='(Empty -- log sessions in `daily/` or drop notes into `raw/`, then consolidate
to populate this snapshot.)'

# A vault as the app's scaffold leaves it, with a first commit.
new_vault() {
  vault=$tmp/$1
  mkdir -p "$vault/daily" "$vault/notes" "$vault/raw"
  : >"$vault/daily/.gitkeep"
  : >"$vault/notes/.gitkeep"
  : >"$vault/raw/.gitkeep"
  printf '%s\n(none yet)\n' "$open_threads_head" >"$vault/open-threads.md"
  printf '%s\n## Active focus\n\n%s\n\n## Open threads\n\n(none yet)\n\n## What is true now\n\n(none yet)\n' \
    "$state_head" "$focus_placeholder" >"$vault/current-state.md"
  printf '# AGENTS.md\n' >"$vault/AGENTS.md"
  if [ "${2:-git}" = git ]; then
    git_v init -q
    git_v add -A
    git_v -c user.name=Recollectar -c user.email=vault@recollectar.local commit -q -m "Initialize Recollectar vault"
  fi
}

# ---------------------------------------------------------------------------------------------------
current=usage
mkdir -p "$tmp/plain"
printf 'keep' >"$tmp/plain/file"
for args in "" "two args" "$tmp/plain/file" "$tmp/missing" "-"; do
  if [ -z "$args" ]; then
    run
  elif [ "$args" = "two args" ]; then
    run "$tmp/plain" "$tmp/plain"
  else
    run "$args"
  fi
  expect_eq "status for [$args]" 2 "$status"
  expect_eq "stdout for [$args]" "" "$out"
  expect_eq "stderr lines for [$args]" 1 "$(printf '%s\n' "$err" | wc -l | tr -d ' ')"
done
expect_eq "file untouched" keep "$(cat "$tmp/plain/file")"
expect_eq "nothing made" "file" "$(ls "$tmp/plain")"

# ---------------------------------------------------------------------------------------------------
current=fresh-vault
new_vault fresh
run "$vault"
expect_eq status 0 "$status"
today=$(date +%Y-%m-%d)
expect_file "$vault/open-threads.md" "$open_threads_head
(none yet)"
expect_file "$vault/current-state.md" "$state_head
_Consolidated from 0 daily logs._

## Active focus

$focus_placeholder

## Open threads

(none yet)

## What is true now

(none yet)

## Recently filed

(none yet)"
expect_eq summary "No daily logs to read.
Nothing in raw/ to file.
Rewrote current-state.md.
Threads: 0 open, 0 done.
Committed: Consolidate: 0 daily logs, 0 filed from raw/." "$out"
expect_eq commits 2 "$(git_v rev-list --count HEAD)"
expect_eq committed "current-state.md" "$(git_v show --name-only --format= HEAD)"
settles

# ---------------------------------------------------------------------------------------------------
current=logs-and-threads
new_vault busy
# Items already open, an owner's note below them, and a loop the logs never mention.
cat >"$vault/open-threads.md" <<EOF
$open_threads_head
- [ ] Fix flaky test
- [!] Waiting on design review

Owner's note: ask Sam about the budget.

- [~] Ship v2
EOF
# Eight logs: only the seven newest count, so the oldest one's thread never opens.
printf '# 2026-11-30\n\n- 08:00 [ ] Too old to count\n' >"$vault/daily/2026-11-30.md"
for d in 01 02 03 04 05; do printf '# 2026-12-%s\n\n- 09:00 day %s\n' "$d" "$d" >"$vault/daily/2026-12-$d.md"; done
printf '# 2026-12-06\r\n\r\n- 09:00 crlf entry\r\n10:15 -- [~] fix FLAKY test\r\n' >"$vault/daily/2026-12-06.md"
cat >"$vault/daily/2026-12-07.md" <<'EOF'
# 2026-12-07

- 09:00 started the parser
  and kept going
10:00 -- reviewed PR 12
with two follow-ups

## Afternoon
- 14:00 [x] Fix flaky test
14:30 -- [ ] Write the docs
- 15:00 [x] ship V2
- 17:00 Session summary: parser done, docs next.
EOF
printf 'not a log\n- 09:00 ignored\n' >"$vault/daily/notes.md"
printf -- '- 09:00 ignored too\n' >"$vault/daily/2026-1-1.md"
git_v add -A && git_v -c user.name=t -c user.email=t@t commit -q -m logs
run "$vault"
expect_eq status 0 "$status"
expect_file "$vault/open-threads.md" "$open_threads_head
- [!] Waiting on design review
- [ ] Write the docs

## Archive

- [x] Fix flaky test
- [x] Ship v2

Owner's note: ask Sam about the budget."
expect_file "$vault/current-state.md" "$state_head
_Consolidated from 7 daily logs, 2026-12-01 to 2026-12-07._

## Active focus

- 2026-12-07 17:00 Session summary: parser done, docs next.
- 2026-12-07 10:00 reviewed PR 12 with two follow-ups
- 2026-12-07 09:00 started the parser and kept going
- 2026-12-06 09:00 crlf entry
- 2026-12-05 09:00 day 05
- 2026-12-04 09:00 day 04
- 2026-12-03 09:00 day 03
- 2026-12-02 09:00 day 02
- 2026-12-01 09:00 day 01

## Open threads

- [!] Waiting on design review
- [ ] Write the docs

## What is true now

- 2026-12-07 17:00 Session summary: parser done, docs next.
- 2026-12-06 10:15 [~] fix FLAKY test
- 2026-12-05 09:00 day 05
- 2026-12-04 09:00 day 04
- 2026-12-03 09:00 day 03
- 2026-12-02 09:00 day 02
- 2026-12-01 09:00 day 01

## Recently filed

(none yet)"
expect_eq "first summary line" "Read 7 daily logs (2026-12-01 to 2026-12-07): 9 entries, 4 thread updates." \
  "$(printf '%s\n' "$out" | head -n 1)"
expect_eq "threads line" "Threads: 2 open, 2 done." "$(printf '%s\n' "$out" | sed -n 4p)"
settles

# The ten newest entries at most, newest first.
for h in 10 11 12 13 14 15 16 17 18 19 20 21; do printf -- '- %s:00 hour %s\n' "$h" "$h" >>"$vault/daily/2026-12-08.md"; done
run "$vault"
expect_eq "focus" "- 2026-12-08 21:00 hour 21
- 2026-12-08 20:00 hour 20
- 2026-12-08 19:00 hour 19
- 2026-12-08 18:00 hour 18
- 2026-12-08 17:00 hour 17
- 2026-12-08 16:00 hour 16
- 2026-12-08 15:00 hour 15
- 2026-12-08 14:00 hour 14
- 2026-12-08 13:00 hour 13
- 2026-12-08 12:00 hour 12" "$(sed -n '/^## Active focus/,/^## Open threads/p' "$vault/current-state.md" | grep '^- ')"
settles

# ---------------------------------------------------------------------------------------------------
current=raw-filing
new_vault inbox
mkdir -p "$vault/notes/inbox/$today" "$vault/notes/inbox/2026-01-01"
printf 'already here\n' >"$vault/notes/inbox/$today/taken.md"
printf 'older\n' >"$vault/notes/inbox/$today/README"
printf '# Old drop\n' >"$vault/notes/inbox/2026-01-01/old.md"
git_v add -A && git_v -c user.name=t -c user.email=t@t commit -q -m inbox
printf '\n\n## My idea\nbody\n' >"$vault/raw/my idea.md"
printf 'dash\n' >"$vault/raw/-rf"
printf 'quoted\n' >"$vault/raw/it's \"q\".txt"
printf 'bytes\n' >"$vault/raw/$(printf 'caf\351')"
printf 'newline\n' >"$vault/raw/two
lines"
printf 'new taken\n' >"$vault/raw/taken.md"
printf 'new readme\n' >"$vault/raw/README"
printf 'hidden\n' >"$vault/raw/.hidden"
mkdir -p "$vault/raw/photos.d"
printf 'p' >"$vault/raw/photos.d/p.txt"
# Unrelated work of the owner: one change staged, one file untracked; neither may be committed.
printf 'draft\n' >"$vault/notes/draft.md"
printf '# AGENTS.md\nedited\n' >"$vault/AGENTS.md"
git_v add AGENTS.md
run "$vault"
expect_eq status 0 "$status"
expect_eq "raw keeps hidden entries" ".gitkeep
.hidden" "$(ls -A "$vault/raw")"
expect_eq "today's inbox" "-rf
README
README (2)
caf$(printf '\351')
it's \"q\".txt
my idea.md
photos.d
taken (2).md
taken.md
two
lines" "$(ls -A "$vault/notes/inbox/$today")"
expect_eq "kept content" "already here" "$(cat "$vault/notes/inbox/$today/taken.md")"
expect_eq "renamed content" "new taken" "$(cat "$vault/notes/inbox/$today/taken (2).md")"
expect_eq "folder moved whole" "p" "$(cat "$vault/notes/inbox/$today/photos.d/p.txt")"
expect_eq "recently filed" "- notes/inbox/$today/-rf -- dash
- notes/inbox/$today/README -- older
- notes/inbox/$today/README (2) -- new readme
- notes/inbox/$today/caf$(printf '\357\277\275') -- bytes
- notes/inbox/$today/it's \"q\".txt -- quoted
- notes/inbox/$today/my idea.md -- My idea
- notes/inbox/$today/photos.d
- notes/inbox/$today/taken (2).md -- new taken
- notes/inbox/$today/taken.md -- already here
- notes/inbox/$today/two?lines -- newline
- notes/inbox/2026-01-01/old.md -- Old drop" "$(sed -n '/^## Recently filed/,$p' "$vault/current-state.md" | grep '^- ')"
expect_eq "filed line" "Filed 8 from raw/ into notes/inbox/$today/." "$(printf '%s\n' "$out" | sed -n 2p)"
expect_eq "at most six lines" 5 "$(printf '%s\n' "$out" | wc -l | tr -d ' ')"
expect_eq "committed paths" "current-state.md
notes/inbox/$today/-rf
notes/inbox/$today/README (2)
notes/inbox/$today/caf\\351
notes/inbox/$today/it's \\\"q\\\".txt
notes/inbox/$today/my idea.md
notes/inbox/$today/photos.d/p.txt
notes/inbox/$today/taken (2).md
notes/inbox/$today/two\\nlines" "$(git_v -c core.quotePath=true show --name-only --format= HEAD | sed 's/^"//; s/"$//')"
expect_eq "identity" "Recollectar <vault@recollectar.local>" "$(git_v log -1 --format='%an <%ae>')"
expect_eq "owner's work left alone" "M  AGENTS.md
?? notes/draft.md
?? raw/.hidden" "$(git_v status --porcelain)"
if ! LC_ALL=C.UTF-8 iconv -f UTF-8 -t UTF-8 "$vault/current-state.md" >/dev/null 2>&1; then
  fail "current-state.md is not UTF-8"
fi

# A tracked drop in raw/: its removal is committed together with its new place.
printf 'tracked\n' >"$vault/raw/tracked.md"
git_v add raw/tracked.md && git_v -c user.name=t -c user.email=t@t commit -q -m drop
run "$vault"
expect_eq "rename committed" "R100	raw/tracked.md	notes/inbox/$today/tracked.md" \
  "$(git_v show -M --name-status --format= HEAD | grep tracked)"
expect_eq "raw in git" "?? raw/.hidden" "$(git_v status --porcelain raw)"

# ---------------------------------------------------------------------------------------------------
current=second-run
before=$(git_v rev-list --count HEAD)
cp "$vault/current-state.md" "$tmp/state.before"
cp "$vault/open-threads.md" "$tmp/threads.before"
touch -t 200001010000 "$vault/current-state.md" "$vault/open-threads.md"
run "$vault"
expect_eq status 0 "$status"
expect_eq commits "$before" "$(git_v rev-list --count HEAD)"
cmp -s "$tmp/state.before" "$vault/current-state.md" || fail "current-state.md changed"
cmp -s "$tmp/threads.before" "$vault/open-threads.md" || fail "open-threads.md changed"
[ -n "$(find "$vault/current-state.md" "$vault/open-threads.md" -newer "$tmp/state.before")" ] &&
  fail "a note was rewritten with the same text"
expect_eq "second summary" "Nothing in raw/ to file.
current-state.md and open-threads.md unchanged.
Threads: 0 open, 0 done.
Nothing to commit." "$(printf '%s\n' "$out" | sed 1d)"
settles

# ---------------------------------------------------------------------------------------------------
current=git-trouble
new_vault nogit plain
printf 'x\n' >"$vault/raw/a.md"
run "$vault"
expect_eq status 0 "$status"
expect_eq "no git line" "Not a git repository: nothing committed." "$(printf '%s\n' "$out" | tail -n 1)"
[ -f "$vault/notes/inbox/$today/a.md" ] || fail "not filed without git"
settles

new_vault hook
printf '#!/bin/sh\necho "hook says no" >&2\nexit 1\n' >"$vault/.git/hooks/pre-commit"
chmod +x "$vault/.git/hooks/pre-commit"
printf -- '- 09:00 something\n' >"$vault/daily/2026-12-01.md"
run "$vault"
expect_eq status 0 "$status"
expect_eq "failed commit line" "git commit failed: hook says no" "$(printf '%s\n' "$out" | tail -n 1)"
grep -q 'something' "$vault/current-state.md" || fail "notes not rewritten when the commit fails"
expect_eq "nothing left staged" "" "$(git_v diff --cached --name-only)"
settles

# git missing from PATH altogether: the pass still succeeds.
new_vault gitless
printf 'y\n' >"$vault/raw/b.md"
mkdir -p "$tmp/bin-no-git"
for tool in awk sed sort head cat cmp mv mkdir rmdir rm date tr mktemp dirname ls dd cut find grep sh; do
  ln -sf "$(command -v "$tool")" "$tmp/bin-no-git/$tool"
done
PATH=$tmp/bin-no-git "${run_bash[@]}" "$script" "$vault" >"$tmp/out" 2>"$tmp/err"
expect_eq "status without git" 0 "$?"
expect_eq "no git" "Not a git repository: nothing committed." "$(tail -n 1 "$tmp/out")"
run_path=$tmp/bin-no-git settles

# ---------------------------------------------------------------------------------------------------
current=nothing-lost
new_vault broken
rm "$vault/open-threads.md"
mkdir "$vault/open-threads.md"
printf 'precious\n' >"$vault/raw/keep.md"
cp "$vault/current-state.md" "$tmp/broken.state"
run "$vault"
expect_eq status 1 "$status"
[ -f "$vault/raw/keep.md" ] || fail "raw emptied although the notes could not be written"
[ -d "$vault/notes/inbox" ] && fail "inbox made although nothing was filed"
for f in "$vault"/.*consolidating*; do
  [ -e "$f" ] && fail "temporary file left: $f"
done
[ -n "$err" ] || fail "no complaint on stderr"
settles

# A relative vault whose name starts with a dash.
current=relative-dash
new_vault "-odd" plain
printf 'z\n' >"$vault/raw/c.md"
(cd "$tmp" && "${run_bash[@]}" "$script" "-odd" >"$tmp/out" 2>"$tmp/err")
expect_eq "status" 0 "$?"
[ -f "$vault/notes/inbox/$today/c.md" ] || fail "relative vault not filed"
settles

# ---------------------------------------------------------------------------------------------------
# What git cannot take: each is filed, left out of the commit, and named in one line; everything else
# of the pass is committed and nothing stays staged.
gitignore='*.log
raw/debug.log'
drops_empty() { mkdir "$vault/raw/empty"; }
drops_fifo() { mkfifo "$vault/raw/pipe"; }
drops_ignored() { printf 'noise\n' >"$vault/raw/debug.log"; }
drops_mixed() {
  mkdir -p "$vault/raw/mixed/hollow"
  printf 'kept\n' >"$vault/raw/mixed/a.txt"
  printf 'noise\n' >"$vault/raw/mixed/b.log"
  mkfifo "$vault/raw/mixed/p2"
  drops_empty
  drops_fifo
  drops_ignored
}
inbox_at="notes/inbox/$today"
for case in \
  "empty|2|1 path git cannot track ($inbox_at/empty)|" \
  "fifo|2|1 path git cannot track ($inbox_at/pipe)|" \
  "ignored|2|1 path git cannot track ($inbox_at/debug.log)|" \
  "mixed|5|6 paths git cannot track ($inbox_at/debug.log, $inbox_at/empty, $inbox_at/mixed/b.log and 3 more)|$inbox_at/mixed/a.txt"; do
  kind=${case%%|*}
  rest=${case#*|}
  count=${rest%%|*}
  rest=${rest#*|}
  line=${rest%%|*}
  extra=${rest#*|}
  current=untrackable-$kind
  new_vault "untrackable-$kind"
  printf '%s\n' "$gitignore" >"$vault/.gitignore"
  git_v add .gitignore && commit_v -m ignore
  printf '# A note\n' >"$vault/raw/note.md"
  "drops_$kind"
  run "$vault"
  expect_eq status 0 "$status"
  expect_eq "commit line" "Committed: Consolidate: 0 daily logs, $count filed from raw/." "$(printf '%s\n' "$out" | sed -n 5p)"
  expect_eq "left-out line" "Left out of the commit: $line." "$(printf '%s\n' "$out" | sed -n 6p)"
  want="current-state.md
$extra
$inbox_at/note.md"
  expect_eq committed "$(printf '%s\n' "$want" | grep -v '^$' | sort)" "$(git_v show --name-only --format= HEAD | sort)"
  expect_eq "nothing staged" "" "$(git_v diff --cached --name-status)"
  expect_eq "nothing uncommitted" "" "$(git_v status --porcelain)"
  expect_eq "raw emptied" ".gitkeep" "$(ls -A "$vault/raw")"
  settles
done

# ---------------------------------------------------------------------------------------------------
# A pass that stopped before its commit (killed, power lost) is finished by the next one, which commits
# what lies uncommitted under its own paths and nothing of the owner's other work.
current=interrupted
interrupted_vault() {
  new_vault "$1"
  printf 'tracked drop\n' >"$vault/raw/tracked.md"
  git_v add raw/tracked.md && commit_v -m drop
  k=1
  while [ "$k" -le 5 ]; do
    printf 'note %s\n' "$k" >"$vault/raw/n$k.md"
    k=$((k + 1))
  done
  mkdir "$vault/raw/folder"
  printf 'inside\n' >"$vault/raw/folder/f.md"
  printf -- '- 09:00 [ ] Finish the report\n' >"$vault/daily/2026-12-01.md"
  git_v add daily && commit_v -m log
  # The owner's own unfinished work: a staged edit and an untracked draft.
  printf '# AGENTS.md\nedited\n' >"$vault/AGENTS.md"
  git_v add AGENTS.md
  printf 'draft\n' >"$vault/notes/draft.md"
}
check_finished() {
  expect_eq status 0 "$status"
  case $out in *"Committed: "*) ;; *) fail "nothing committed: $out" ;; esac
  expect_eq "all filed" "folder
n1.md
n2.md
n3.md
n4.md
n5.md
tracked.md" "$(ls "$vault/notes/inbox/$today")"
  expect_eq "bytes kept" "inside
note 1
note 2
note 3
note 4
note 5
tracked drop" "$(cat "$vault/notes/inbox/$today"/*.md "$vault/notes/inbox/$today/folder/f.md" | sort)"
  expect_eq "owner's work untouched" "M  AGENTS.md
?? notes/draft.md" "$(git_v status --porcelain)"
  expect_eq "raw removal committed" "" "$(git_v ls-files raw/tracked.md)"
  grep -q 'Finish the report' "$vault/open-threads.md" || fail "threads not rewritten"
  expect_eq "committed notes" "" "$(git_v diff HEAD --name-only -- current-state.md open-threads.md)"
}
# Left as a pass leaves it when it stops right before committing: here, a pass that found no git.
current=interrupted-before-commit
interrupted_vault interrupted-before-commit
run_path=$tmp/bin-no-git run "$vault"
expect_eq "first pass" "Not a git repository: nothing committed." "$(printf '%s\n' "$out" | tail -n 1)"
run "$vault"
check_finished
settles
# Killed for real at each of its first moves: a stand-in `mv` does its work, then kills the pass.
mkdir -p "$tmp/bin-kill"
real_mv=$(command -v mv)
# shellcheck disable=SC2016  # the stand-in's own expansions
{
  echo '#!/bin/sh'
  echo "count=$tmp/kill-count"
  echo 'n=$(cat "$count" 2>/dev/null || echo 0)'
  echo 'n=$((n + 1))'
  echo 'echo "$n" >"$count"'
  echo "'$real_mv' \"\$@\""
  echo "[ \"\$n\" -ge \"\$(cat '$tmp/kill-at')\" ] && kill -9 \"\$PPID\""
  echo 'exit 0'
} >"$tmp/bin-kill/mv"
chmod +x "$tmp/bin-kill/mv"
for at in 1 2 3; do
  current=interrupted-kill-$at
  interrupted_vault "interrupted-kill-$at"
  rm -f "$tmp/kill-count"
  echo "$at" >"$tmp/kill-at"
  run_path=$tmp/bin-kill:$PATH run "$vault" 2>/dev/null
  expect_eq "killed" 137 "$status"
  run "$vault"
  check_finished
  settles
done

# ---------------------------------------------------------------------------------------------------
# Names and links that must read back as what was written.
current=invalid-utf8-thread
new_vault utf8-thread
printf -- '- 10:00 [ ] caf\351\n- 11:00 [ ] CAF\351\n' >"$vault/daily/2026-12-01.md"
run "$vault"
expect_eq "threads" "Threads: 1 open, 0 done." "$(printf '%s\n' "$out" | sed -n 4p)"
expect_eq "item" "- [ ] caf$(printf '\357\277\275')" "$(grep '^- \[' "$vault/open-threads.md")"
settles

current=relative-link
new_vault relative-link
ln -s ../AGENTS.md "$vault/raw/see.md"
run "$vault"
expect_eq "described from what it was when filed" "- notes/inbox/$today/see.md -- AGENTS.md" \
  "$(grep '^- notes/inbox' "$vault/current-state.md")"
[ -L "$vault/notes/inbox/$today/see.md" ] || fail "the link was not filed as a link"
settles

# ---------------------------------------------------------------------------------------------------
# One of each: singular texts.
current=singular
new_vault singular
printf -- '- 09:00 started\n- 10:00 [ ] Only thread\n' >"$vault/daily/2026-12-01.md"
printf 'one\n' >"$vault/raw/one.md"
run "$vault"
expect_eq summary "Read 1 daily log (2026-12-01): 1 entry, 1 thread update.
Filed 1 from raw/ into notes/inbox/$today/.
Rewrote current-state.md and open-threads.md.
Threads: 1 open, 0 done.
Committed: Consolidate: 1 daily log, 1 filed from raw/." "$out"
expect_eq "commit message" "Consolidate: 1 daily log, 1 filed from raw/" "$(git_v log -1 --format=%s)"
printf -- '- 11:00 second\n- 12:00 [x] Only thread\n' >>"$vault/daily/2026-12-01.md"
run "$vault"
expect_eq "plural" "Read 1 daily log (2026-12-01): 2 entries, 2 thread updates." "$(printf '%s\n' "$out" | head -n 1)"
settles

# ---------------------------------------------------------------------------------------------------
# Free names: numbers continue after the ones taken, in the inbox or by earlier drops of this pass.
current=free-names
new_vault free-names
mkdir -p "$vault/notes/inbox/$today/x."
for f in a.md "a (2).md" "a (4).md" b c.tar.gz; do printf 'old %s\n' "$f" >"$vault/notes/inbox/$today/$f"; done
for f in a.md "a (2).md" "a (3).md" b c.tar.gz "c.tar (2).gz" .md x.; do printf 'new %s\n' "$f" >"$vault/raw/$f"; done
run "$vault"
expect_eq status 0 "$status"
for pair in "a.md|a (5).md" "a (2).md|a (2) (2).md" "a (3).md|a (3).md" "b|b (2)" "c.tar.gz|c.tar (3).gz" \
  "c.tar (2).gz|c.tar (2).gz" "x.|x (2)."; do
  expect_eq "name of ${pair%%|*}" "new ${pair%%|*}" "$(cat "$vault/notes/inbox/$today/${pair#*|}" 2>&1)"
done
expect_eq "hidden drop stays" ".gitkeep
.md" "$(ls -A "$vault/raw")"
settles

# ---------------------------------------------------------------------------------------------------
# The snapshot lists the 30 newest filed entries, then how many more lie in the inbox.
current=recently-filed-cap
new_vault many
mkdir -p "$vault/notes/inbox/2026-01-01"
printf '# Old\n' >"$vault/notes/inbox/2026-01-01/old.md"
k=10
while [ "$k" -lt 45 ]; do
  printf '# Drop %s\n' "$k" >"$vault/raw/drop-$k.md"
  k=$((k + 1))
done
run "$vault"
filed_lines=$(sed -n '/^## Recently filed/,$p' "$vault/current-state.md" | sed 1,2d)
expect_eq "30 lines" 30 "$(printf '%s\n' "$filed_lines" | grep -c '^- ')"
expect_eq "first" "- notes/inbox/$today/drop-10.md -- Drop 10" "$(printf '%s\n' "$filed_lines" | head -n 1)"
expect_eq "last listed" "- notes/inbox/$today/drop-39.md -- Drop 39" "$(printf '%s\n' "$filed_lines" | sed -n 30p)"
expect_eq "how many more" "(and 6 more in notes/inbox/)" "$(printf '%s\n' "$filed_lines" | sed -n 31p)"
expect_eq "nothing after" 31 "$(printf '%s\n' "$filed_lines" | wc -l | tr -d ' ')"
settles

# ---------------------------------------------------------------------------------------------------
# Entries the pass may not move, as an unprivileged user (the tests run as root, who may move
# anything). In a sticky raw/ only root's entry is stuck; in a read-only raw/ all are.
current=unmovable
if [ "$(id -u)" -ne 0 ]; then
  echo "note: the unmovable-entry checks need root to set up; skipped"
else
  chmod 755 "$tmp" "$HOME"
  # The checks below read, as root, repositories that belong to nobody.
  export GIT_CONFIG_COUNT=1 GIT_CONFIG_KEY_0=safe.directory GIT_CONFIG_VALUE_0='*'
  run_unprivileged() {
    setpriv --reuid=65534 --regid=65534 --clear-groups "${run_bash[@]}" "$script" "$vault" >"$tmp/out" 2>"$tmp/err"
    status=$?
    out=$(cat "$tmp/out")
    err=$(cat "$tmp/err")
  }

  current=unmovable-some
  new_vault unmovable-some
  printf 'mine\n' >"$vault/raw/fine.md"
  printf 'stuck\n' >"$vault/raw/stuck.md"
  chown -R 65534:65534 "$vault"
  chown 0:0 "$vault/raw" "$vault/raw/stuck.md"
  chmod 1777 "$vault/raw"
  run_unprivileged
  expect_eq status 1 "$status"
  expect_eq "filed line" "Filed 1 from raw/ into notes/inbox/$today/; 1 could not be moved and stays in raw/: stuck.md." \
    "$(printf '%s\n' "$out" | sed -n 2p)"
  expect_eq "complaint" "consolidate.sh: could not file raw/stuck.md" "$(printf '%s\n' "$err" | tail -n 1)"
  expect_eq "listed" "- notes/inbox/$today/fine.md -- mine" "$(grep '^- notes/inbox' "$vault/current-state.md")"
  expect_eq "still in raw" "stuck" "$(cat "$vault/raw/stuck.md")"
  expect_eq committed "current-state.md
notes/inbox/$today/fine.md" "$(git_v show --name-only --format= HEAD)"
  expect_eq "state committed as written" "" "$(git_v diff HEAD --name-only -- current-state.md)"

  current=unmovable-all
  new_vault unmovable-all
  printf 'a\n' >"$vault/raw/a.md"
  printf 'b\n' >"$vault/raw/b.md"
  chown -R 65534:65534 "$vault"
  chmod 555 "$vault/raw"
  run_unprivileged
  expect_eq status 1 "$status"
  expect_eq "filed line" "Filed nothing from raw/: 2 could not be moved and stay in raw/: a.md, b.md." \
    "$(printf '%s\n' "$out" | sed -n 2p)"
  [ -e "$vault/notes/inbox" ] && fail "empty inbox folder left behind: $(ls -R "$vault/notes/inbox")"
  expect_eq "nothing listed" "(none yet)" "$(sed -n '/^## Recently filed/,$p' "$vault/current-state.md" | sed -n 3p)"
  expect_eq "raw kept" ".gitkeep
a.md
b.md" "$(ls -A "$vault/raw")"
  chmod 700 "$tmp" "$HOME"
  unset GIT_CONFIG_COUNT GIT_CONFIG_KEY_0 GIT_CONFIG_VALUE_0
fi

if [ "$failures" -ne 0 ]; then
  printf '%d failure(s)\n' "$failures"
  exit 1
fi
echo "all consolidation checks passed"
