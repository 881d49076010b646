#!/usr/bin/env bash
# Repair survey, run by hand: how much of a damaged real table orvane-check --repair gives back.
#
#   tools/survey/repair.sh BUILD CORPUS OUT [--passwords LIST] [--seed N]
#
# For every table (*.db, any case) below CORPUS and every kind of damage below, it copies the
# table's folder into a scratch folder, damages the copy (block and offset chosen by a random
# generator seeded with N, 1 unless given), repairs it with BUILD's orvane-check --repair and
# checks the result with orvane-check. Kinds of damage:
#   cut        a link of the chain set to 0
#   loop       a link of the chain pointed back at an earlier block of the chain
#   counts     the header's record and block counts set to wrong values
#   zeroed     one block of the chain overwritten with zeros (its records are gone)
#   truncdb    the .DB cut at a random byte (the records past it are gone)
#   nomb       the .MB removed (tables with one)
#   truncmb    the .MB cut at a random 4 KiB boundary (tables with one)
#   stalepx    the .PX's blocks overwritten (keyed tables with one)
#   dupkey     the second record of a block given the key of the first (keyed tables)
#   freelinked a block of the chain put at the head of the free list
# Kinds that change or cut a block are left out for encrypted tables, whose block headers are
# enciphered. The records of the undamaged table (outside BLOB fields) are compared with those of
# the repaired one: `expected` counts those not in a damaged block, `back` those of them the
# repair gave back, `madeup` the repaired records the table never held (always 0 if all is well).
#
# OUT receives repair.tsv (one row per table and damage), summary.txt (per damage: tables, sound
# repairs, the share of expected records back, records dropped and BLOBs lost) and log.txt (what
# each repair printed).
#
# LIST: --passwords PATTERN<TAB>PASSWORD for encrypted tables, paths relative to CORPUS.
set -euo pipefail
export LC_ALL=C.UTF-8

