# The notes of a consolidation pass, composed from the old notes, the daily logs' entries and the
# listings of raw/ and the inbox. consolidate.sh runs it, from beside itself, in two steps (-v step=):
#
#   compose   chooses a free inbox name for each entry of raw/ (into CONS_PLANNED_OUT), writes the new
#             open-threads.md whole and current-state.md up to its list of filed entries, and that list
#             into CONS_FILED: one line a row, "=" SEP the row as it stands, or K SEP a row to which
#             the K-th entry's description is still to be added, that entry's path in CONS_WORK/want.K;
#   describe  adds the rows to current-state.md, each K-th with a line from the beginning of its file,
#             which the script copied to CONS_WORK/desc.K in between.
#
# Files and values come in environment variables (CONS_*), which carry a path's bytes as they are; the
# names in a listing are each ended by "/", the one byte no name can hold. Written for POSIX awk: the
# one-true-awk that macOS ships, mawk and gawk run it alike.

function trim(s) { sub(/^[ \t]+/, "", s); sub(/[ \t]+$/, "", s); return s }
# Sets a thread's status; names are compared without regard to (ASCII) case, first spelling kept. The
# key is built from the text as the notes hold it, so a name read back from them is the same thread.
function set_thread(name, st,   k) {
  name = utf8(trim(name))
  if (name == "") return 0
  k = tolower(name)
  if (!(k in tidx)) { tidx[k] = ++nt; tname[nt] = name }
  tstat[tidx[k]] = st
  return 1
}

# Reads names ended by "/" from a file into arr[1..n]; returns n.
function read_names(file, arr,   n, name) {
  n = 0
  RS = "/"
  while ((getline name < file) > 0) arr[++n] = name
  close(file)
  RS = "\n"
  return n
}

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

# A name as the notes show it: one line, UTF-8.
function shown(name) {
  gsub(/[\001-\037\177]/, "?", name)
  return utf8(name)
}

# The first free name for a raw entry in today's inbox: "x.md", else "x (2).md", "x (3).md", ...
# Each base remembers the last number it tried, so a thousand copies of one name cost no more than a
# thousand different names.
function free_name(name,   base, ext, key, n, candidate) {
  if (!(name in taken)) { taken[name] = 1; return name }
  base = name; ext = ""
  if (match(name, /\.[^.]*$/) && RSTART >= 2) { base = substr(name, 1, RSTART - 1); ext = substr(name, RSTART) }
  key = base SUBSEP ext
  n = (key in next_n) ? next_n[key] : 2
  while ((candidate = base " (" n ")" ext) in taken) n++
  next_n[key] = n + 1
  taken[candidate] = 1
  return candidate
}

# Keeps the `limit` smallest names of one day, in byte order, in sel[1..nsel]. The names are made
# strings first: read from a file, "10" and "9" would compare as numbers.
function select_name(name, source, limit,   i) {
  name = name ""
  if (nsel == limit && !(name < sel[nsel])) return
  if (nsel < limit) nsel++
  for (i = nsel; i > 1 && name < sel[i - 1] ""; i--) { sel[i] = sel[i - 1]; selsrc[i] = selsrc[i - 1] }
  sel[i] = name; selsrc[i] = source
}

function emit(file, text) { printf "%s\n", utf8(text) > file }

