# What the surveys share; sourced by them, never run.

# Whether a table's path (relative to CORPUS) matches a line of a LIST; prints the rest of the line.
listed() {
  local pattern rest
  while IFS=$'\t' read -r pattern rest; do
    # shellcheck disable=SC2053 # the pattern is meant to match as a pattern
    [ -n "$pattern" ] && [[ $1 == $pattern ]] && { printf '%s' "$rest"; return 0; }
  done <"$2"
  return 1
}