usage() {
  echo "usage: $0 BUILD CORPUS OUT [--passwords LIST] [--seed N]" >&2
  exit 64
}
[ $# -ge 3 ] || usage
build=$1 corpus=$2 out=$3
shift 3
passwords=/dev/null seed=1
while [ $# -gt 0 ]; do
  case $1 in
    --passwords) [ $# -ge 2 ] || usage; passwords=$2; shift 2 ;;
    --seed) [ $# -ge 2 ] || usage; seed=$2; shift 2 ;;
    *) usage ;;
  esac
done
check=$build/tools/check/orvane-check dump=$build/tools/dump/orvane-dump
for program in "$check" "$dump"; do
  [ -x "$program" ] || { echo "$0: $program is missing" >&2; exit 2; }
done
mkdir -p "$out"
scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT

# shellcheck source=tools/survey/common.sh
source "$(dirname "$(realpath "$0")")/common.sh"

# Little-endian numbers in a file, and writing them.
u8() { od -An -tu1 -j "$2" -N1 "$1" | tr -d ' '; }
u16() { od -An -tu2 -j "$2" -N2 "$1" | tr -d ' '; }
put16() { printf "\\x$(printf %02x $(($2 & 255)))\\x$(printf %02x $(($2 >> 8 & 255)))" | dd of="$1" bs=1 seek="$3" conv=notrunc status=none; }
# Sets $r to a number 0 … N-1 from a generator of its own, in this shell (a subshell's draw
# would not advance it), so that a seed gives the same damage with every bash.
state=$seed
pick() {
  state=$(((state * 1103515245 + 12345) % 2147483648))
  r=$(((state >> 8) % $1))
}

# The undamaged table's geometry, its chain as far as it holds and the records of each block
# in it: $hs $bs $rs $blocks $total, chain[] and held[] (by block number).
geometry() {
  local db=$1 n add seen=" "
  hs=$(u16 "$db" 2) bs=$(($(u8 "$db" 5) * 1024)) rs=$(u16 "$db" 0)
  blocks=$((($(stat -c%s "$db") - hs + bs - 1) / bs))
  chain=() held=() total=0
  n=$(u16 "$db" 14)
  while [ "$n" -ne 0 ] && [ "$n" -le "$blocks" ] && [[ $seen != *" $n "* ]]; do
    chain+=("$n")
    seen+="$n "
    read -r next _ add <<<"$(od -An -tu2 -j $((hs + (n - 1) * bs)) -N6 "$db")"
    held[n]=$([ "$add" -ge 32768 ] && echo 0 || echo $((add / rs + 1)))
    total=$((total + held[n]))
    n=$next
  done
}
at() { echo $((hs + ($1 - 1) * bs)); }
# Bytes of the key at the start of a record: the key fields' sizes (BCD takes 17).
keyBytes() {
  local db=$1 start=88 i size=0 type
  [ "$(u8 "$db" 57)" -ge 5 ] && start=120
  for ((i = 0; i < $(u16 "$db" 35); ++i)); do
    type=$(u8 "$db" $((start + 2 * i)))
    [ "$type" -eq 23 ] && size=$((size + 17)) || size=$((size + $(u8 "$db" $((start + 2 * i + 1)))))
  done
  echo $size
}

# Each record's fields other than BLOBs, one line a record, sorted: what the comparison goes by.
records() {
  { "$dump" "$1" "${password[@]}" 2>/dev/null || true; } | mawk -F'\t' '
    /^field / { k = split($0, w, " "); for (i = 1; i <= k; ++i) if (w[i] ~ /^type=/) blob[n++] = w[i + 1] ~ /^[MBFOG]$/; next }
    /^R / { line = ""; for (i = 2; i <= NF; ++i) if (!blob[i - 2]) line = line "\t" $i; print line }' | sort
}

# Damages the copy $db for kind $1; sets $expected (records outside damaged blocks), or returns 1
# when the kind does not apply.
damage() {
  local kind=$1 i j b cut n mb px
  expected=$records
  mb=$(find "$copy" -maxdepth 1 -iname "$(basename "${db%.*}").mb" | head -1)
  px=$(find "$copy" -maxdepth 1 -iname "$(basename "${db%.*}").px" | head -1)
  case $kind in
    cut | loop | zeroed | dupkey | truncdb) [ -z "$encrypted" ] && [ ${#chain[@]} -ge 2 ] || return 1 ;;
  esac
  case $kind in
    cut) pick $((${#chain[@]} - 1)); put16 "$db" 0 "$(at "${chain[r]}")" ;;
    loop)
      pick $((${#chain[@]} - 1)); i=$((1 + r))
      pick $((i + 1)); j=$r
      put16 "$db" "${chain[j]}" "$(at "${chain[i]}")" ;;
    counts)
      pick 30000; put16 "$db" $((r + 1)) 6
      put16 "$db" 0 8
      pick 300; put16 "$db" $((r + 1)) 10 ;;
    zeroed)
      pick ${#chain[@]}; b=${chain[r]}
      expected=$((records - held[b]))
      head -c "$bs" /dev/zero | dd of="$db" bs=1 seek="$(at "$b")" conv=notrunc status=none ;;
    truncdb)
      [ "$blocks" -ge 1 ] || return 1
      pick $((blocks * bs)); cut=$((hs + r))
      expected=0
      for b in "${chain[@]}"; do
        n=$(((cut - $(at "$b") - 6) / rs))
        [ "$n" -lt 0 ] && n=0
        [ "$n" -gt "${held[b]}" ] && n=${held[b]}
        expected=$((expected + n))
      done
      truncate -s "$cut" "$db" ;;
    nomb) [ -n "$mb" ] || return 1; rm "$mb" ;;
    truncmb)
      [ -n "$mb" ] && [ "$(stat -c%s "$mb")" -gt 8192 ] || return 1
      pick $(($(stat -c%s "$mb") / 4096 - 1)); truncate -s $(((1 + r) * 4096)) "$mb" ;;
    stalepx)
      [ -n "$px" ] && [ "$(stat -c%s "$px")" -gt "$(u16 "$px" 2)" ] || return 1
      head -c $(($(stat -c%s "$px") - $(u16 "$px" 2))) /dev/zero | tr '\0' 'Z' |
        dd of="$px" bs="$(u16 "$px" 2)" seek=1 conv=notrunc iflag=fullblock status=none ;;
    dupkey)
      [ "$(u8 "$db" 4)" -eq 0 ] || return 1
      for b in "${chain[@]}"; do
        [ "${held[b]}" -ge 2 ] || continue
        n=$(keyBytes "$db")
        dd if="$db" bs=1 skip=$(($(at "$b") + 6)) count="$n" status=none |
          dd of="$db" bs=1 seek=$(($(at "$b") + 6 + rs)) conv=notrunc status=none
        expected=$((records - 1))
        return 0
      done
      return 1 ;;
    freelinked) [ ${#chain[@]} -ge 1 ] || return 1; pick ${#chain[@]}; put16 "$db" "${chain[r]}" 77 ;;
  esac
}

kinds=(cut loop counts zeroed truncdb nomb truncmb stalepx dupkey freelinked)
tsv=$out/repair.tsv log=$out/log.txt
printf 'table\tdamage\tstatus\tsound\texpected\tback\tmadeup\tkept\tdropped\tblobs_lost\n' >"$tsv"
: >"$log"
while IFS= read -r relative; do
  table=$corpus/$relative
  password=() encrypted=
  if secret=$(listed "$relative" "$passwords"); then
    printf '%s\n' "$secret" >"$scratch/password"
    password=(--password-file "$scratch/password")
    encrypted=yes
  fi
  "$check" "$table" "${password[@]}" >/dev/null 2>&1 || [ $? -ne 2 ] || continue # not a table at all
  records "$table" >"$scratch/before"
  records=$(wc -l <"$scratch/before")
  geometry "$table"
  for kind in "${kinds[@]}"; do
    copy=$scratch/copy
    rm -rf "$copy" "$scratch/out"
    mkdir "$copy" "$scratch/out"
    find "$(dirname "$table")" -maxdepth 1 -type f -exec cp -t "$copy" {} +
    chmod -R u+w "$copy"
    db=$copy/$(basename "$table")
    damage "$kind" || continue
    set +e
    said=$(timeout 300 "$check" "$db" --repair "$scratch/out/OUT.DB" "${password[@]}" 2>&1)
    status=$?
    set -e
    printf '== %s %s: exit %s\n%s\n' "$relative" "$kind" "$status" "$said" | sed "s|$scratch/||g" >>"$log"
    sound=no back=0 madeup=0 summary="0 0 0"
    if [ "$status" -ne 2 ]; then
      "$check" "$scratch/out/OUT.DB" "${password[@]}" >/dev/null 2>&1 && sound=yes
      records "$scratch/out/OUT.DB" >"$scratch/after"
      back=$(comm -12 "$scratch/before" "$scratch/after" | wc -l)
      madeup=$(comm -13 "$scratch/before" "$scratch/after" | wc -l)
      summary=$(tail -1 <<<"$said" | mawk '{ print $1, $4, $6 }')
    fi
    [ "$back" -gt "$expected" ] && back=$expected
    read -r kept dropped lost <<<"$summary"
    printf '%s\t%s\t%s\t%s\t%s\t%s\t%s\t%s\t%s\t%s\n' "$relative" "$kind" "$status" "$sound" "$expected" "$back" "$madeup" \
      "$kept" "$dropped" "$lost" >>"$tsv"
  done
done < <(find "$corpus" -type f -iname '*.db' -printf '%P\n' | sort)

mawk -F'\t' '
  NR == 1 { next }
  { if (!($2 in n)) order[++kinds] = $2
    n[$2]++; sound[$2] += $4 == "yes"; expected[$2] += $5; back[$2] += $6; madeup[$2] += $7; dropped[$2] += $9; lost[$2] += $10
    all_n++; all_sound += $4 == "yes"; all_expected += $5; all_back += $6; all_madeup += $7; all_dropped += $9; all_lost += $10 }
  function row(name, n, sound, expected, back, madeup, dropped, lost) {
    printf "%-11s %6d %6d %9d %9d %7.2f%% %7d %8d %8d\n", name, n, sound, expected, back, expected ? 100 * back / expected : 100, madeup, dropped, lost
  }
  END {
    printf "%-11s %6s %6s %9s %9s %8s %7s %8s %8s\n", "damage", "tables", "sound", "expected", "back", "share", "madeup", "dropped", "blobs"
    for (k = 1; k <= kinds; ++k) { d = order[k]; row(d, n[d], sound[d], expected[d], back[d], madeup[d], dropped[d], lost[d]) }
    row("all", all_n, all_sound, all_expected, all_back, all_madeup, all_dropped, all_lost)
  }' "$tsv" >"$out/summary.txt"
cat "$out/summary.txt"
