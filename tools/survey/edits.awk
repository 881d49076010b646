# Reads a table's dump (orvane-dump, every record) and writes edit scripts for it into the
# folder `out`: OP.N.jsonl for OP insert, update, delete and rekey, N = 1, 2, … being
# candidates in order of preference, or OP.na with the reason why OP cannot be tried. Values
# are taken from the table's own records where possible, so that its validity checks accept
# them:
#   insert  a copy of record 0 (BLOBs blank, autoincrement left to the table) under a new key
#   update  the first non-key field of record 0 gets the value another record has, else a made-up one
#   delete  record 0
#   rekey   a key field gets a value no record has
# A new key has candidates, first those for the first key field, then for the others: a sort
# order may know the place of only some characters, so the caller takes the first candidate a
# dry run accepts. In an empty table (marked by a file empty.na), the other edits change a
# record of made-up values that their script inserts first.
# Text is written as the table's raw bytes inside the JSON strings; the caller converts the
# scripts from code page 437, which maps every byte, and runs orvane-edit with --code-page 437,
# so that each byte reaches the table unchanged.

BEGIN { FS = "\t"; keys = 0; fields = 0; records = 0; Recent = 8; MaxCandidates = 48 }

/^key_fields=/ { keys = substr($0, 12) + 0 }

# field <i> name=<NAME> type=0x<hh> <L> size=<n>[ decimals=<d>]; names may hold spaces.
/^field / {
    i = substr($0, 7) + 0
    fields = i + 1
    rest = substr($0, index($0, " name=") + 6)
    match(rest, / type=0x[0-9a-f][0-9a-f] [^ ]+ size=[0-9]+( decimals=[0-9]+)?$/)
    name[i] = substr(rest, 1, RSTART - 1)
    split(substr(rest, RSTART + 1), w, " ")
    type[i] = w[2]
    size[i] = substr(w[3], 6) + 0
    decimals[i] = w[4] == "" ? 0 : substr(w[4], 10) + 0
    next
}

/^R / {
    for (i = 0; i < fields; ++i) {
        cell = $(i + 2)
        v = substr(cell, index(cell, "=") + 1)
        if (records == 0)
            first[i] = v
        else if (!(i in other) && v != first[i] && v != "NULL" && usable(i, v))
            other[i] = v
        if (i < keys)
            note(i, v)
    }
    ++records
    next
}

function blob(i) { return type[i] ~ /^[MBFOG]$/ }

