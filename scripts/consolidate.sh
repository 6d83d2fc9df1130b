#!/usr/bin/env bash
# Consolidation pass of a Recollectar vault.
#
#   consolidate.sh VAULT
#
# Folds the newest daily logs into `open-threads.md` and `current-state.md`, files whatever the owner
# dropped into `raw/` under `notes/inbox/YYYY-MM-DD/`, and commits what lies uncommitted under its own
# paths (the two notes, `raw/`, `notes/inbox/`). It prints a few summary lines for the app's status bar;
# problems go to standard error.
#
# Written for bash 3.2 and POSIX tools (macOS ships both), so: no associative arrays, no `mapfile`, no
# GNU-only options. Every path is quoted, and relative vault paths get a "./" so that no name is ever
# read as an option. Nothing is lost: both notes are written to temporary files and renamed into place
# before anything leaves `raw/`, a file is only rewritten when its text changes, and a name already
# taken in the inbox gets a number instead of being overwritten.
#
# Its cost stays linear in what it files: the folders are listed once, names are chosen and the notes
# composed by one awk program (consolidate.awk, beside this script), entries move in batches, and git
# is called a fixed number of times.

LC_ALL=C
export LC_ALL

prog=consolidate.sh
max_logs=7
max_focus=10
max_inbox_dates=7
max_filed_listed=30
describe_bytes=4096
batch_size=200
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

# The awk program that composes the notes lies beside this script.
case $0 in
  */*) notes_awk=${0%/*}/consolidate.awk ;;
  *) notes_awk=consolidate.awk ;;
esac
[ -f "$notes_awk" ] || die "cannot find $notes_awk"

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

# "1 entry", "2 entries": $1 the count, $2 the singular, $3 the plural.
counted() {
  if [ "$1" -eq 1 ]; then printf '1 %s' "$2"; else printf '%s %s' "$1" "$3"; fi
}

# A name as one line of text: line feeds and other control characters become "?".
display() {
  printf '%s' "$1" | tr '\000-\037\177' '[?*]'
}

# Sets `listing` to the visible entries of folder $1, as paths, in byte order.
list_folder() {
  listing=("$1"/*)
  if [ "${#listing[@]}" -eq 1 ] && [ ! -e "${listing[0]}" ] && [ ! -L "${listing[0]}" ]; then
    listing=()
  fi
}

# Writes the names of `listing`'s entries to $1, each ended by "/" (the one byte no name can hold).
write_names() {
  if [ "${#listing[@]}" -gt 0 ]; then
    printf '%s/' "${listing[@]##*/}" >"$1"
  else
    : >"$1"
  fi
}

# A pass killed between writing a note's temporary copy and renaming it leaves that copy behind.
for note in open-threads.md current-state.md; do
  if [ -f "$vault/.$note.consolidating" ] && [ ! -L "$vault/.$note.consolidating" ]; then
    rm -f "$vault/.$note.consolidating"
  fi
