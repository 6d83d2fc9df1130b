#!/usr/bin/env bash
# Tests of scripts/consolidate.awk on its own: its text functions called one by one, and its two steps
# run on small inputs the way consolidate.sh hands them over.
#
#   consolidate_awk_test.sh [AWK_DIR]
#
# AWK_DIR, when given, is put first on PATH so that the program runs with the `awk` found there (as
# consolidate_test.sh does, for the one-true-awk that macOS ships).

here=$(cd "$(dirname "$0")" && pwd)
program=$here/../consolidate.awk
[ -n "${1:-}" ] && PATH=$1:$PATH
export LC_ALL=C

tmp=$(mktemp -d "${TMPDIR:-/tmp}/consolidate-awk-test.XXXXXX")
trap 'rm -rf "$tmp"' EXIT
SEP=$(printf '\034')
failures=0
fail() {
  printf 'FAIL: %s\n' "$1"
  failures=$((failures + 1))
}
expect_eq() {
  # $1 what, $2 expected, $3 actual
  [ "$2" = "$3" ] || fail "$1: expected [$2], got [$3]"
}

# ---- The text functions. Each case is one call, an expected result: FUNCTION SEP ARGUMENT SEP EXPECTED,
# one a line, in $tmp/cases; the program's answer for each is compared in the shell.
long=$(printf '%099d' 0)
{
  printf 'utf8%s%s%s%s\n' "$SEP" 'plain text' "$SEP" 'plain text'
  printf 'utf8%s%s%s%s\n' "$SEP" $'caf\xc3\xa9 \xe2\x82\xac \xf0\x9f\x98\x80' "$SEP" $'caf\xc3\xa9 \xe2\x82\xac \xf0\x9f\x98\x80'
  # Each maximal invalid sequence becomes one U+FFFD: a truncated one, a lone continuation byte, an
  # overlong lead, a surrogate, a code point past U+10FFFF, a byte that never starts a character.
  printf 'utf8%s%s%s%s\n' "$SEP" $'a\xe2\x82b' "$SEP" $'a\xef\xbf\xbdb'
  printf 'utf8%s%s%s%s\n' "$SEP" $'\x80x' "$SEP" $'\xef\xbf\xbdx'
  printf 'utf8%s%s%s%s\n' "$SEP" $'\xc0\xaf' "$SEP" $'\xef\xbf\xbd\xef\xbf\xbd'
  printf 'utf8%s%s%s%s\n' "$SEP" $'\xed\xa0\x80' "$SEP" $'\xef\xbf\xbd\xef\xbf\xbd\xef\xbf\xbd'
  printf 'utf8%s%s%s%s\n' "$SEP" $'\xe0\x80\x80' "$SEP" $'\xef\xbf\xbd\xef\xbf\xbd\xef\xbf\xbd'
  printf 'utf8%s%s%s%s\n' "$SEP" $'\xf0\x80\x80\x80' "$SEP" $'\xef\xbf\xbd\xef\xbf\xbd\xef\xbf\xbd\xef\xbf\xbd'
  printf 'utf8%s%s%s%s\n' "$SEP" $'\xf4\x90\x80\x80' "$SEP" $'\xef\xbf\xbd\xef\xbf\xbd\xef\xbf\xbd\xef\xbf\xbd'
  printf 'utf8%s%s%s%s\n' "$SEP" $'\xf0\x9f\x98' "$SEP" $'\xef\xbf\xbd'
  printf 'utf8%s%s%s%s\n' "$SEP" $'\xff' "$SEP" $'\xef\xbf\xbd'
  # Control characters out, at most 100 bytes and never half a character.
  printf 'clean%s%s%s%s\n' "$SEP" $'  a\tb\001c\177 ' "$SEP" 'a b c'
  printf 'clean%s%s%s%s\n' "$SEP" "${long}x" "$SEP" "${long}x"
  printf 'clean%s%s%s%s\n' "$SEP" "${long}xy" "$SEP" "${long}x..."
  printf 'clean%s%s%s%s\n' "$SEP" "${long}"$'\xc3\xa9z' "$SEP" "${long}..."
  printf 'shown%s%s%s%s\n' "$SEP" $'tab\there\x7f' "$SEP" 'tab?here?'
  printf 'shown%s%s%s%s\n' "$SEP" $'bad\xffname' "$SEP" $'bad\xef\xbf\xbdname'
  # Free names in an inbox that holds "x.md", "x (2).md", ".hidden" and "noext".
  printf 'free_name%s%s%s%s\n' "$SEP" 'fresh.md' "$SEP" 'fresh.md'
  printf 'free_name%s%s%s%s\n' "$SEP" 'x.md' "$SEP" 'x (3).md'
  printf 'free_name%s%s%s%s\n' "$SEP" 'x.md' "$SEP" 'x (4).md'
  printf 'free_name%s%s%s%s\n' "$SEP" 'fresh.md' "$SEP" 'fresh (2).md'
  printf 'free_name%s%s%s%s\n' "$SEP" '.hidden' "$SEP" '.hidden (2)'
  printf 'free_name%s%s%s%s\n' "$SEP" 'noext' "$SEP" 'noext (2)'
  printf 'free_name%s%s%s%s\n' "$SEP" 'x.tar.gz' "$SEP" 'x.tar.gz'
  printf 'free_name%s%s%s%s\n' "$SEP" 'x.tar.gz' "$SEP" 'x.tar (2).gz'
} >"$tmp/cases"
cat >"$tmp/cases.awk" <<'EOF'
BEGIN {
  taken["x.md"] = 1; taken["x (2).md"] = 1; taken[".hidden"] = 1; taken["noext"] = 1
  while ((getline rec < cases) > 0) {
    split(rec, f, SEP)
    fn = f[1]; arg = f[2]
    if (fn == "utf8") got = utf8(arg)
    else if (fn == "clean") got = clean(arg)
    else if (fn == "shown") got = shown(arg)
    else if (fn == "free_name") got = free_name(arg)
    printf "%s\n", got
  }
  # The smallest names of a day in byte order, names that look like numbers included.
  nsel = 0
  n = split("b/10/100/9/a", pick, "/")
  for (i = 1; i <= n; i++) select_name(pick[i], "src" i, 2)
  printf "select"
  for (i = 1; i <= nsel; i++) printf " %s<%s", sel[i], selsrc[i]
  printf "\n"
  # Threads are one whatever the (ASCII) case of their name; the first spelling stays, the last status.
  set_thread("  Thread One ", " "); set_thread("THREAD ONE", "~"); set_thread("", "x"); set_thread("Two", "!")
  printf "threads %d", nt
  for (t = 1; t <= nt; t++) printf " [%s] %s", tstat[t], tname[t]
  printf "\n"
}
EOF
awk -v SEP="$SEP" -v cases="$tmp/cases" -f "$program" -f "$tmp/cases.awk" >"$tmp/answers" ||
  fail "the text functions did not run"