function usable(i, v) {
    if (v == "ERR" || blob(i))
        return 0
    if (type[i] ~ /^[DT@L]$/ && v ~ /^#/)
        return 0
    if (type[i] ~ /^[N$]$/ && v ~ /[a-z]/ && v !~ /e/)
        return 0 # inf, nan
    return 1
}

# What the key fields hold: the range of numbers, the latest date or time, every text and the
# last few texts in table order (the highest, in a keyed table's first field).
function note(i, v) {
    if (!usable(i, v) || v == "NULL")
        return
    if (type[i] ~ /^[SI+N$#]$/) {
        if (!(i in high) || v + 0 > high[i]) high[i] = v + 0
        if (!(i in low) || v + 0 < low[i]) low[i] = v + 0
    } else if (type[i] ~ /^[DT@]$/) {
        if (!(i in latest) || v > latest[i]) latest[i] = v
    } else if (type[i] == "A") {
        seen[i, toupper(v)] = 1
        if (v ~ /^[0-9]+$/ && (!((i, "digits") in high) || v + 0 > high[i, "digits"]))
            high[i, "digits"] = v + 0
        if (!((i, "count") in recent) || v != newest(i, 0))
            recent[i, recent[i, "count"]++ % Recent] = v
    }
}

# The k-th last text of key field i that differs from the one before it (k < Recent).
function newest(i, k) { return recent[i, (recent[i, "count"] - 1 - k) % Recent] }

# A dump text (bytes 0x20..0x7e as themselves, others as \xHH) as the inside of a JSON string.
function jsonText(s,    out, c, n) {
    out = ""
    while (s != "") {
        c = substr(s, 1, 1)
        if (c == "\\" && substr(s, 2, 1) == "x") {
            n = hex(substr(s, 3, 2))
            s = substr(s, 5)
            if (n < 32) out = out sprintf("\\u%04x", n)
            else if (n == 34) out = out "\\\""
            else if (n == 92) out = out "\\\\"
            else out = out sprintf("%c", n)
        } else {
            out = out (c == "\"" ? "\\\"" : c)
            s = substr(s, 2)
        }
    }
    return out
}

function hex(h,    d) {
    d = "0123456789abcdef"
    return (index(d, substr(h, 1, 1)) - 1) * 16 + index(d, substr(h, 2, 1)) - 1
}

# Field i's dump value v as a script value.
function json(i, v) {
    if (v == "NULL") return "null"
    if (type[i] ~ /^[SI+N$L]$/) return v
    if (type[i] == "Y") return "{\"hex\":\"" v "\"}"
    return "\"" jsonText(v) "\""
}

# The number of bytes a dump text stands for, and its last character (one byte, maybe escaped).
function bytes(s,    n) { n = gsub(/\\x[0-9a-f][0-9a-f]/, "&", s); return length(s) - 3 * n }
function tail(s) { return s ~ /\\x[0-9a-f][0-9a-f]$/ ? substr(s, length(s) - 3) : substr(s, length(s)) }

# Adds the script value v to the candidates: key field i set to v.
function add(i, v) {
    if (v != "" && perField[i]++ < MaxCandidates) {
        candidateField[++candidates] = i
        candidate[candidates] = v
    }
}

# Adds text v (dump form) to the candidates for key field i unless a record has it or it does not fit.
function propose(i, v) {
    if (v != "" && bytes(v) <= size[i] && !((i, toupper(v)) in seen) && !((i, toupper(v)) in proposed)) {
        proposed[i, toupper(v)] = 1
        add(i, "\"" jsonText(v) "\"")
    }
}

# Adds values of key field i that no record has to the candidates.
function fresh(i,    t, v, k, c, digits) {
    t = type[i]
    if (t == "+" || t == "L" || t == "Y")
        return
    if (records == 0 || (t != "A" && !(i in high) && !(i in latest))) {
        add(i, made(i, first[i]))
        return
    }
    if (t == "S") v = high[i] < 32767 ? high[i] + 1 : (low[i] > -32767 ? low[i] - 1 : "")
    else if (t == "I") v = high[i] < 2147483647 ? sprintf("%d", high[i] + 1) : ""
    else if (t ~ /^[N$]$/) v = sprintf("%.17g", high[i] + 1)
    else if (t == "#") v = "\"" sprintf("%d", int(high[i]) + 1) "\""
    else if (t == "D" || t == "@") {
        v = substr(latest[i], 1, 4) + 1
        v = v > 9999 ? "" : sprintf("\"%04d-01-01%s\"", v, t == "@" ? " 00:00:00.000" : "")
    } else if (t == "T") {
        v = substr(latest[i], 1, 2) * 3600000 + substr(latest[i], 4, 2) * 60000 + substr(latest[i], 7, 2) * 1000 + substr(latest[i], 10, 3) + 1
        v = v >= 86400000 ? "" : sprintf("\"%02d:%02d:%02d.%03d\"", int(v / 3600000), int(v / 60000) % 60, int(v / 1000) % 60, v % 1000)
    }
    if (t != "A") {
        add(i, v)
        return
    }
    # A text with its last character once more sorts right after it, and compares with every
    # other text as the text itself does: its characters have a place wherever the text's have.
    for (k = 0; k < Recent && k < recent[i, "count"]; ++k) {
        v = newest(i, k)
        propose(i, v tail(v))
    }
    # Digits, as a code of fixed width would be counted on.
    if ((i, "digits") in high)
        for (k = 1; k <= size[i]; ++k) {
            digits = sprintf("%.0f", high[i, "digits"] + 1)
            while (length(digits) < k) digits = "0" digits
            propose(i, digits)
        }
    # Single characters: where the order places only a few characters, a short text of them
    # may be the only one it can place; then the last text with its last character changed.
    c = "ZYXWVUTSRQPONMLKJIHGFEDCBA9876543210"
    for (k = 1; k <= length(c); ++k)
        propose(i, substr(c, k, 1))
    v = recent[i, "count"] > 0 ? newest(i, 0) : ""
    for (k = 1; k <= length(c); ++k)
        propose(i, (v == "" ? "" : substr(v, 1, length(v) - length(tail(v)))) substr(c, k, 1))
}

# A made-up value for field i other than its dump value v.
function made(i, v,    t) {
    t = type[i]
    if (t == "S" || t == "I") return v == "NULL" ? 1 : (v + 0 < 32000 ? v + 1 : v - 1)
    if (t ~ /^[N$]$/) return v == "NULL" ? 1 : sprintf("%.17g", v + 1)
    if (t == "#") return v != "NULL" && v + 0 != 0 ? "\"0\"" : (decimals[i] < 32 ? "\"1\"" : "\"0.5\"")
    if (t == "A") return v == "X" ? "\"Y\"" : "\"X\""
    if (t == "L") return v == "true" ? "false" : "true"
    if (t == "D") return v == "2000-01-01" ? "\"2000-01-02\"" : "\"2000-01-01\""
    if (t == "T") return v == "12:00:00.000" ? "\"12:00:00.001\"" : "\"12:00:00.000\""
    if (t == "@") return v ~ /^2000-01-01 12:00:00.000/ ? "\"2000-01-02 12:00:00.000\"" : "\"2000-01-01 12:00:00.000\""
    if (t == "Y") return "{\"hex\":\"" (v ~ /^01/ ? "02" : "01") "\"}"
    if (blob(i)) return "{\"hex\":\"4142\"}"
    return ""
}

# A script value as its dump text: a JSON string without its quotes, the digits of {"hex":…}.
function unquoted(j) {
    if (j ~ /^\{"hex":".*"\}$/) return substr(j, 9, length(j) - 10)
    return j ~ /^".*"$/ ? substr(j, 2, length(j) - 2) : j
}

function write(op, n, text,    file) { file = out "/" op "." n ".jsonl"; print text > file; close(file) }
function refuse(op, why,    file) { file = out "/" op ".na"; print why > file; close(file) }

# Record 0 as an insert, key field k (when k >= 0) set to `key`.
function copyOfFirst(k, key,    i, v, values) {
    values = ""
    for (i = 0; i < fields; ++i) {
        if (blob(i) || type[i] == "+")
            continue
        v = i == k ? key : (first[i] != "NULL" && usable(i, first[i]) ? json(i, first[i]) : "")
        if (v != "")
            values = values (values == "" ? "" : ",") "\"" jsonText(name[i]) "\":" v
    }
    return "{\"op\":\"insert\",\"values\":{" values "}}"
}

END {
    if (fields == 0) {
        refuse("insert", "kein Tabellenkopf"); refuse("update", "kein Tabellenkopf")
        refuse("delete", "kein Tabellenkopf"); refuse("rekey", "kein Tabellenkopf")
        exit
    }
    # Record 0's values; in an empty table, those of the record inserted first.
    for (i = 0; i < fields; ++i)
        if (records == 0)
            first[i] = blob(i) || type[i] == "+" ? "NULL" : unquoted(made(i, "NULL"))

    # The new keys to try; an autoincrement field in the key makes a copy's key new by itself.
    candidates = 0
    autoKey = 0
    for (i = 0; i < keys; ++i) {
        if (type[i] == "+")
            autoKey = 1
        fresh(i)
    }
    # An empty table gets a record first, so that there is a record 0 to change.
    before = records == 0 ? copyOfFirst(-1) "\n" : ""
    if (records == 0)
        refuse("empty", "")

    if (keys == 0 || autoKey)
        write("insert", 1, copyOfFirst(-1))
    else if (candidates == 0)
        refuse("insert", "kein freier Schlüssel")
    else
        for (n = 1; n <= candidates; ++n)
            write("insert", n, copyOfFirst(candidateField[n], candidate[n]))

    changed = -1
    for (i = keys; i < fields && changed < 0; ++i)
        if (i in other && type[i] != "+") { changed = i; value = json(i, other[i]) }
    for (i = keys; i < fields && changed < 0; ++i)
        if (type[i] != "+" && !blob(i) && (value = made(i, first[i])) != "") changed = i
    for (i = keys; i < fields && changed < 0; ++i)
        if ((value = made(i, first[i])) != "") changed = i
    if (changed < 0)
        refuse("update", "kein änderbares Feld")
    else
        write("update", 1, before "{\"op\":\"update\",\"rec\":0,\"values\":{\"" jsonText(name[changed]) "\":" value "}}")

    write("delete", 1, before "{\"op\":\"delete\",\"rec\":0}")

    if (keys == 0)
        refuse("rekey", "ohne Schlüssel")
    else if (candidates == 0)
        refuse("rekey", autoKey ? "Autoinkrement-Schlüssel" : "kein freier Schlüssel")
    else
        for (n = 1; n <= candidates; ++n)
            write("rekey", n, before "{\"op\":\"update\",\"rec\":0,\"values\":{\"" jsonText(name[candidateField[n]]) "\":" candidate[n] "}}")
}
