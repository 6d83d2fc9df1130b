#!/usr/bin/env bash
# Consolidation pass of a Recollectar vault.
#
#   consolidate.sh VAULT
#
# Folds the newest daily logs into `open-threads.md` and `current-state.md`, files whatever the owner
# dropped into `raw/` under `notes/inbox/YYYY-MM-DD/`, and commits exactly what it changed. It prints a
# few summary lines for the app's status bar; problems go to standard error.
#
# Written for bash 3.2 and POSIX tools (macOS ships both), so: no associative arrays, no `mapfile`, no
# GNU-only options. Every path is quoted, and relative vault paths get a "./" so that no name is ever
# read as an option. Nothing is lost: both notes are written to temporary files and renamed into place
# before anything leaves `raw/`, a file is only rewritten when its text changes, and a name already
# taken in the inbox gets a number instead of being overwritten.

LC_ALL=C
export LC_ALL

prog=consolidate.sh
max_logs=7
max_focus=10
max_inbox_dates=7
committer_name=Recollectar
committer_email=vault@recollectar.local

die() {
  printf '%s: %s\n' "$prog" "$1" >&2
  exit 1
}

if [ "$#" -ne 1 ]; then
  printf 'usage: %s VAULT\n' "$prog" >&2
  exit 2
fi
vault=$1
if [ -z "$vault" ] || [ ! -d "$vault" ]; then
  printf '%s: not a folder: %s\n' "$prog" "$vault" >&2
  exit 2