done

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
first_log=
last_log=
if [ "${#logs[@]}" -gt 0 ]; then
  first_log=${logs[0]##*/}
  first_log=${first_log%.md}
  last_log=${logs[${#logs[@]} - 1]##*/}
  last_log=${last_log%.md}
fi

# ---- What leaves raw/ this pass: its visible entries, in byte order.
today=$(date +%Y-%m-%d) || die "cannot read the date"
inbox_rel=notes/inbox/$today
inbox=$vault/$inbox_rel
list_folder "$vault/raw"
raw_sources=(${listing[@]+"${listing[@]}"})

# ---- Composing the notes.
#
# Copies the first $describe_bytes of each file that the new snapshot describes ($work/want.K holds
# the K-th one's path) to $work/desc.K, so that a file of one long line costs no more than a short one.
# Only regular files count.
copy_beginnings() {
  local want path
  for want in "$work"/want.*; do
    [ -f "$want" ] || continue
    IFS= read -r -d '' path <"$want"
    if [ -f "$path" ]; then
      dd if="$path" of="$work/desc.${want##*.}" bs="$describe_bytes" count=1 2>/dev/null
    fi
  done
}

# compose RAW_NAMES_FILE: lists the inbox's date folders, then consolidate.awk reads the old notes, the
# log entries and those listings, chooses a free inbox name for each raw entry (written to
# $work/planned), and writes the new open-threads.md and current-state.md into $work, adding to the
# list of filed entries what the beginnings of their files say.
compose() {
  local d n others=0 ndays=0
  # The inbox's dates (today's too when something is about to be filed there), oldest first.
  local add_today=0
  [ -s "$1" ] && add_today=1
  dates=()
  for d in "$vault"/notes/inbox/[0-9][0-9][0-9][0-9]-[0-9][0-9]-[0-9][0-9]; do
    [ -d "$d" ] || continue
    d=${d##*/}
    if [ "$add_today" -eq 1 ] && [ "$d" = "$today" ]; then
      add_today=0
    elif [ "$add_today" -eq 1 ] && [ "$d" \> "$today" ]; then
      dates[${#dates[@]}]=$today
      add_today=0
    fi
    dates[${#dates[@]}]=$d
  done
  [ "$add_today" -eq 1 ] && dates[${#dates[@]}]=$today
  # The newest ones, newest first, each with its names; the others only count.
  : >"$work/days"
  n=${#dates[@]}
  while [ "$n" -gt 0 ]; do
    n=$((n - 1))
    d=${dates[$n]}
    list_folder "$vault/notes/inbox/$d"
    if [ "$ndays" -lt "$max_inbox_dates" ]; then
      ndays=$((ndays + 1))
      printf '%s\n' "$d" >>"$work/days"
      write_names "$work/day.$ndays"
    else
      others=$((others + ${#listing[@]}))
    fi
  done
  list_folder "$inbox"
  write_names "$work/taken"
  rm -f "$work"/want.* "$work"/desc.*

  old_threads=
  [ -f "$vault/open-threads.md" ] && old_threads=$vault/open-threads.md
  old_state=
  [ -f "$vault/current-state.md" ] && old_state=$vault/current-state.md

  CONS_OLD_THREADS=$old_threads \
  CONS_OLD_STATE=$old_state \
  CONS_ENTRIES=$work/entries \
  CONS_DAYS=$work/days \
  CONS_DAY_PREFIX=$work/day. \
  CONS_TAKEN=$work/taken \
  CONS_RAW=$1 \
  CONS_OTHERS=$others \
  CONS_TODAY=$today \
  CONS_VAULT=$vault \
  CONS_PLANNED_OUT=$work/planned \
  CONS_THREADS_OUT=$work/open-threads.md \
  CONS_STATE_OUT=$work/current-state.md \
  CONS_COUNTS_OUT=$work/counts \
  CONS_LOGS=${#logs[@]} \
  CONS_FIRST=$first_log \
  CONS_LAST=$last_log \
  CONS_MAX_FOCUS=$max_focus \
  CONS_MAX_FILED=$max_filed_listed \
  CONS_FILED=$work/filed \
  CONS_WORK=$work \
  awk -v SEP="$SEP" -v step=compose -f "$notes_awk" || die "cannot compose the new notes"
  copy_beginnings
  CONS_FILED=$work/filed \
  CONS_STATE_OUT=$work/current-state.md \
  CONS_WORK=$work \
  awk -v SEP="$SEP" -v step=describe -f "$notes_awk" || die "cannot compose the new notes"
  read -r n_entries n_updates n_open n_done <"$work/counts" || die "cannot compose the new notes"
}

if [ "${#raw_sources[@]}" -gt 0 ]; then
  printf '%s/' "${raw_sources[@]##*/}" >"$work/raw"
else
  : >"$work/raw"
fi
compose "$work/raw"
planned=()
while IFS= read -r -d / name; do
  planned[${#planned[@]}]=$name
done <"$work/planned"
[ "${#planned[@]}" -eq "${#raw_sources[@]}" ] || die "cannot choose names in $inbox_rel"

# ---- Put the notes in place: each through a temporary file beside it and a rename, only when changed.
for note in open-threads.md current-state.md; do
  if { [ -e "$vault/$note" ] || [ -L "$vault/$note" ]; } && [ ! -f "$vault/$note" ]; then
    die "$note is not a file; nothing changed"
  fi
done
rewrote_threads=0
rewrote_state=0
stage() {
  # $1: the note's name in the vault; $2: its new text in $work. Prints the staged path, if any.
  if [ -f "$vault/$1" ] && cmp -s "$work/$1" "$vault/$1"; then
    return 0
  fi
  local tmp="$vault/.$1.consolidating"
  rm -f "$tmp"
  cat "$work/$1" >"$tmp" || { rm -f "$tmp"; die "cannot write $1"; }
  printf '%s\n' "$tmp"
}
put_state() {
  staged_state=$(stage current-state.md) || exit 1
  if [ -n "$staged_state" ]; then
    mv -f "$staged_state" "$vault/current-state.md" || die "cannot replace current-state.md"
    staged_state=
    rewrote_state=1
  fi
}
staged_threads=$(stage open-threads.md) || exit 1
if [ -n "$staged_threads" ]; then
  mv -f "$staged_threads" "$vault/open-threads.md" || die "cannot replace open-threads.md"
  staged_threads=
  rewrote_threads=1
fi
put_state

# ---- File raw/ into today's inbox, now that the notes that list it are in place. Entries that keep
# their name move many at a time; `mv -n` never replaces what may have taken a name since it was chosen,
# and each entry's fate is read from the folders afterwards.
filed=0
failed=0
relist=0
made_inbox=0
made_notes_inbox=0
filed_paths=()
left_names=()
if [ "${#planned[@]}" -gt 0 ] && [ ! -d "$inbox" ]; then
  [ -d "$vault/notes/inbox" ] || made_notes_inbox=1
  mkdir -p "$inbox" || die "cannot make $inbox_rel"
  made_inbox=1
fi
batch=()
flush_batch() {
  if [ "${#batch[@]}" -gt 0 ]; then
    mv -n -- "${batch[@]}" "$inbox/"
    batch=()
  fi
}
k=0
while [ "$k" -lt "${#planned[@]}" ]; do
  src=${raw_sources[$k]}
  dest=${planned[$k]}
  if [ -e "$inbox/$dest" ] || [ -L "$inbox/$dest" ]; then
    # Something took the name since it was chosen: the next free number, then.
    base=${src##*/} ext=
    case $base in ?*.*) ext=.${base##*.} base=${base%.*} ;; esac
    n=2
    while [ -e "$inbox/$base ($n)$ext" ] || [ -L "$inbox/$base ($n)$ext" ]; do n=$((n + 1)); done
    dest="$base ($n)$ext"
    planned[k]=$dest
    relist=1
  fi
  if [ "$dest" = "${src##*/}" ]; then
    batch[${#batch[@]}]=$src
    [ "${#batch[@]}" -ge "$batch_size" ] && flush_batch
  else
    mv -n -- "$src" "$inbox/$dest"
  fi
  k=$((k + 1))
done
flush_batch
k=0
while [ "$k" -lt "${#planned[@]}" ]; do
  src=${raw_sources[$k]}
  if [ -e "$src" ] || [ -L "$src" ]; then
    failed=$((failed + 1))
    left_names[${#left_names[@]}]=${src##*/}
    printf '%s: could not file raw/%s\n' "$prog" "$(display "${src##*/}")" >&2
  else
    filed=$((filed + 1))
    filed_paths[${#filed_paths[@]}]=./$inbox_rel/${planned[$k]}
  fi
  k=$((k + 1))
done
if [ "$filed" -eq 0 ] && [ "$made_inbox" -eq 1 ]; then
  rmdir "$inbox" 2>/dev/null && [ "$made_notes_inbox" -eq 1 ] && rmdir "$vault/notes/inbox" 2>/dev/null
fi
# The snapshot lists only what was filed, under the names it got.
if [ "$failed" -gt 0 ] || [ "$relist" -eq 1 ]; then
  : >"$work/raw.none"
  compose "$work/raw.none"
  put_state
fi

# ---- Summary and commit.
if [ "${#logs[@]}" -eq 0 ]; then
  echo "No daily logs to read."
else
  if [ "${#logs[@]}" -eq 1 ]; then
    read_what="1 daily log ($first_log)"
  else
    read_what="${#logs[@]} daily logs ($first_log to $last_log)"
  fi
  echo "Read $read_what: $(counted "$n_entries" entry entries), $(counted "$n_updates" "thread update" "thread updates")."
fi
left_list=
if [ "$failed" -gt 0 ]; then
  k=0
  while [ "$k" -lt "$failed" ] && [ "$k" -lt 3 ]; do
    [ "$k" -gt 0 ] && left_list="$left_list, "
    left_list="$left_list$(display "${left_names[$k]}")"
    k=$((k + 1))
  done
  [ "$failed" -gt 3 ] && left_list="$left_list and $((failed - 3)) more"
  if [ "$failed" -eq 1 ]; then
    left_list="1 could not be moved and stays in raw/: $left_list."
  else
    left_list="$failed could not be moved and stay in raw/: $left_list."
  fi
fi
if [ "${#planned[@]}" -eq 0 ]; then
  echo "Nothing in raw/ to file."
elif [ "$filed" -eq 0 ]; then
  echo "Filed nothing from raw/: $left_list"
elif [ "$failed" -gt 0 ]; then
  echo "Filed $filed from raw/ into $inbox_rel/; $left_list"
else
  echo "Filed $filed from raw/ into $inbox_rel/."
fi
if [ "$rewrote_threads" -eq 1 ] && [ "$rewrote_state" -eq 1 ]; then
  echo "Rewrote current-state.md and open-threads.md."
elif [ "$rewrote_state" -eq 1 ]; then
  echo "Rewrote current-state.md."
elif [ "$rewrote_threads" -eq 1 ]; then
  echo "Rewrote open-threads.md."
else
  echo "current-state.md and open-threads.md unchanged."
fi
echo "Threads: $n_open open, $n_done done."

in_git=0
if [ -e "$vault/.git" ] && command -v git >/dev/null 2>&1 &&
  git -C "$vault" rev-parse --git-dir >/dev/null 2>&1; then
  in_git=1
fi
vgit() { git -C "$vault" --literal-pathspecs "$@"; }

# What lies uncommitted under the script's own paths, as git's status lines (paths quoted where a name
# needs it, the form that --pathspec-from-file reads back): this pass's changes and whatever an
# interrupted pass left. Under raw/ only removals count; what stays there is the owner's. $1: the file
# for the lines.
uncommitted() {
  vgit status --porcelain --untracked-files=normal --no-renames -- \
    current-state.md open-threads.md raw notes/inbox >"$work/status" 2>"$work/git.err" || return 1
  awk '
    { xy = substr($0, 1, 2); path = substr($0, 4) }
    xy ~ /U/ || xy == "AA" || xy == "DD" || xy == "AD" || xy == "!!" { next }
    substr(path, 1, 4) == "raw/" || substr(path, 1, 5) == "\"raw/" { if (xy !~ /D/) next }
    { print }
  ' "$work/status" >"$1"
}

# What this pass filed that git cannot track (ignored, empty folders, special files): NUL-separated
# paths in $work/odd.
left_out() {
  : >"$work/odd"
  : >"$work/files"
  ops=()
  for p in ${filed_paths[@]+"${filed_paths[@]}"}; do
    ops[${#ops[@]}]=$p
    [ "${#ops[@]}" -ge "$batch_size" ] && find_odd
  done
  find_odd
  printf './current-state.md\000./open-threads.md\000' >>"$work/files"
  git -C "$vault" check-ignore -z --stdin <"$work/files" >>"$work/odd" 2>/dev/null
  return 0
}
find_odd() {
  if [ "${#ops[@]}" -gt 0 ]; then
    (cd "$vault" && find "${ops[@]}" \( -type d -empty -o ! -type d ! -type f ! -type l \) -print0) >>"$work/odd"
    (cd "$vault" && find "${ops[@]}" \( -type f -o -type l \) -print0) >>"$work/files"
    ops=()
  fi
}

if [ "$in_git" -ne 1 ]; then
  echo "Not a git repository: nothing committed."
else
  message="Consolidate: $(counted "${#logs[@]}" "daily log" "daily logs"), $filed filed from raw/"
  left_out
  : >"$work/odd-git"
  if ! uncommitted "$work/before"; then
    echo "git status failed: $(head -n 1 "$work/git.err")"
  elif [ ! -s "$work/before" ]; then
    echo "Nothing to commit."
  else
    cut -c 4- "$work/before" >"$work/paths"
    # --ignore-errors: a file git cannot read must not keep the others out of the commit.
    if ! vgit add -A --ignore-errors --pathspec-from-file="$work/paths" >/dev/null 2>"$work/git.err" &&
      ! grep -q '^error: ' "$work/git.err"; then
      echo "git add failed: $(head -n 1 "$work/git.err")"
    elif ! uncommitted "$work/after"; then
      echo "git status failed: $(head -n 1 "$work/git.err")"
      vgit reset -q --pathspec-from-file="$work/paths" >/dev/null 2>&1
    else
      # What is still untracked after the add is what git could not read: out of the commit too.
      awk 'substr($0, 1, 2) == "??" { print substr($0, 4) }' "$work/after" >"$work/still"
      awk 'FILENAME == ARGV[1] { still[$0] = 1; next } ($0 in still)' "$work/still" "$work/paths" >"$work/odd-git"
      awk 'FILENAME == ARGV[1] { still[$0] = 1; next } !($0 in still)' "$work/still" "$work/paths" >"$work/commit-paths"
      if [ ! -s "$work/commit-paths" ]; then
        echo "Nothing to commit."
      elif vgit -c "user.name=$committer_name" -c "user.email=$committer_email" \
        commit -q --only -m "$message" --pathspec-from-file="$work/commit-paths" >/dev/null 2>"$work/git.err"; then
        echo "Committed: $message."
      else
        echo "git commit failed: $(head -n 1 "$work/git.err")"
        # Nothing of the pass stays staged: the index holds for these paths what HEAD holds.
        vgit reset -q --pathspec-from-file="$work/paths" >/dev/null 2>&1
      fi
    fi
  fi
  { tr '\n\000' '?\n' <"$work/odd"; cat "$work/odd-git"; } | sort -u | awk '
    { sub(/^\.\//, ""); gsub(/[\001-\037\177]/, "?"); n++; if (n <= 3) names = names (n > 1 ? ", " : "") $0 }
    END {
      if (n == 0) exit
      if (n > 3) names = names " and " (n - 3) " more"
      printf "Left out of the commit: %d %s git cannot track (%s).\n", n, (n == 1 ? "path" : "paths"), names
    }
  '
fi

[ "$failed" -eq 0 ] || exit 1
exit 0
