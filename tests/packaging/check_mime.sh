#!/usr/bin/env bash
# check_mime.sh TYPES.xml PROBE SAMPLES CORPUS
#
# The Paradox file type as the desktop sees it, through GLib's gio and Qt's MIME database (PROBE),
# in a MIME database made of the system's own types and TYPES.xml, as an install makes it: every
# sample and corpus table is application/x-paradox, by name and by content alone; a SQLite
# database called x.db stays application/vnd.sqlite3; a .db that is neither is no Paradox table by
# its content. The corpus's MANIFEST.tsv says which of its files are tables. Without CORPUS the
# rest is checked and the test skipped (exit 77), unless CI is set.
set -euo pipefail

types=$1 probe=$2 samples=$3 corpus=$4
failures=0 checked=0
fail() { echo "FAIL: $*" >&2; failures=$((failures + 1)); }

for tool in update-mime-database gio sqlite3; do
  command -v "$tool" >/dev/null || { echo "FAIL: $tool fehlt (tools/setup.sh installiert es)" >&2; exit 1; }
done

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
mkdir -p "$work/share/mime/packages"
cp /usr/share/mime/packages/freedesktop.org.xml "$types" "$work/share/mime/packages/"
export XDG_DATA_HOME=$work/share XDG_DATA_DIRS=$work/share
update-mime-database "$work/share/mime"

# expect FILE BY_NAME_AND_CONTENT BY_CONTENT: a type, or !type for any other.
expect() {
  local file=$1 by_file=$2 by_content=$3 seen_gio seen_qt seen_content
  seen_gio=$(gio info -a standard::content-type "$file" | sed -n 's/^ *standard::content-type: //p')
  IFS=$'\t' read -r seen_qt seen_content _ < <("$probe" "$file")
  for pair in "gio:$seen_gio:$by_file" "Qt:$seen_qt:$by_file" "Qt-Inhalt:$seen_content:$by_content"; do
    IFS=: read -r who seen want <<<"$pair"
    if [[ $want == !* ]]; then
      [ "$seen" != "${want#!}" ] || fail "$file: $who sagt $seen"
    else
      [ "$seen" = "$want" ] || fail "$file: $who sagt $seen, nicht $want"
    fi
  done
  checked=$((checked + 1))
}

sqlite3 "$work/x.db" 'CREATE TABLE t (a INTEGER); INSERT INTO t VALUES (1);'
expect "$work/x.db" application/vnd.sqlite3 application/vnd.sqlite3
cp "$work/x.db" "$work/X.DB"
expect "$work/X.DB" application/vnd.sqlite3 application/vnd.sqlite3

shopt -s nullglob nocaseglob
for table in "$samples"/*.db; do
  expect "$table" application/x-paradox application/x-paradox
done
[ "$checked" -gt 2 ] || fail "keine Beispieltabellen in $samples"

skipped=0
if [ -f "$corpus/MANIFEST.tsv" ]; then
  # The path and the file type, which is empty for a file that is no table.
  while IFS=$'\t' read -r path file_type; do
    [ "$path" = path ] && continue
    if [ -n "$file_type" ]; then
      expect "$corpus/$path" application/x-paradox application/x-paradox
    else
      expect "$corpus/$path" application/x-paradox '!application/x-paradox'
    fi
  done < <(cut -f1,6 "$corpus/MANIFEST.tsv")
elif [ -n "${CI:-}" ]; then
  fail "$corpus fehlt"
else
  echo "$corpus fehlt; die Tabellen dort nicht geprüft" >&2
  skipped=1
fi

[ "$failures" -eq 0 ] || exit 1
echo "mime: $checked Dateien geprüft"
[ "$skipped" -eq 0 ] || exit 77
