#!/usr/bin/env python3
"""Checks orvane-export against orvane-dump, table by table.

For every table (*.db, any case) below the given folders, the dump says what the engine reads;
each export is read back independently of the exporter (Python's csv and json modules, SQLite
through its own library and shell) and every cell must be that value: text decoded from the
code page, dates, times and numbers in their ISO and shortest forms, BLOBs byte for byte (their
SHA-256 against the dump's), and records the dump could not read skipped and counted.

  export_test.py --export E --dump D [--passwords TSV] [--require] FOLDER...
  export_test.py --export E --dump D --damaged SAMPLES | --code-page SAMPLES | --outputs SAMPLES
                 | --cut SAMPLES | --kill --gen G

A missing FOLDER skips (exit 77), or fails with --require or when CI is set.
"""

import argparse
import base64
import codecs
import csv
import datetime
import fnmatch
import hashlib
import json
import math
import os
import re
import shutil
import signal
import sqlite3
import stat
import struct
import subprocess
import sys
import tempfile
import threading
import time

SKIP = 77
csv.field_size_limit(sys.maxsize)
BINARY = set("BFGOY")
TEXT_TYPES = set("ADT@#M")
# Each field type's column affinity in SQLite, which is also the type of its values but BCD's.
SQLITE_TYPES = {**{l: "integer" for l in "SI+L"}, **{l: "real" for l in "N$"}, "#": "numeric",
                **{l: "text" for l in TEXT_TYPES - {"#"}}, **{l: "blob" for l in BINARY}}
failures = []


def fail(where, message):
    failures.append(f"{where}: {message}")


# ---- what the dump says ----------------------------------------------------------------------

def unescape(text):
    return re.sub(rb"\\x([0-9a-f]{2})", lambda m: bytes([int(m.group(1), 16)]), text.encode("ascii"))


class Dump:
    def __init__(self, dump, table, password_file):
        command = [dump, table, "--blobs"] + (["--password-file", password_file] if password_file else [])
        result = subprocess.run(command, capture_output=True)
        self.status = result.returncode
        self.fields = []  # (raw name, type letter)
        self.records = {}  # recno -> list of value texts
        self.blob_file_missing = False
        for line in result.stdout.decode("ascii").split("\n"):
            if line == "blob_file=missing":
                self.blob_file_missing = True
            elif line.startswith("field "):
                m = re.match(r"field \d+ name=(.*) type=0x[0-9a-f]{2} (\S) size=", line)
                self.fields.append((unescape(m.group(1)), m.group(2)))
            elif line.startswith("R "):
                parts = line.split("\t")
                self.records[int(parts[0][2:])] = [p.split("=", 1)[1] for p in parts[1:]]