k=0
while IFS="$SEP" read -r fn arg want; do
  k=$((k + 1))
  expect_eq "$fn($(printf '%s' "$arg" | tr '\000-\037\177-\377' '[?*]'))" "$want" "$(sed -n "${k}p" "$tmp/answers")"
done <"$tmp/cases"
expect_eq "select_name" "select 10<src2 100<src3" "$(sed -n "$((k + 1))p" "$tmp/answers")"
expect_eq "set_thread" "threads 2 [~] Thread One [!] Two" "$(sed -n "$((k + 2))p" "$tmp/answers")"

# ---- The two steps, as consolidate.sh runs them: compose, the shell copies the beginnings of the files
# named in want.K to desc.K, then describe.
w=$tmp/work
mkdir -p "$w"
# A line outside its section says nothing; a text said before is kept whatever bytes it holds.
printf -- '- notes/inbox/2026-01-02/plain -- outside the section\n' >"$w/old-state"
printf '# Current State\n\n## Recently filed\n\n' >>"$w/old-state"
printf -- '- notes/inbox/2026-01-02/known -- said %s before -- and kept\n' "$SEP" >>"$w/old-state"
printf '2026-01-02\n' >"$w/days"
printf 'known/plain/' >"$w/day.1"
printf '2026-01-03%s09:00%sworked on it\n' "$SEP" "$SEP" >"$w/entries"
printf '2026-01-03%s10:00%s[ ] A thread\n' "$SEP" "$SEP" >>"$w/entries"
printf 'plain/' >"$w/taken"
printf $'plain/odd\nname/' >"$w/raw"
run_step() {
  CONS_OLD_THREADS='' CONS_OLD_STATE=$w/old-state CONS_ENTRIES=$w/entries CONS_DAYS=$w/days \
    CONS_DAY_PREFIX=$w/day. CONS_TAKEN=$w/taken CONS_RAW=$w/raw CONS_OTHERS=5 CONS_TODAY=2026-01-02 \
    CONS_VAULT="/v'\\ \$x" CONS_PLANNED_OUT=$w/planned CONS_THREADS_OUT=$w/threads CONS_STATE_OUT=$w/state \
    CONS_COUNTS_OUT=$w/counts CONS_LOGS=1 CONS_FIRST=2026-01-03 CONS_LAST=2026-01-03 CONS_MAX_FOCUS=10 \
    CONS_MAX_FILED=3 CONS_FILED=$w/filed CONS_WORK=$w awk -v SEP="$SEP" -v step="$1" -f "$program"
}
run_step compose || fail "compose failed"
expect_eq "planned names" $'plain (2)/odd\nname/x' "$(cat "$w/planned"; printf x)"
expect_eq "counts" "1 1 1 0" "$(cat "$w/counts")"
expect_eq "filed rows" "=${SEP}- notes/inbox/2026-01-02/known -- said ${SEP} before -- and kept
2${SEP}- notes/inbox/2026-01-02/odd?name
3${SEP}- notes/inbox/2026-01-02/plain
=${SEP}(and 6 more in notes/inbox/)" "$(cat "$w/filed")"
# The paths to describe, each whole in a file of its own: a line feed in a name stays in the path.
expect_eq "want.2" $'/v\'\\ $x/raw/odd\nnamex' "$(cat "$w/want.2"; printf x)"
expect_eq "want.3" "/v'\\ \$x/notes/inbox/2026-01-02/plainx" "$(cat "$w/want.3"; printf x)"
[ -e "$w/want.1" ] && fail "a row already described has a want file"
expect_eq "state before describe" "## Recently filed" "$(tail -n 2 "$w/state")"
printf '\r\n   \n# A heading\r\n' >"$w/desc.2"
printf 'first line\n## later heading\n' >"$w/desc.3"
run_step describe || fail "describe failed"
expect_eq "state after describe" "## Recently filed

- notes/inbox/2026-01-02/known -- said ${SEP} before -- and kept
- notes/inbox/2026-01-02/odd?name -- A heading
- notes/inbox/2026-01-02/plain -- later heading
(and 6 more in notes/inbox/)" "$(sed -n '/^## Recently filed$/,$p' "$w/state")"
expect_eq "threads" "- [ ] A thread" "$(grep '^- \[' "$w/threads")"

if [ "$failures" -eq 0 ]; then
  echo "all consolidate.awk checks passed"
else
  echo "$failures failure(s)"
  exit 1
fi