# Appends a line to a file that an earlier step began.
function append(file, text) { printf "%s\n", utf8(text) >> file }
# One line of text for a file's beginning: its first heading, else its first non-blank line.
function beginning(file,   line, first, d) {
  first = ""
  while ((getline line < file) > 0) {
    sub(/\r$/, "", line)
    if (line ~ /^#+[ \t]/) { d = line; sub(/^#+[ \t]+/, "", d); first = d; break }
    if (first == "" && line !~ /^[ \t]*$/) first = line
  }
  close(file)
  return clean(first)
}

BEGIN {
  for (i = 1; i < 256; i++) ord[sprintf("%c", i)] = i
  if (step == "compose") compose()
  else if (step == "describe") describe()
}

function compose() {
  ot[1] = "# Open Threads"
  ot[2] = ""
  ot[3] = "_Loops currently in flight. Close them or carry them forward._"
  ot[4] = ""
  ot[5] = "Status symbols: [ ] open  [~] in progress  [!] stalled  [x] done (move to archive)"
  ot[6] = ""
  ot[7] = "---"
  ot[8] = ""
  plan_names()
  read_old_threads()
  read_old_state()
  read_entries()
  write_threads()
  write_state()
  list_filed()
  printf "%d %d %d %d\n", ne, updates, nopen, ndone > ENVIRON["CONS_COUNTS_OUT"]
  if (close(ENVIRON["CONS_COUNTS_OUT"]) != 0) exit 1
}

# Free names for what leaves raw/, in its order.
function plan_names() {
  ntaken = read_names(ENVIRON["CONS_TAKEN"], taken_list)
  for (i = 1; i <= ntaken; i++) taken[taken_list[i]] = 1
  nraw = read_names(ENVIRON["CONS_RAW"], raw)
  out = ENVIRON["CONS_PLANNED_OUT"]
  printf "" > out
  for (i = 1; i <= nraw; i++) { planned[i] = free_name(raw[i]); printf "%s/", planned[i] > out }
  if (close(out) != 0) exit 1
}

# The starting state: the items of the old file; every other line below its opening is kept.
function read_old_threads() {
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
}

# What the old snapshot said of each filed entry: an entry is described once, when first listed,
# and keeps that text (a link that pointed somewhere from raw/ may point nowhere from the inbox).
# A line "- PATH -- TEXT" is found by its whole text, and by each prefix that ends before a " -- ".
function read_old_state() {
  old = ENVIRON["CONS_OLD_STATE"]
  if (old != "") {
    section = 0
    while ((getline line < old) > 0) {
      if (line ~ /^## /) { section = (line == "## Recently filed"); continue }
      if (!section || substr(line, 1, 14) != "- notes/inbox/") continue
      line = utf8(line)
      known[line] = 1
      rest = line; at = 0
      while ((p = index(rest, " -- ")) > 0) {
        key = substr(line, 1, at + p - 1)
        if (!(key in said)) said[key] = substr(line, at + p + 4)
        at += p + 3; rest = substr(rest, p + 4)
      }
    }
    close(old)
  }
}

# The logs, oldest first, update it; the other entries are what happened.
function read_entries() {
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
}

function write_threads() {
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
}

function write_state() {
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
  if (close(st) != 0) exit 1
}

# The newest filed entries: the inbox's newest dates first, names in byte order within a date.
function list_filed() {
  vault = ENVIRON["CONS_VAULT"]; today = ENVIRON["CONS_TODAY"]
  max_filed = ENVIRON["CONS_MAX_FILED"] + 0
  total = ENVIRON["CONS_OTHERS"] + 0
  listed = 0
  days = ENVIRON["CONS_DAYS"]
  day = 0
  while ((getline d < days) > 0) {
    day++
    split("", names)
    n = read_names(ENVIRON["CONS_DAY_PREFIX"] day, names)
    total += n
    if (d == today) total += nraw
    if (listed >= max_filed) continue
    nsel = 0
    for (i = 1; i <= n; i++) select_name(names[i], "", max_filed - listed)
    if (d == today) for (i = 1; i <= nraw; i++) select_name(planned[i], vault "/raw/" raw[i], max_filed - listed)
    for (i = 1; i <= nsel; i++) {
      listed++
      lline[listed] = "- notes/inbox/" d "/" shown(sel[i])
      want[listed] = ""
      ltext[listed] = ""
      if (selsrc[i] == "" && (lline[listed] in known)) continue
      if (selsrc[i] == "" && (lline[listed] in said)) ltext[listed] = said[lline[listed]]
      else want[listed] = (selsrc[i] != "") ? selsrc[i] : vault "/notes/inbox/" d "/" sel[i]
    }
  }
  close(days)
  out = ENVIRON["CONS_FILED"]
  work = ENVIRON["CONS_WORK"]
  printf "" > out
  for (k = 1; k <= listed; k++) {
    if (want[k] != "") {
      printf "%s", want[k] > (work "/want." k)
      close(work "/want." k)
      printf "%d%s%s\n", k, SEP, lline[k] > out
    } else {
      printf "=%s%s\n", SEP, lline[k] (ltext[k] != "" ? " -- " ltext[k] : "") > out
    }
  }
  if (total > listed) printf "=%s%s\n", SEP, "(and " (total - listed) " more in notes/inbox/)" > out
  else if (listed == 0) printf "=%s%s\n", SEP, "(none yet)" > out
  if (close(out) != 0) exit 1
}

# The rows of the filed list, each to be described with the beginning of its file.
function describe(   rows, st, work, rec, p, key, line, text, n) {
  rows = ENVIRON["CONS_FILED"]
  st = ENVIRON["CONS_STATE_OUT"]
  work = ENVIRON["CONS_WORK"]
  n = 0
  while ((getline rec < rows) > 0) {
    p = index(rec, SEP)
    key = substr(rec, 1, p - 1)
    line = substr(rec, p + 1)
    if (key != "=") {
      text = beginning(work "/desc." key)
      if (text != "") line = line " -- " text
    }
    append(st, line)
    n++
  }
  close(rows)
  if (n > 0 && close(st) != 0) exit 1
}
