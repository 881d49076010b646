#!/usr/bin/env bash
# Editability survey, run by hand: which real tables Orvane's tools can edit, and which
# read-only reasons hold the others back.
#
#   tools/survey/editability.sh BUILD CORPUS OUT [--holdout LIST] [--passwords LIST] [--dump PROGRAM]
#   tools/survey/editability.sh --summary OUT/editability.tsv
#
# For every table (*.db, any case) below CORPUS it copies the table's folder (its own files and
# the tables its validity checks may name) into a scratch folder and asks BUILD's orvane-edit,
# each time on a fresh copy, to
#   insert  a copy of record 0 under a new key,
#   update  a non-key field of record 0,
#   delete  record 0,
#   rekey   give record 0 a key no record has (keyed tables only),
# and BUILD's orvane-check to find the copy sound after each edit that was applied (see
# edits.awk for the values). The edits are made from the dump of this checkout's own build
# (build/tools/dump/orvane-dump, or --dump PROGRAM), so that every BUILD is given the same scripts.
#
# OUT receives editability.tsv (one row per table), summary.txt and log.txt (each script tried,
# its result, and what orvane-check found wrong). Each result is ok, refused:REASON (the table or a
# validity check refused the edit), failed:check (applied, but orvane-check finds problems),
# failed:edit:REASON (orvane-edit could not write) or n/a:REASON (the edit makes no sense here).
#
# LIST files, one entry a line, paths relative to CORPUS (shell patterns):
#   --holdout   tables kept apart from the others; they are counted as the group "hold-out"
#   --passwords PATTERN<TAB>PASSWORD for encrypted tables
set -euo pipefail
export LC_ALL=C.UTF-8

# The summary of a survey's table: the tables per read-only reason, the results per edit, both
# per group, and the share of tables where every edit that applies was ok. Reasons are grouped
# without the names, numbers and values in them.
summarise() {
  mawk -F'\t' '
    function grouped(reason) {
      sub(/^field [^:]*: /, "", reason)
      gsub(/[^ ()\/„"]+\.[A-Za-z0-9]+/, "FILE", reason)
      gsub(/„|“/, "\"", reason)
      gsub(/"[^"]*"/, "\"…\"", reason)
      reason = numbers(reason)
      gsub(/ +/, " ", reason)
      sub(/ $/, "", reason)
      return reason
    }
    # Numbers standing alone as N; those inside a name (ANSII850, nordan40) stay.
    function numbers(s,    out, around) {
      out = ""
      while (match(s, /[0-9]+/)) {
        around = (RSTART > 1 ? substr(s, RSTART - 1, 1) : "") substr(s, RSTART + RLENGTH, 1)
        out = out substr(s, 1, RSTART - 1) (around ~ /[A-Za-z]/ ? substr(s, RSTART, RLENGTH) : "N")
        s = substr(s, RSTART + RLENGTH)
      }
      return out s
    }
    function count(section, label, group) {
      if (!((section, label) in n)) { labels[section, ++size[section]] = label; n[section, label] = 1 }
      tally[section, label, group]++
    }
    NR == 1 { for (i = 4; i <= 7; ++i) op[i] = $i; next }
    {
      group = $2
      groups[group] = 1
      total[group]++
      count("reason", $3 == "" ? "(editable)" : grouped($3), group)
      good = $3 == ""
      for (i = 4; i <= 7; ++i) {
        if ($i == "-") continue
        result = $i
        if (result ~ /^(refused|failed:edit|n\/a):/) {
          kind = substr(result, 1, index(result, ":") - 1)
          if (kind == "failed") kind = "failed:edit"
          result = kind ":" grouped(substr(result, length(kind) + 2))
        }
        count("result", op[i] " " result, group)
        if (result != "ok" && result !~ /^n\/a:/) good = 0
      }
      if (good) ok[group]++
    }
    function table(section, title,    k, label) {
      printf "%-9s %-9s %s\n", "real", "hold-out", title
      for (k = 1; k <= size[section]; ++k) {
        label = labels[section, k]
        printf "%-9d %-9d %s\n", tally[section, label, "real"], tally[section, label, "hold-out"], label
      }
      print ""
    }
    END {
      table("reason", "tables per read-only reason")
      table("result", "results per edit (tables that are not read-only)")
      printf "%-9d %-9d tables\n", total["real"], total["hold-out"]
      printf "%-9d %-9d every edit that applies is ok\n", ok["real"], ok["hold-out"]
      printf "%-9s %-9s share\n", total["real"] ? sprintf("%.0f%%", 100 * ok["real"] / total["real"]) : "-",
        total["hold-out"] ? sprintf("%.0f%%", 100 * ok["hold-out"] / total["hold-out"]) : "-"
    }' "$1"
}

if [ "${1:-}" = --summary ]; then
  summarise "${2:?}"
  exit
fi

usage() { echo "usage: $0 BUILD CORPUS OUT [--holdout LIST] [--passwords LIST] [--dump PROGRAM]" >&2; exit 64; }
[ $# -ge 3 ] || usage
build=$(realpath "$1") corpus=$(realpath "$2") out=$3
shift 3
here=$(dirname "$(realpath "$0")")
holdout=/dev/null passwords=/dev/null dump=$here/../../build/tools/dump/orvane-dump
while [ $# -gt 0 ]; do
  case $1 in
    --holdout) holdout=${2:?}; shift 2 ;;
    --passwords) passwords=${2:?}; shift 2 ;;
    --dump) dump=${2:?}; shift 2 ;;
    *) usage ;;
  esac