fi
case $vault in
  /*) ;;
  *) vault=./$vault ;;
esac

work=$(mktemp -d "${TMPDIR:-/tmp}/consolidate.XXXXXX") || die "cannot make a temporary folder"
staged_threads=
staged_state=
# shellcheck disable=SC2317  # called by the trap
cleanup() {
  rm -rf "$work"
  if [ -n "$staged_threads" ]; then rm -f "$staged_threads"; fi
  if [ -n "$staged_state" ]; then rm -f "$staged_state"; fi
  return 0
}
trap cleanup EXIT
trap 'exit 1' HUP INT TERM

SEP=$(printf '\034')

# ---- The daily logs: the newest ones by name (the glob sorts in byte order under LC_ALL=C).
all_logs=()
for f in "$vault"/daily/[0-9][0-9][0-9][0-9]-[0-9][0-9]-[0-9][0-9].md; do
  [ -f "$f" ] && all_logs[${#all_logs[@]}]=$f
done
logs=()
start=$((${#all_logs[@]} - max_logs))
[ "$start" -lt 0 ] && start=0
i=$start
while [ "$i" -lt "${#all_logs[@]}" ]; do
  logs[${#logs[@]}]=${all_logs[$i]}
  i=$((i + 1))
done

# Entries, oldest first, one a line: date, time and text separated by SEP. An entry is "- HH:MM text"
# or "HH:MM -- text"; a later line that is neither, nor blank, nor a heading, continues the entry before
# it in the same log.
: >"$work/entries"
if [ "${#logs[@]}" -gt 0 ]; then
  awk -v SEP="$SEP" '
    function flush() {
      if (have && text != "") print date SEP time SEP text
      have = 0
    }
    function trim(s) { sub(/^[ \t]+/, "", s); sub(/[ \t]+$/, "", s); return s }
    FNR == 1 {
      flush()
      n = split(FILENAME, parts, "/")
      date = substr(parts[n], 1, 10)
    }
    { sub(/\r$/, "") }
    /^- [0-9][0-9]:[0-9][0-9]$/ || /^- [0-9][0-9]:[0-9][0-9] / {
      flush(); time = substr($0, 3, 5); text = trim(substr($0, 9)); have = 1; next
    }
    /^[0-9][0-9]:[0-9][0-9] --$/ || /^[0-9][0-9]:[0-9][0-9] -- / {
      flush(); time = substr($0, 1, 5); text = trim(substr($0, 10)); have = 1; next
    }
    /^[ \t]*$/ || /^#/ { next }
    {
      if (have) {
        line = trim($0)
        text = (text == "") ? line : text " " line
      }
    }
    END { flush() }
  ' "${logs[@]}" >"$work/entries" || die "cannot read the daily logs"
fi

# ---- What leaves raw/ this pass, and under which names in today's inbox.
today=$(date +%Y-%m-%d) || die "cannot read the date"
inbox_rel=notes/inbox/$today
inbox=$vault/$inbox_rel

raw_sources=()
raw_names=()
planned=()

name_taken() {
  # $1: a candidate name in today's inbox
  [ -e "$inbox/$1" ] || [ -L "$inbox/$1" ] && return 0
  local k=0
  while [ "$k" -lt "${#planned[@]}" ]; do
    [ "${planned[$k]}" = "$1" ] && return 0
    k=$((k + 1))
  done
  return 1
}

free_name() {
  # $1: the entry's own name; prints the first free name: "x.md", "x (2).md", "x (3).md", ...
  local name=$1 base ext n candidate
  if ! name_taken "$name"; then
    printf '%s\n' "$name"
    return
  fi
  case $name in
    ?*.*) base=${name%.*} ext=.${name##*.} ;;
    *) base=$name ext= ;;
  esac
  n=2
  while :; do
    candidate="$base ($n)$ext"
    if ! name_taken "$candidate"; then
      printf '%s\n' "$candidate"
      return
    fi
    n=$((n + 1))
  done
}

for src in "$vault"/raw/*; do
  [ -e "$src" ] || [ -L "$src" ] || continue
  name=${src##*/}
  # $(...) drops trailing line feeds; a marker keeps a name that ends in one intact.
  dest=$(free_name "$name"; printf x)
  dest=${dest%?}
  dest=${dest%?}
  raw_sources[${#raw_sources[@]}]=$src
  raw_names[${#raw_names[@]}]=$name
  planned[${#planned[@]}]=$dest
done

# ---- The inbox's newest dates (this pass included), newest first, for "Recently filed".
nl='
'
display() {
  # A name as one line of text: line feeds and other control characters become "?".
  printf '%s' "$1" | tr '\000-\037\177' '[?*]'
}

: >"$work/dates"
for d in "$vault"/notes/inbox/[0-9][0-9][0-9][0-9]-[0-9][0-9]-[0-9][0-9]; do
  [ -d "$d" ] && printf '%s\n' "${d##*/}" >>"$work/dates"
done
[ "${#planned[@]}" -gt 0 ] && printf '%s\n' "$today" >>"$work/dates"
sort -u -r "$work/dates" | head -n "$max_inbox_dates" >"$work/recent-dates"

# One line a filed entry: the path shown, then (for a regular file whose name fits on a line) the file
# to take its first heading or line from.
: >"$work/filed"
while IFS= read -r d; do
  : >"$work/day"
  for f in "$vault/notes/inbox/$d"/*; do
    [ -e "$f" ] || [ -L "$f" ] || continue
    source=$f
    case $source in
      *"$nl"*) source= ;;
    esac
    printf '%s%s%s\n' "$(display "${f##*/}")" "$SEP" "$source" >>"$work/day.src"
  done
  if [ "$d" = "$today" ]; then
    k=0
    while [ "$k" -lt "${#planned[@]}" ]; do
      source=${raw_sources[$k]}
      case $source in
        *"$nl"*) source= ;;
      esac
      printf '%s%s%s\n' "$(display "${planned[$k]}")" "$SEP" "$source" >>"$work/day.src"
      k=$((k + 1))
    done
  fi
  if [ -f "$work/day.src" ]; then
    sort "$work/day.src" >"$work/day"
    rm -f "$work/day.src"
  fi
  while IFS= read -r rec; do
    shown=${rec%%"$SEP"*}
    source=${rec#*"$SEP"}
    [ -n "$source" ] && [ ! -f "$source" ] && source=
    printf '%s%s%s\n' "notes/inbox/$d/$shown" "$SEP" "$source" >>"$work/filed"
  done <"$work/day"
done <"$work/recent-dates"

# ---- Threads, the two notes and their texts.
old_threads=
[ -f "$vault/open-threads.md" ] && old_threads=$vault/open-threads.md
first_log=
last_log=
if [ "${#logs[@]}" -gt 0 ]; then
  first_log=${logs[0]##*/}
  first_log=${first_log%.md}
  last_log=${logs[${#logs[@]} - 1]##*/}
  last_log=${last_log%.md}
fi

CONS_OLD_THREADS=$old_threads \
CONS_ENTRIES=$work/entries \
CONS_FILED=$work/filed \
CONS_THREADS_OUT=$work/open-threads.md \
CONS_STATE_OUT=$work/current-state.md \
CONS_COUNTS_OUT=$work/counts \
CONS_LOGS=${#logs[@]} \
CONS_FIRST=$first_log \
CONS_LAST=$last_log \
CONS_MAX_FOCUS=$max_focus \
awk -v SEP="$SEP" '
  function trim(s) { sub(/^[ \t]+/, "", s); sub(/[ \t]+$/, "", s); return s }
  # Sets a thread`s status; names are compared without regard to (ASCII) case, first spelling kept.
  function set_thread(name, st,   k) {
    name = trim(name)
    if (name == "") return 0
    k = tolower(name)
    if (!(k in tidx)) { tidx[k] = ++nt; tname[nt] = name }
    tstat[tidx[k]] = st
    return 1
  }
  # One line of text from a file: its first heading, else its first non-blank line.
  function describe(path,   line, first, n, d) {
    first = ""
    n = 0
    while (n < 200 && (getline line < path) > 0) {
      n++
      sub(/\r$/, "", line)
      if (line ~ /^#+[ \t]/) { d = line; sub(/^#+[ \t]+/, "", d); first = d; break }
      if (first == "" && line !~ /^[ \t]*$/) first = line
    }
    close(path)
    return clean(first)
  }
  # Control characters out, at most 100 bytes, never cutting a UTF-8 sequence in two.
  function clean(s,   n) {
    gsub(/[\001-\037\177]/, " ", s)
    s = trim(s)
    if (length(s) > 100) {
      n = 100
      while (n > 0 && substr(s, n + 1, 1) >= "\200" && substr(s, n + 1, 1) <= "\277") n--
      s = trim(substr(s, 1, n)) "..."
    }
    return s
  }
  # The notes must stay UTF-8 whatever a name or a log holds: each invalid sequence becomes U+FFFD.
  function utf8(s,   out, i, n, b, need, lo, hi, k, c, ok) {
    if (s !~ /[\200-\377]/) return s
    out = ""; i = 1; n = length(s)
    while (i <= n) {
      b = ord[substr(s, i, 1)]
      if (b < 128) { out = out substr(s, i, 1); i++; continue }
      need = 0; lo = 128; hi = 191
      if (b >= 194 && b <= 223) need = 1
      else if (b >= 224 && b <= 239) { need = 2; if (b == 224) lo = 160; if (b == 237) hi = 159 }
      else if (b >= 240 && b <= 244) { need = 3; if (b == 240) lo = 144; if (b == 244) hi = 143 }
      ok = need > 0
      for (k = 1; ok && k <= need; k++) {
        c = (i + k <= n) ? ord[substr(s, i + k, 1)] : -1
        if (c < (k == 1 ? lo : 128) || c > (k == 1 ? hi : 191)) ok = 0
      }
      if (ok) { out = out substr(s, i, need + 1); i += need + 1; continue }
      out = out "\357\277\275"
      i += (need > 0) ? k - 1 : 1
    }
    return out
  }
  function emit(file, text) { printf "%s\n", utf8(text) > file }
  BEGIN {
    for (i = 1; i < 256; i++) ord[sprintf("%c", i)] = i
    ot[1] = "# Open Threads"
    ot[2] = ""
    ot[3] = "_Loops currently in flight. Close them or carry them forward._"
    ot[4] = ""
    ot[5] = "Status symbols: [ ] open  [~] in progress  [!] stalled  [x] done (move to archive)"
    ot[6] = ""
    ot[7] = "---"
    ot[8] = ""

    # The starting state: the items of the old file; every other line below its opening is kept.
    nt = 0; nk = 0
    old = ENVIRON["CONS_OLD_THREADS"]
    if (old != "") {
      i = 0; opening = 1
      while ((getline line < old) > 0) {
        sub(/\r$/, "", line)
        i++
        if (opening && i <= 8 && line == ot[i]) continue
        opening = 0
        if (line ~ /^- \[[ ~!x]\] / && set_thread(substr(line, 7), substr(line, 4, 1))) continue
        if (line == "(none yet)" || line == "## Archive") continue
        kept[++nk] = line
      }
      close(old)
    }

    # The logs, oldest first, update it; the other entries are what happened.
    ne = 0; updates = 0; nd = 0
    entries = ENVIRON["CONS_ENTRIES"]
    while ((getline rec < entries) > 0) {
      split(rec, f, SEP)
      date = f[1]; time = f[2]; text = substr(rec, length(date) + length(time) + 3)
      if (!(date in last)) order[++nd] = date
      last[date] = time " " text
      if (text ~ /^\[[ ~!x]\] / && set_thread(substr(text, 5), substr(text, 2, 1))) { updates++; continue }
      ev[++ne] = date " " time " " text
    }
    close(entries)

    out = ENVIRON["CONS_THREADS_OUT"]
    for (i = 1; i <= 8; i++) emit(out, ot[i])
    nopen = 0; ndone = 0
    for (t = 1; t <= nt; t++) {
      if (tstat[t] == "x") { done[++ndone] = tname[t]; continue }
      open_item[++nopen] = "- [" tstat[t] "] " tname[t]
      emit(out, open_item[nopen])
    }
    if (nopen == 0) emit(out, "(none yet)")
    if (ndone > 0) {
      emit(out, ""); emit(out, "## Archive"); emit(out, "")
      for (t = 1; t <= ndone; t++) emit(out, "- [x] " done[t])
    }
    lo = 1; hi = nk
    while (lo <= hi && kept[lo] ~ /^[ \t]*$/) lo++
    while (hi >= lo && kept[hi] ~ /^[ \t]*$/) hi--
    if (lo <= hi) {
      emit(out, "")
      for (i = lo; i <= hi; i++) emit(out, kept[i])
    }
    if (close(out) != 0) exit 1

    st = ENVIRON["CONS_STATE_OUT"]
    emit(st, "# Current State")
    emit(st, "")
    emit(st, "_Rewritten by consolidation from daily logs. Do not edit manually._")
    emit(st, "")
    nlogs = ENVIRON["CONS_LOGS"] + 0
    if (nlogs == 0) emit(st, "_Consolidated from 0 daily logs._")
    else if (nlogs == 1) emit(st, "_Consolidated from 1 daily log, " ENVIRON["CONS_FIRST"] " to " ENVIRON["CONS_LAST"] "._")
    else emit(st, "_Consolidated from " nlogs " daily logs, " ENVIRON["CONS_FIRST"] " to " ENVIRON["CONS_LAST"] "._")
    emit(st, "")
    emit(st, "## Active focus")
    emit(st, "")
    if (ne == 0) {
      emit(st, "(Empty -- log sessions in `daily/` or drop notes into `raw/`, then consolidate")
      emit(st, "to populate this snapshot.)")
    }
    max_focus = ENVIRON["CONS_MAX_FOCUS"] + 0
    for (i = ne; i >= 1 && i > ne - max_focus; i--) emit(st, "- " ev[i])
    emit(st, "")
    emit(st, "## Open threads")
    emit(st, "")
    if (nopen == 0) emit(st, "(none yet)")
    for (i = 1; i <= nopen; i++) emit(st, open_item[i])
    emit(st, "")
    emit(st, "## What is true now")
    emit(st, "")
    if (nd == 0) emit(st, "(none yet)")
    for (i = nd; i >= 1; i--) emit(st, "- " order[i] " " last[order[i]])
    emit(st, "")
    emit(st, "## Recently filed")
    emit(st, "")
    nf = 0
    filed = ENVIRON["CONS_FILED"]
    while ((getline rec < filed) > 0) {
      shown = rec; source = ""
      p = index(rec, SEP)
      if (p > 0) { shown = substr(rec, 1, p - 1); source = substr(rec, p + 1) }
      d = (source != "") ? describe(source) : ""
      emit(st, "- " shown (d != "" ? " -- " d : ""))
      nf++
    }
    close(filed)
    if (nf == 0) emit(st, "(none yet)")
    if (close(st) != 0) exit 1

    printf "%d %d %d %d\n", ne, updates, nopen, ndone > ENVIRON["CONS_COUNTS_OUT"]
    if (close(ENVIRON["CONS_COUNTS_OUT"]) != 0) exit 1
  }
' || die "cannot compose the new notes"
read -r n_entries n_updates n_open n_done <"$work/counts" || die "cannot compose the new notes"

# ---- Put the notes in place: each through a temporary file beside it and a rename, only when changed.
for note in open-threads.md current-state.md; do
  if { [ -e "$vault/$note" ] || [ -L "$vault/$note" ]; } && [ ! -f "$vault/$note" ]; then
    die "$note is not a file; nothing changed"
  fi
done
changed=()
stage() {
  # $1: the note's name in the vault; $2: its new text in $work. Prints the staged path, if any.
  if [ -f "$vault/$1" ] && cmp -s "$work/$1" "$vault/$1"; then
    return 0
  fi
  local tmp="$vault/.$1.consolidating"
  cat "$work/$1" >"$tmp" || { rm -f "$tmp"; die "cannot write $1"; }
  printf '%s\n' "$tmp"
}
staged_threads=$(stage open-threads.md) || exit 1
staged_state=$(stage current-state.md) || exit 1
if [ -n "$staged_threads" ]; then
  mv -f "$staged_threads" "$vault/open-threads.md" || die "cannot replace open-threads.md"
  staged_threads=
  changed[${#changed[@]}]=open-threads.md
fi
if [ -n "$staged_state" ]; then
  mv -f "$staged_state" "$vault/current-state.md" || die "cannot replace current-state.md"
  staged_state=
  changed[${#changed[@]}]=current-state.md
fi

# ---- File raw/ into today's inbox, now that the notes that list it are in place.
filed=0
failed=0
in_git=0
if [ -e "$vault/.git" ] && command -v git >/dev/null 2>&1 &&
  git -C "$vault" rev-parse --git-dir >/dev/null 2>&1; then
  in_git=1
fi
if [ "${#planned[@]}" -gt 0 ]; then
  mkdir -p "$inbox" || die "cannot make $inbox_rel"
fi
k=0
while [ "$k" -lt "${#planned[@]}" ]; do
  src=${raw_sources[$k]}
  dest=${planned[$k]}
  k=$((k + 1))
  # Something may have taken the name since it was chosen: never move over it.
  if [ -e "$inbox/$dest" ] || [ -L "$inbox/$dest" ]; then
    dest=$(free_name "${src##*/}"; printf x)
    dest=${dest%?}
    dest=${dest%?}
  fi
  tracked=0
  if [ "$in_git" -eq 1 ] &&
    [ -n "$(git -C "$vault" --literal-pathspecs ls-files -- "raw/${src##*/}" 2>/dev/null)" ]; then
    tracked=1
  fi
  if mv "$src" "$inbox/$dest"; then
    filed=$((filed + 1))
    [ "$tracked" -eq 1 ] && changed[${#changed[@]}]=raw/${src##*/}
    changed[${#changed[@]}]=$inbox_rel/$dest
  else
    failed=$((failed + 1))
    printf '%s: could not file raw/%s\n' "$prog" "$(display "${src##*/}")" >&2
  fi
done

# ---- Summary and commit.
if [ "${#logs[@]}" -eq 0 ]; then
  echo "No daily logs to read."
elif [ "${#logs[@]}" -eq 1 ]; then
  echo "Read 1 daily log ($first_log): $n_entries entries, $n_updates thread updates."
else
  echo "Read ${#logs[@]} daily logs ($first_log to $last_log): $n_entries entries, $n_updates thread updates."
fi
if [ "${#planned[@]}" -eq 0 ] && [ "$filed" -eq 0 ]; then
  echo "Nothing in raw/ to file."
else
  echo "Filed $filed from raw/ into $inbox_rel/."
fi
notes_changed=0
for p in "${changed[@]}"; do
  case $p in open-threads.md | current-state.md) notes_changed=$((notes_changed + 1)) ;; esac
done
case $notes_changed in
  0) echo "current-state.md and open-threads.md unchanged." ;;
  2) echo "Rewrote current-state.md and open-threads.md." ;;
  *) echo "Rewrote ${changed[0]}." ;;
esac
echo "Threads: $n_open open, $n_done done."

if [ "$in_git" -ne 1 ]; then
  echo "Not a git repository: nothing committed."
elif [ "${#changed[@]}" -eq 0 ]; then
  echo "Nothing to commit."
else
  message="Consolidate: ${#logs[@]} daily logs, $filed filed from raw/"
  if ! git -C "$vault" --literal-pathspecs add -A -- "${changed[@]}" >/dev/null 2>"$work/git.err"; then
    echo "git add failed: $(head -n 1 "$work/git.err")"
  elif git -C "$vault" --literal-pathspecs diff --cached --quiet -- "${changed[@]}" 2>/dev/null; then
    echo "Nothing to commit."
  elif git -C "$vault" --literal-pathspecs -c "user.name=$committer_name" -c "user.email=$committer_email" \
    commit -q --only -m "$message" -- "${changed[@]}" >/dev/null 2>"$work/git.err"; then
    echo "Committed: $message."
  else
    echo "git commit failed: $(head -n 1 "$work/git.err")"
  fi
fi

[ "$failed" -eq 0 ] || exit 1
exit 0