def civil(day):
    """Proleptic Gregorian date of day number `day` (1 = 0001-01-01), any year."""
    z = day - 719163 + 719468
    era = z // 146097
    doe = z - era * 146097
    yoe = (doe - doe // 1460 + doe // 36524 - doe // 146096) // 365
    doy = doe - (365 * yoe + yoe // 4 - yoe // 100)
    mp = (5 * doy + 2) // 153
    d = doy - (153 * mp + 2) // 5 + 1
    m = mp + 3 if mp < 10 else mp - 9
    y = yoe + era * 400 + (m <= 2)
    return f"{'-' if y < 0 else ''}{abs(y):04d}-{m:02d}-{d:02d}"


def clock(ms):
    text = f"{ms // 3600000:02d}:{ms // 60000 % 60:02d}:{ms // 1000 % 60:02d}"
    return text + (f".{ms % 1000:03d}" if ms % 1000 else "")


class Unrepresentable(Exception):
    pass


def expected(letter, text, codec):
    """The value an export must hold for the dump's `text`: None for blank, str, int, float,
    bool, bytes, or ('memo', len, sha) / ('blob', len, sha, prefix) for BLOBs."""
    if text == "NULL":
        return None
    if text == "ERR":
        raise Unrepresentable("ERR")
    if letter == "A":
        return unescape(text).decode(codec, errors="replace")
    if letter in "SI+":
        return int(text)
    if letter in "N$":
        value = float(text)
        if not math.isfinite(value):
            raise Unrepresentable(text)
        return value
    if letter == "D":
        if text.startswith("#"):
            return civil(int(text[1:]))
        assert datetime.date.fromisoformat(text).toordinal() > 0
        return text
    if letter == "T":
        if text.startswith("#"):
            raise Unrepresentable(text)
        return text.removesuffix(".000")
    if letter == "@":
        if text.startswith("#"):
            ms = float(text[1:])
            if not math.isfinite(ms) or ms != math.floor(ms):
                raise Unrepresentable(text)
            ms = int(ms)
            return civil(ms // 86400000) + " " + clock(ms % 86400000)
        return text.removesuffix(".000")
    if letter == "L":
        if text.startswith("#"):
            raise Unrepresentable(text)
        return text == "true"
    if letter == "#":
        return text
    if letter == "Y":
        return bytes.fromhex(text)
    facts = dict(part.split("=") for part in text.split(";"))
    length, sha, head = int(facts["len"]), facts["sha256"], bytes.fromhex(facts["head"])
    if letter == "M":
        return ("memo", length, sha)
    return ("blob", length, sha, head[:8] if letter in "GO" else b"")


def same(want, got, codec):
    """Whether an exported value `got` (str, int, float, bool, bytes or None) is `want`.
    Returns None when it cannot be told exactly (a memo with undecodable bytes)."""
    if isinstance(want, tuple) and want[0] == "memo":
        if not isinstance(got, str):
            return False
        try:
            raw = got.encode(codec)
        except UnicodeEncodeError:
            return None if "\ufffd" in got else False
        if len(raw) > want[1]:
            return False
        return hashlib.sha256(raw + b"\0" * (want[1] - len(raw))).hexdigest() == want[2]
    if isinstance(want, tuple):
        if not isinstance(got, bytes):
            return False
        stored = want[3] + got
        return len(stored) == want[1] and hashlib.sha256(stored).hexdigest() == want[2]
    if isinstance(want, float):
        return isinstance(got, float) and struct.pack("<d", got) == struct.pack("<d", want)
    return type(got) is type(want) and got == want


# ---- one table -------------------------------------------------------------------------------

def run_export(exporter, table, out, password_file, *extra):
    command = [exporter, table, "-o", out] + list(extra) + (["--password-file", password_file] if password_file else [])
    result = subprocess.run(command, capture_output=True)
    return result.returncode, result.stderr.decode("utf-8", errors="replace")


def summary_of(stderr):
    """Records written and skipped, the code page and the BLOBs left blank, as the summary says."""
    m = re.search(r"(\d+) Datensätze nach .* geschrieben, (\d+) übersprungen, (?:(\d+) BLOBs leer gelassen, )?Codepage (\d+)\.", stderr)
    return (int(m.group(1)), int(m.group(2)), int(m.group(4)), int(m.group(3) or 0)) if m else None


class Check:
    def __init__(self, args, table, where, password_file, scratch, extra=()):
        self.args, self.table, self.where, self.pw, self.scratch, self.extra = args, table, where, password_file, scratch, list(extra)
        self.dump = Dump(args.dump, table, password_file)
        self.unverified = 0

    def export(self, suffix, *extra):
        out = os.path.join(self.scratch, "out" + suffix)
        status, stderr = run_export(self.args.export, self.table, out, self.pw, *(self.extra + list(extra)))
        return out, status, stderr

    def expectations(self, codec):
        """Records the export must hold, in order, as (recno, values), the others are skipped;
        and the BLOBs of those records left blank because the .MB is missing."""
        rows, skipped, blanked = [], 0, 0
        for recno in sorted(self.dump.records):
            texts = self.dump.records[recno]
            unread = [self.dump.blob_file_missing and text == "ERR" and letter in BINARY | {"M"}
                      for (_, letter), text in zip(self.dump.fields, texts)]
            try:
                rows.append((recno, [None if blank else expected(letter, text, codec)
                                     for (_, letter), text, blank in zip(self.dump.fields, texts, unread)]))
                blanked += sum(unread)
            except Unrepresentable:
                skipped += 1
        return rows, skipped, blanked

    def compare_rows(self, kind, rows, got_rows, convert):
        if len(got_rows) != len(rows):
            fail(self.where, f"{kind}: {len(got_rows)} rows, the dump has {len(rows)} readable ones")
            return
        codec = self.codec
        for (recno, values), got in zip(rows, got_rows):
            for (name, letter), want, cell in zip(self.dump.fields, values, got):
                value = convert(letter, want, cell)
                verdict = same(want, value, codec)
                if verdict is None:
                    self.unverified += 1
                elif not verdict:
                    fail(self.where, f"{kind}: record {recno} field {name!r}: {value!r:.120}, the dump: {want!r:.120}")
                    return

    def run(self):
        if self.dump.status == 1:
            out, status, stderr = self.export(".csv")
            if status != 1 or os.path.exists(out):
                fail(self.where, f"the dump cannot open it, the export ended with {status}")
            return
        out, status, stderr = self.export(".csv")
        summary = summary_of(stderr)
        if summary is None:
            fail(self.where, f"CSV: no summary (exit {status}): {stderr.strip()[-300:]}")
            return
        self.codec = "hp_roman8" if summary[2] == 0 else "cp%d" % summary[2]  # code page 0 is HP Roman-8
        codecs.lookup(self.codec)
        rows, dump_skips, dump_blanks = self.expectations(self.codec)
        written, skipped, _, blanked = summary
        # Records the engine could not read at all are missing from the dump but counted by the export.
        if written != len(rows) or status != (2 if skipped or blanked else 0) or skipped < dump_skips or blanked != dump_blanks:
            fail(self.where, f"CSV: exit {status}, {written} written, {skipped} skipped, {blanked} BLOBs blank; "
                             f"the dump has {len(rows)} readable records, {dump_blanks} unreadable BLOBs in them")
        names = [raw.decode(self.codec, errors="replace") for raw, _ in self.dump.fields]
        with open(out, newline="", encoding="utf-8") as f:
            lines = list(csv.reader(f))
        if lines[0] != names:
            fail(self.where, f"CSV header {lines[0]} is not {names}")
        # A record of one blank field must not be an empty line, which readers skip.
        ragged = [n for n, line in enumerate(lines[1:]) if len(line) != len(names)]
        if ragged:
            fail(self.where, f"CSV: {len(ragged)} records without {len(names)} fields, the first is CSV record {ragged[0]}")
        self.compare_rows("CSV", rows, lines[1:], self.from_csv)

        out, status, _ = self.export(".jsonl")
        with open(out, encoding="utf-8") as f:
            objects = [json.loads(line) for line in f]
        self.compare_rows("JSON Lines", rows, [list(o.values()) for o in objects], self.from_json)

        out, status, _ = self.export(".sqlite")
        self.compare_sqlite("SQLite", out, rows)

        out, status, _ = self.export(".sql")
        loaded = os.path.join(self.scratch, "loaded.sqlite")
        if os.path.exists(loaded):
            os.remove(loaded)
        result = subprocess.run(["sqlite3", "-bail", loaded, ".read " + out], capture_output=True)
        if result.returncode != 0 or result.stderr:
            fail(self.where, f"sqlite3 refuses the SQL file: {result.stderr.decode(errors='replace')[:300]}")
        else:
            self.compare_sqlite("SQL", loaded, rows)

        if any(letter in BINARY for _, letter in self.dump.fields):
            out, status, _ = self.export(".csv", "--blobs", "files")
            with open(out, newline="", encoding="utf-8") as f:
                files = list(csv.reader(f))[1:]
            self.compare_rows("BLOB files", rows, files, lambda letter, want, cell: self.from_file(out, letter, want, cell))

    def from_csv(self, letter, want, cell):
        if cell == "":
            return None if want is None else ""
        if letter in BINARY:
            return base64.b64decode(cell, validate=True)
        if letter in "SI+":
            return int(cell)
        if letter in "N$":
            return float(cell)
        if letter == "L":
            return {"true": True, "false": False}.get(cell, cell)
        return cell

    def from_json(self, letter, want, cell):
        if letter in BINARY and isinstance(cell, str):
            return base64.b64decode(cell, validate=True)
        if letter in "N$" and isinstance(cell, int) and not isinstance(cell, bool):
            return float(cell)
        return cell

    def from_file(self, out, letter, want, cell):
        if letter not in BINARY:
            return self.from_csv(letter, want, cell)
        if cell == "":
            return None
        path = os.path.join(out + ".blobs", cell)
        if not re.fullmatch(r"\d+_.+\.(bmp|jpg|png|gif|tif|ico|bin)", cell) or not os.path.isfile(path):
            return cell
        with open(path, "rb") as f:
            return f.read()

    def compare_sqlite(self, kind, path, rows):
        db = sqlite3.connect(path)
        db.text_factory = lambda b: b.decode("utf-8")
        table = os.path.splitext(os.path.basename(self.table))[0]
        columns = db.execute(f'PRAGMA table_info("{table}")').fetchall()
        keys = [c[1] for c in sorted(columns, key=lambda c: c[5]) if c[5] > 0]
        names = [c[1] for c in columns]
        if len(names) != len(self.dump.fields):
            fail(self.where, f"{kind}: columns {names}")
            return
        key_count = int(re.search(r"key_fields=(\d+)", subprocess.run([self.args.dump, self.table, "--header"] + (["--password-file", self.pw] if self.pw else []), capture_output=True, text=True).stdout).group(1))
        if keys != names[:key_count]:
            fail(self.where, f"{kind}: primary key {keys}, the table's key is {names[:key_count]}")
        for (name, declared), (_, letter) in zip(((c[1], c[2]) for c in columns), self.dump.fields):
            if affinity(declared) != SQLITE_TYPES[letter]:
                fail(self.where, f"{kind}: column {name!r} declared {declared}, which is no {SQLITE_TYPES[letter]} column")
        select = ", ".join(f'"{n}", typeof("{n}")' for n in names)
        got = [[(r[i], r[i + 1]) for i in range(0, len(r), 2)] for r in db.execute(f'SELECT {select} FROM "{table}" ORDER BY rowid')]
        db.close()

        def convert(letter, want, cell):
            value, kind_of = cell
            # BCD goes in as its exact text; the column's affinity makes it a number.
            if letter == "#" and want is not None:
                number = sqlite_number(want)
                return want if (value, kind_of) == (number, "integer" if isinstance(number, int) else "real") else f"<{kind_of} {value!r}>"
            if want is not None and kind_of != SQLITE_TYPES[letter]:
                return f"<{kind_of}>"
            if want is None and kind_of != "null":
                return f"<{kind_of} instead of NULL>"
            if letter == "L" and value is not None:
                return {1: True, 0: False}.get(value, value)
            # SQLite writes integral reals as integers to disk, so that -0 reads back as 0.
            if isinstance(want, float) and want == 0 and value == 0:
                return want
            return value

        self.compare_rows(kind, rows, got, convert)


def affinity(declared):
    """The affinity SQLite gives a column of the `declared` type."""
    declared = declared.upper()
    if "INT" in declared:
        return "integer"
    if any(word in declared for word in ("CHAR", "CLOB", "TEXT")):
        return "text"
    if "BLOB" in declared or not declared:
        return "blob"
    if any(word in declared for word in ("REAL", "FLOA", "DOUB")):
        return "real"
    return "numeric"


def sqlite_number(text):
    """What a NUMERIC column makes of the decimal `text`: the integer when it is one that fits,
    else the nearest double, stored as an integer when it is integral and fits."""
    if re.fullmatch(r"-?\d+", text) and -2**63 <= int(text) < 2**63:
        return int(text)
    value = float(text)
    return int(value) if value.is_integer() and -2**63 <= value < 2**63 else value


def tables_below(folder):
    for root, _, files in os.walk(folder):
        for name in sorted(files):
            if name.lower().endswith(".db"):
                yield os.path.join(root, name)


def password_for(passwords, folder, table):
    relative = os.path.relpath(table, folder)
    for pattern, password in passwords:
        if fnmatch.fnmatch(relative, pattern):
            return password
    return None


def read_passwords(path):
    if not path:
        return []
    with open(path, encoding="utf-8") as f:
        return [tuple(line.rstrip("\n").split("\t")) for line in f if line.strip() and not line.startswith("#")]


def check_folders(args):
    passwords = read_passwords(args.passwords)
    checked = unverified = 0
    for folder in args.folders:
        if not os.path.isdir(folder):
            if args.require or os.environ.get("CI"):
                print(f"{folder} is missing", file=sys.stderr)
                return 1
            print(f"{folder} is missing; skipped", file=sys.stderr)
            return SKIP
        for table in tables_below(folder):
            with tempfile.TemporaryDirectory() as scratch:
                password = password_for(passwords, folder, table)
                pw_file = None
                if password is not None:
                    pw_file = os.path.join(scratch, "password")
                    with open(pw_file, "w", encoding="utf-8") as f:
                        f.write(password + "\n")
                check = Check(args, table, os.path.relpath(table, folder), pw_file, scratch)
                check.run()
                checked += 1
                unverified += check.unverified
    print(f"{checked} tables exported and read back; {unverified} memo cells with undecodable bytes compared by presence only")
    return 0


# ---- single behaviours -------------------------------------------------------------------------

def record_area(db, recno):
    """File offset and size of record `recno` in the table's first data block."""
    record_size, header_size = struct.unpack_from("<HH", db, 0)
    block_size = db[5] * 1024
    first_block = struct.unpack_from("<H", db, 0x0E)[0]
    start = header_size + (first_block - 1) * block_size
    records_in_block = struct.unpack_from("<h", db, start + 4)[0] // record_size + 1
    assert recno < records_in_block
    return start + 6 + recno * record_size


def check_damaged(args):
    """A record whose memo points past the end of the .MB is reported, skipped and counted."""
    with tempfile.TemporaryDirectory() as scratch:
        for name in ("BLOBS.DB", "BLOBS.MB"):
            shutil.copy(os.path.join(args.damaged, name), scratch)
        table = os.path.join(scratch, "BLOBS.DB")
        dump = Dump(args.dump, table, None)
        header = subprocess.run([args.dump, table, "--header"], capture_output=True, text=True).stdout
        sizes = [int(s) for s in re.findall(r"^field \d+ .* size=(\d+)", header, re.M)]
        memo = [letter for _, letter in dump.fields].index("M")
        victim = next(r for r in sorted(dump.records) if dump.records[r][memo].startswith("len=") and int(dump.records[r][memo].split(";")[0][4:]) > 100)
        with open(table, "r+b") as f:
            db = bytearray(f.read())
            pointer = record_area(db, victim) + sum(sizes[:memo]) + sizes[memo] - 10
            struct.pack_into("<I", db, pointer, 0x7FFFFF00)
            f.seek(0)
            f.write(db)
        for suffix in (".csv", ".sqlite"):
            out = os.path.join(scratch, "out" + suffix)
            status, stderr = run_export(args.export, table, out, None)
            summary = summary_of(stderr)
            if status != 2 or summary is None or summary[:2] != (len(dump.records) - 1, 1) or f"Datensatz {victim} übersprungen" not in stderr:
                fail("damaged", f"{suffix}: exit {status}, {stderr.strip()}")
            if suffix == ".csv":
                with open(out, newline="", encoding="utf-8") as f:
                    numbers = [row[0] for row in list(csv.reader(f))[1:]]
                others = [dump.records[r][0] for r in sorted(dump.records) if r != victim]
                if numbers != others:
                    fail("damaged", f"CSV holds the records numbered {numbers}, not {others}")

    # Without its .MB, a table's records are all written in every format: BLOBs kept in the
    # record as they are, the others blank (never the record dropped), counted in the summary.
    with tempfile.TemporaryDirectory() as scratch:
        shutil.copy(os.path.join(args.damaged, "BLOBS.DB"), scratch)
        check = Check(args, os.path.join(scratch, "BLOBS.DB"), "without .MB", None, scratch)
        check.run()
        texts = [text for values in check.dump.records.values() for text in values]
        _, status, stderr = check.export(".csv")
        if "ERR" not in texts or not any(text.startswith("len=") for text in texts) or "BLOBS.MB: BLOB-Datei fehlt" not in stderr:
            fail("without .MB", f"no BLOB kept and none blank, or the missing file unnamed: {stderr.strip()[-300:]}")
    return 0


def record_ends(db):
    """The file offset just past each record, in table order (the chain of data blocks)."""
    record_size, header_size = struct.unpack_from("<HH", db, 0)
    block_size = db[5] * 1024
    ends, block = [], struct.unpack_from("<H", db, 0x0E)[0]
    while block:
        start = header_size + (block - 1) * block_size
        block, _, last = struct.unpack_from("<HHh", db, start)
        ends += [start + 6 + (n + 1) * record_size for n in range(last // record_size + 1 if last >= 0 else 0)]
    return ends


def check_cut(args):
    """A table cut short is exported as far as its records are whole in the file: a record cut
    in whole or part is skipped, never written from the zeros a reader sees past the end, and it
    counts as skipped, as does each record the header counts that the broken chain lost."""
    with tempfile.TemporaryDirectory() as scratch:
        original = os.path.join(args.cut, "ARTIKEL.DB")
        with open(original, "rb") as f:
            db = f.read()
        ends = record_ends(db)
        total = struct.unpack_from("<I", db, 6)[0]
        assert len(ends) == total
        status, stderr = run_export(args.export, original, os.path.join(scratch, "whole.csv"), None)
        with open(os.path.join(scratch, "whole.csv"), newline="", encoding="utf-8") as f:
            whole = list(csv.reader(f))
        # Within a record, at a record's end with its block going on, within the header of the
        # fifth block (the chain runs through the blocks in file order), in the last record.
        fifth_block = struct.unpack_from("<H", db, 2)[0] + 4 * db[5] * 1024
        for cut in (ends[80] - 20, ends[80], fifth_block + 3, ends[-1] - 1):
            table = os.path.join(scratch, "CUT.DB")
            with open(table, "wb") as f:
                f.write(db[:cut])
            out = os.path.join(scratch, "cut.csv")
            status, stderr = run_export(args.export, table, out, None)
            kept = [n for n, end in enumerate(ends) if end <= cut]
            with open(out, newline="", encoding="utf-8") as f:
                rows = list(csv.reader(f))
            if status != 2 or summary_of(stderr)[:2] != (len(kept), total - len(kept)):
                fail("cut", f"cut at {cut}: exit {status}, {len(kept)} records whole: {stderr.strip()[-400:]}")
            if rows != [whole[0]] + [whole[1 + n] for n in kept]:
                fail("cut", f"cut at {cut}: {len(rows) - 1} rows, not the {len(kept)} whole records")
    return 0


def check_code_page(args):
    """--code-page decodes the same bytes differently, and names itself when bytes are lost."""
    table = os.path.join(args.code_page, "CUSTOMER.DB")
    with tempfile.TemporaryDirectory() as scratch:
        texts = {}
        for page in (None, 437, 1251):
            check = Check(args, table, f"CUSTOMER.DB --code-page {page}", None, scratch, ["--code-page", str(page)] if page else [])
            check.run()
            with open(os.path.join(scratch, "out.csv"), newline="", encoding="utf-8") as f:
                texts[page] = list(csv.reader(f))
        if texts[None] == texts[437] or texts[437] == texts[1251]:
            fail("code page", "the override does not change the decoded text")
        if not any("ü" in cell for row in texts[None] for cell in row):
            fail("code page", "the table's own code page 1252 gives no ü")
    # The 3.0 table's ü is 0x81 in code page 437, a byte code page 1252 has no character for.
    table = os.path.join(args.code_page, "ARTIKEL.DB")
    with tempfile.TemporaryDirectory() as scratch:
        out = os.path.join(scratch, "x.csv")
        status, stderr = run_export(args.export, table, out, None, "--code-page", "1252")
        with open(out, newline="", encoding="utf-8") as f:
            holes = sum(cell.count("\ufffd") for row in csv.reader(f) for cell in row)
        warning = re.search(r"(\d+) Bytes Text .* U\+FFFD \(zuerst in Datensatz (\d+)\); .*--code-page", stderr)
        if status != 0 or holes == 0 or not warning or int(warning.group(1)) != holes or stderr.count("U+FFFD") != 1:
            fail("code page", f"{holes} U+FFFD in the text, exit {status}: {stderr.strip()}")
        status, stderr = run_export(args.export, table, os.path.join(scratch, "y.csv"), None, "--code-page", "99999")
        if status != 64 or os.path.exists(os.path.join(scratch, "y.csv")):
            fail("code page", f"an unknown code page ends with {status}")
    return 0


def folder_state(folder):
    """Every entry below `folder`: its kind, mode and content (a symlink's target)."""
    state = {}
    for root, dirs, files in os.walk(folder):
        for name in dirs + files:
            path = os.path.join(root, name)
            info = os.lstat(path)
            if stat.S_ISLNK(info.st_mode):
                content = os.readlink(path)
            elif stat.S_ISREG(info.st_mode):
                with open(path, "rb") as f:
                    content = f.read()
            else:
                content = None
            state[os.path.relpath(path, folder)] = (stat.S_IFMT(info.st_mode), stat.S_IMODE(info.st_mode), content)
    return state


def leftovers(folder):
    return [name for name, _ in folder_state(folder).items() if name.endswith(".part")]


def check_outputs(args):
    """OUT never costs what the export did not make: the table's files, devices, FIFOs, links
    and modes stay, standard output is "-", and errors name OUT."""
    with tempfile.TemporaryDirectory() as scratch:
        for name in ("CUSTOMER.DB", "CUSTOMER.MB", "CUSTOMER.PX"):
            shutil.copy(os.path.join(args.outputs, name), scratch)
        table = os.path.join(scratch, "CUSTOMER.DB")
        at = lambda *names: os.path.join(scratch, *names)
        status, stderr = run_export(args.export, table, at("reference.csv"), None)
        with open(at("reference.csv"), "rb") as f:
            reference = f.read()
        if status != 0 or not reference:
            fail("outputs", f"the plain export ends with {status}: {stderr.strip()}")
            return 0

        # The table's own files, however they are named: refused before anything is written.
        os.symlink("CUSTOMER.MB", at("memo.csv"))
        os.link(table, at("hard.csv"))
        os.mkdir(at("sub"))
        for out in (table, at("sub", "..", "CUSTOMER.DB"), at("memo.csv"), at("hard.csv"), at("Customer.Mb"),
                    at("customer.px"), at("CUSTOMER.X02"), at("customer.yg1"), at("CUSTOMER.val")):
            before = folder_state(scratch)
            status, stderr = run_export(args.export, table, out, None, "--format", "csv")
            if status != 64 or "Die Ausgabe wäre die Tabelle selbst" not in stderr or folder_state(scratch) != before:
                fail("outputs", f"-o {os.path.relpath(out, scratch)}: exit {status}, {stderr.strip()}")
        # Nor through standard output opened on one of them, read-write or for appending (as
        # `-o - 1<>T.DB` and `-o - >>T.MB` open it): the shell has opened it, the export must not
        # write into it. The index and validity files need only be there to be found.
        for name in ("CUSTOMER.X02", "CUSTOMER.VAL"):
            with open(at(name), "wb") as f:
                f.write(b"\0" * 2048)
        for name, mode, out in (("CUSTOMER.DB", "r+b", "-"), ("CUSTOMER.DB", "ab", "-"), ("CUSTOMER.MB", "r+b", "-"),
                                ("CUSTOMER.MB", "ab", "/dev/stdout"), ("CUSTOMER.PX", "ab", "-"),
                                ("CUSTOMER.X02", "r+b", "-"), ("hard.csv", "ab", "-"), ("CUSTOMER.VAL", "ab", "-")):
            before = folder_state(scratch)
            with open(at(name), mode) as stdout:
                result = subprocess.run([args.export, table, "-o", out], stdout=stdout, stderr=subprocess.PIPE)
            stderr = result.stderr.decode("utf-8", errors="replace")
            if result.returncode != 64 or "Die Ausgabe wäre die Tabelle selbst" not in stderr or folder_state(scratch) != before:
                fail("outputs", f"-o {out} with standard output on {name} ({mode}): exit {result.returncode}, {stderr.strip()}")
        for name in ("CUSTOMER.X02", "CUSTOMER.VAL"):
            os.remove(at(name))
        # Named like the table but not one of its files: an ordinary output.
        status, stderr = run_export(args.export, table, at("CUSTOMER.csv"), None)
        if status != 0:
            fail("outputs", f"-o CUSTOMER.csv: exit {status}, {stderr.strip()}")

        # "-" is standard output for the text formats; SQLite needs a file.
        for extra in (["--format", "csv"], []):
            result = subprocess.run([args.export, table, "-o", "-"] + extra, capture_output=True)
            if result.returncode != 0 or result.stdout != reference or os.path.exists(at("-")):
                fail("outputs", f"-o - {' '.join(extra)}: exit {result.returncode}, {len(result.stdout)} bytes")
        for out in ("-", at("pipe.sqlite")):
            if out != "-":
                os.mkfifo(out)
            result = subprocess.run([args.export, table, "-o", out, "--format", "sqlite"], capture_output=True)
            if result.returncode != 64 or b"SQLite schreibt nur in eine gew" not in result.stderr or result.stdout:
                fail("outputs", f"-o {os.path.basename(out)} --format sqlite: exit {result.returncode}, {result.stderr!r}")

        # A FIFO is written into, and stays a FIFO.
        fifo = at("pipe.csv")
        os.mkfifo(fifo)
        received = []
        # A daemon, so that an export that never opens the FIFO cannot keep the test waiting.
        reader = threading.Thread(target=lambda: received.append(open(fifo, "rb").read()), daemon=True)
        reader.start()
        status, stderr = run_export(args.export, table, fifo, None)
        reader.join(10)
        if status != 0 or received != [reference] or not stat.S_ISFIFO(os.lstat(fifo).st_mode):
            fail("outputs", f"-o FIFO: exit {status}, {stderr.strip()}")

        # A symlink stays, and its target takes the export, with the target's mode; so does a
        # plain file.
        os.mkdir(at("elsewhere"))
        for name in ("link.csv", "plain.csv"):
            target = at("elsewhere", "real.csv") if name == "link.csv" else at(name)
            with open(target, "w") as f:
                f.write("earlier export\n")
            os.chmod(target, 0o600 if name == "link.csv" else 0o640)
            mode = stat.S_IMODE(os.stat(target).st_mode)
            if name == "link.csv":
                os.symlink(os.path.join("elsewhere", "real.csv"), at(name))
            status, stderr = run_export(args.export, table, at(name), None)
            with open(target, "rb") as f:
                content = f.read()
            if (status != 0 or content != reference or stat.S_IMODE(os.stat(target).st_mode) != mode
                    or (name == "link.csv") != os.path.islink(at(name)) or leftovers(scratch)):
                fail("outputs", f"-o {name}: exit {status}, mode {oct(os.stat(target).st_mode)}, {stderr.strip()}")

        # A file nobody may write is kept, as `sort -o` and the shell keep it, whoever runs the
        # export (root too: the mode decides); also when a symlink leads to it. --force replaces
        # it, keeping its mode.
        os.symlink("kept.csv", at("to-kept.csv"))
        for name, mode in (("kept.csv", 0o444), ("kept.csv", 0o400), ("to-kept.csv", 0o444)):
            with open(at("kept.csv"), "w") as f:
                f.write("earlier export\n")
            os.chmod(at("kept.csv"), mode)
            before = folder_state(scratch)
            status, stderr = run_export(args.export, table, at(name), None)
            if status != 2 or f"orvane-export: {at(name)}: Die Datei ist schreibgeschützt" not in stderr or folder_state(scratch) != before:
                fail("outputs", f"-o {name} (mode {oct(mode)}): exit {status}, {stderr.strip()}")
            status, stderr = run_export(args.export, table, at(name), None, "--force")
            with open(at("kept.csv"), "rb") as f:
                content = f.read()
            if status != 0 or content != reference or stat.S_IMODE(os.stat(at("kept.csv")).st_mode) != mode or leftovers(scratch):
                fail("outputs", f"-o {name} --force (mode {oct(mode)}): exit {status}, {stderr.strip()}")

        # Errors name OUT as given, never the temporary file. The full disk is a node of our
        # own, so that an export mistaking it for a file could not harm the system's entry.
        os.mknod(at("full"), stat.S_IFCHR | 0o666, os.makedev(1, 7))
        for out in (at("fehlt", "x.csv"), at("full")):
            status, stderr = run_export(args.export, table, out, None, "--format", "csv")
            if status != 2 or f"orvane-export: {out}: " not in stderr or ".part" in stderr or leftovers(scratch):
                fail("outputs", f"-o {out}: exit {status}, {stderr.strip()}")
    return 0


def size_of(path):
    """A file's size, or the sum of a folder's files."""
    try:
        return sum(e.stat().st_size for e in os.scandir(path)) if os.path.isdir(path) else os.path.getsize(path)
    except FileNotFoundError:  # renamed or removed meanwhile
        return 0


def check_kill(args):
    """An export killed midway leaves OUT and OUT.blobs/ as they were: never half-written, never
    one new and the other old. One ended by SIGTERM also takes its temporary file and its temporary
    BLOB folder with it, and ends as the signal ends a program."""
    with tempfile.TemporaryDirectory() as scratch:
        table = os.path.join(scratch, "GROSS.DB")
        subprocess.run([args.gen, "bench-records", table, "400000"], check=True, capture_output=True)
        # Fewer records than an export once went between two looks at its signal, so that the
        # signal comes while it writes the last stretch of them.
        blobs = os.path.join(scratch, "BLOBS.DB")
        subprocess.run([args.gen, "bench-blobs", blobs, "1000"], check=True, capture_output=True)
        for suffix, sig, source, options in ((".csv", signal.SIGKILL, table, []), (".sqlite", signal.SIGKILL, table, []),
                                             (".sql", signal.SIGKILL, table, []), (".csv", signal.SIGTERM, table, []),
                                             (".sqlite", signal.SIGTERM, table, []),
                                             (".jsonl", signal.SIGTERM, blobs, ["--blobs", "files"])):
            out = os.path.join(scratch, "out" + suffix)
            with open(out, "w") as f:
                f.write("earlier export\n")
            if "--blobs" in options:
                os.mkdir(out + ".blobs")
                with open(os.path.join(out + ".blobs", "0_Daten.bin"), "w") as f:
                    f.write("earlier BLOB\n")
                earlier_blobs = folder_state(out + ".blobs")
            child = subprocess.Popen([args.export, source, "-o", out] + options, stderr=subprocess.DEVNULL)
            # Killed once a good part of the output is written, wherever the export writes it.
            def written():
                names = [n for n in os.listdir(scratch) if n.startswith(".out" + suffix) or n == "out" + suffix]
                return names, sum(size_of(os.path.join(scratch, n)) for n in names)
            deadline = time.time() + 60
            while time.time() < deadline and child.poll() is None and written()[1] < 100000:
                time.sleep(0.005)
            if child.poll() is not None:
                fail("kill", f"{suffix}: the export ended before it could be killed")
                continue
            child.send_signal(sig)
            child.wait()
            with open(out) as f:
                if f.read() != "earlier export\n":
                    fail("kill", f"{suffix}: OUT changed although the export was killed")
            if "--blobs" in options:
                if folder_state(out + ".blobs") != earlier_blobs:
                    fail("kill", f"{suffix}: OUT.blobs/ changed although the export was killed")
            if sig != signal.SIGKILL and (child.returncode != -sig or written()[0] != ["out" + suffix]):
                fail("kill", f"{suffix} {sig.name}: exit {child.returncode}, left {written()[0]}")
            for name in written()[0]:
                if name.startswith("."):
                    path = os.path.join(scratch, name)
                    shutil.rmtree(path) if os.path.isdir(path) else os.remove(path)
            status, _ = run_export(args.export, source, out, None, *options)
            if status != 0 or os.path.getsize(out) < (10000 if options else 1000000) or [n for n in os.listdir(scratch) if n.startswith(".out")]:
                fail("kill", f"{suffix}: the export afterwards ended with {status} or left temporary files")
            if "--blobs" in options:
                with open(os.path.join(out + ".blobs", "0_Daten.bin"), "rb") as f:
                    if len(f.read()) != 1 << 20 or len(os.listdir(out + ".blobs")) != 1000:
                        fail("kill", f"{suffix}: the export afterwards left OUT.blobs/ as it was")
    return 0


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--export", required=True)
    parser.add_argument("--dump", required=True)
    parser.add_argument("--gen")
    parser.add_argument("--passwords")
    parser.add_argument("--require", action="store_true")
    parser.add_argument("--damaged")
    parser.add_argument("--code-page")
    parser.add_argument("--outputs")
    parser.add_argument("--cut")
    parser.add_argument("--kill", action="store_true")
    parser.add_argument("folders", nargs="*")
    args = parser.parse_args()
    if args.damaged:
        status = check_damaged(args)
    elif args.code_page:
        status = check_code_page(args)
    elif args.outputs:
        status = check_outputs(args)
    elif args.cut:
        status = check_cut(args)
    elif args.kill:
        status = check_kill(args)
    else:
        status = check_folders(args)
    for failure in failures:
        print("FAIL", failure, file=sys.stderr)
    return 1 if failures else status


if __name__ == "__main__":
    sys.exit(main())