done

edit=$build/tools/edit/orvane-edit
check=$build/tools/check/orvane-check
for program in "$edit" "$check" "$dump"; do
  [ -x "$program" ] || { echo "$0: $program is missing" >&2; exit 2; }
done
mkdir -p "$out"
scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT

# shellcheck source=tools/survey/common.sh
source "$(dirname "$(realpath "$0")")/common.sh"

# A fresh copy of the table's folder (its files, not its subfolders) in $scratch/copy.
copy() {
  rm -rf "$scratch/copy"
  mkdir "$scratch/copy"
  find "$(dirname "$1")" -maxdepth 1 -type f -exec cp -t "$scratch/copy" {} +
  chmod -R u+w "$scratch/copy"
}

# A tool's message without the program's name and the copy's path, on one line.
message() {
  sed -e "s|^orvane-[a-z]*: ||" -e "s|$scratch/copy/||g" -e "s|^[^ ]*: ||" -e 's|^line [0-9]*: ||' | tr '\n' ' ' | sed 's/ *$//'
}

# The first of an edit's candidate scripts that a dry run accepts, else the first.
choose() {
  local n=1 script
  if [ -f "$scratch/scripts/$2.2.utf8" ]; then
    copy "$1"
    while [ -f "$scratch/scripts/$2.$n.utf8" ]; do
      script=$scratch/scripts/$2.$n.utf8
      if timeout 300 "$edit" "$scratch/copy/$(basename "$1")" "$script" --dry-run --code-page 437 "${password[@]}" >/dev/null 2>&1; then
        echo "$script"
        return
      fi
      n=$((n + 1))
    done
  fi
  echo "$scratch/scripts/$2.1.utf8"
}

# Runs one edit script on a fresh copy; prints its result.
attempt() {
  local table=$1 script=$2 status said
  copy "$table"
  set +e
  said=$(timeout 300 "$edit" "$scratch/copy/$(basename "$table")" "$script" --code-page 437 "${password[@]}" 2>&1 >/dev/null)
  status=$?
  set -e
  case $status in
    0) ;;
    2) echo "failed:edit:$(message <<<"$said")"; return ;;
    *) echo "refused:$(message <<<"$said")"; return ;;
  esac
  set +e
  said=$(timeout 300 "$check" "$scratch/copy/$(basename "$table")" "${password[@]}" 2>&1)
  status=$?
  set -e
  if [ $status -eq 0 ]; then
    echo ok
  else
    echo "failed:check"
    printf '%s\n' "$said" | sed "s|$scratch/copy/||g" >>"$log"
  fi
}

tsv=$out/editability.tsv log=$out/log.txt
printf 'table\tgroup\tread_only_reason\tinsert\tupdate\tdelete\trekey\n' >"$tsv"
: >"$log"
find "$corpus" -type f -iname '*.db' -printf '%P\n' | sort | while IFS= read -r relative; do
  table=$corpus/$relative
  group=real
  listed "$relative" "$holdout" >/dev/null && group=hold-out
  password=()
  if secret=$(listed "$relative" "$passwords"); then
    printf '%s\n' "$secret" >"$scratch/password"
    password=(--password-file "$scratch/password")
  fi

  # The read-only reason, as orvane-edit gives it when opening the table for editing.
  copy "$table"
  set +e
  said=$(timeout 300 "$edit" "$scratch/copy/$(basename "$table")" /dev/null --dry-run "${password[@]}" 2>&1 >/dev/null)
  status=$?
  set -e
  if [ $status -ne 0 ]; then
    printf '%s\t%s\t%s\t-\t-\t-\t-\n' "$relative" "$group" "$(message <<<"$said")" >>"$tsv"
    continue
  fi

  rm -rf "$scratch/scripts"
  mkdir "$scratch/scripts"
  "$dump" "$scratch/copy/$(basename "$table")" "${password[@]}" 2>/dev/null | mawk -v out="$scratch/scripts" -f "$here/edits.awk"
  results=()
  for op in insert update delete rekey; do
    if [ -f "$scratch/scripts/$op.na" ]; then
      results+=("n/a:$(cat "$scratch/scripts/$op.na")")
      continue
    fi
    if [ -f "$scratch/scripts/empty.na" ] && [ "$op" != insert ] && [ "${results[0]}" != ok ]; then
      results+=("n/a:leere Tabelle, das Einfügen gelingt nicht")
      continue
    fi
    for candidate in "$scratch/scripts/$op".*.jsonl; do
      iconv -f CP437 -t UTF-8 "$candidate" >"${candidate%.jsonl}.utf8"
    done
    script=$(choose "$table" "$op")
    echo "== $relative $op: $(cat "$script")" >>"$log"
    results+=("$(attempt "$table" "$script")")
    echo "-> ${results[-1]}" >>"$log"
  done
  printf '%s\t%s\t\t%s\t%s\t%s\t%s\n' "$relative" "$group" "${results[@]}" >>"$tsv"
done

summarise "$tsv" >"$out/summary.txt"
cat "$out/summary.txt"
