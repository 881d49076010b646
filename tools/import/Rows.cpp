/*
 * Turns a CSV file, a file of JSON lines or one SQLite table into the same stream of rows, each a
 * list of column numbers paired with JSON values. openRows() picks the reader, whose constructor
 * opens the input; the CSV and SQLite readers learn their columns there, the JSON reader adds them
 * as rows bring them. The caller calls next() until it returns false and may then rewind() to read
 * the rows again under unchanged column numbers. A CSV or JSON row refused here has already been
 * taken from the input, so a later next() goes on behind it.
 */
#include "tools/import/Rows.h"

#include "engine/format/ValueText.h"
#include "tools/edit/EditScript.h"

#include <sqlite3.h>

#include <algorithm>
#include <array>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iostream>
#include <span>
#include <stdexcept>
#include <string_view>
#include <unistd.h>
#include <unordered_map>

namespace orvane::import {

namespace fs = std::filesystem;
using edit::ScriptError;

namespace {

[[noreturn]] void refuse(const std::string& reason, const std::string& column = {})
{
    throw ScriptError(column, reason, ScriptError::Cause::Refused);
}

// The offset of the first byte that does not belong to well-formed UTF-8 (no overlong forms, no
// surrogates, nothing past U+10FFFF), or npos.
std::size_t badUtf8(std::string_view text)
{
    // The bytes are read as unsigned: a plain char may be negative and would then pass for ASCII
    // in the comparison with 0x80.
    const auto* s = reinterpret_cast<const unsigned char*>(text.data());
    const std::size_t n = text.size();
    std::size_t i = 0;
    while (i < n) {
        const unsigned char c = s[i];
        if (c < 0x80) {
            ++i;
            continue;
        }
        std::size_t length = 0;
        // Only the second byte has a range that depends on the first: E0 and F0 raise the lower
        // bound against overlong forms, ED lowers the upper one against surrogates, F4 lowers it
        // to stay within U+10FFFF. A first byte of 80 to C1 or above F4 fits no branch and is
        // itself the bad one.
        unsigned char low = 0x80, high = 0xBF; // the second byte's range
        if (c >= 0xC2 && c <= 0xDF)
            length = 2;
        else if (c >= 0xE0 && c <= 0xEF)
            length = 3, low = c == 0xE0 ? 0xA0 : 0x80, high = c == 0xED ? 0x9F : 0xBF;
        else if (c >= 0xF0 && c <= 0xF4)
            length = 4, low = c == 0xF0 ? 0x90 : 0x80, high = c == 0xF4 ? 0x8F : 0xBF;
        else
            return i;
        // The length is tested first, so that s[i + 1] is read only inside the text. For the bytes
        // 61 62 C3, i is 2 and length 2; 4 > 3 returns 2, the start of the cut sequence.
        if (i + length > n || s[i + 1] < low || s[i + 1] > high)
            return i;
        for (std::size_t k = 2; k < length; ++k)
            if ((s[i + k] & 0xC0) != 0x80)
                return i;
        i += length;
    }
    return std::string_view::npos;
}

void requireUtf8(std::string_view text, const std::string& column)
{
    // The message counts from 1, so an offset of 2 is reported as Byte 3.
    if (const std::size_t at = badUtf8(text); at != std::string_view::npos)
        refuse("Kein gültiges UTF-8 (Byte " + std::to_string(at + 1) + " des Werts); die Eingabe muß UTF-8 sein.", column);
}

// A text file, "-" copied first into a temporary file whose name goes once it is open, so that
// it can be read again and its size is known.
std::ifstream openText(const std::string& file, std::int64_t& size)
{
    std::string name = file;
    bool spooled = false;
    if (file == "-") {
        std::error_code ec;
        fs::path folder = fs::temp_directory_path(ec);
        if (ec)
            folder = "/tmp";
        name = (folder / "orvane-import-XXXXXX").string();
        // mkstemp() creates the file and writes the name it chose over the X's, so from here on
        // `name` is the path to open and to unlink.
        const int fd = ::mkstemp(name.data());
        if (fd < 0)
            throw std::runtime_error("Die Standardeingabe kann nicht in " + folder.string() + " zwischengespeichert werden.");
        std::array<char, 1 << 16> buffer;
        bool written = true;
        std::cin.rdbuf()->pubsetbuf(nullptr, 0);
        // The last, short block makes read() fail but still counts in gcount(). Of 70000 bytes,
        // the first pass takes 65536, the second fails with 4464 and is written too, and the third
        // gets 0 and ends the loop.
        while (std::cin.read(buffer.data(), buffer.size()) || std::cin.gcount() > 0) {
            const auto got = static_cast<std::size_t>(std::cin.gcount());
            // Once a write fails or falls short, `written` stays false and the rest of the input
            // is only drained.
            written = written && ::write(fd, buffer.data(), got) == static_cast<ssize_t>(got);
        }
        ::close(fd);
        if (!written || std::cin.bad()) {
            ::unlink(name.c_str());
            throw std::runtime_error("Die Standardeingabe kann nicht in " + folder.string() + " zwischengespeichert werden.");
        }
        spooled = true;
    }
    std::error_code ec;
    // On POSIX systems a directory can be opened for reading and fails only when read, so it is
    // told apart beforehand.
    if (!spooled && fs::is_directory(name, ec))
        throw std::runtime_error(file + ": ist ein Ordner.");
    std::ifstream in(name, std::ios::binary);
    // An unlinked file keeps its data while it is open, so `in` still reads it and the space is
    // freed when the stream closes. Unlinking before the check below also removes the name when
    // the open failed.
    if (spooled)
        ::unlink(name.c_str());
    if (!in)
        throw std::runtime_error(file + ": kann nicht gelesen werden.");
    in.seekg(0, std::ios::end);
    // tellg() gives -1 on failure, which must not become a negative total.
    size = std::max<std::int64_t>(0, static_cast<std::int64_t>(in.tellg()));
    in.seekg(0);
    return in;
}

// RFC 4180: fields separated by commas, records by CR LF (or LF), a field in double quotes may
// hold commas, line breaks and doubled quotes. The first record names the columns. Empty lines
// between records are no records.
class CsvRows final : public RowSource {
public:
    CsvRows(const std::string& file) : name_(file), in_(openText(file, size_))
    {
        std::vector<std::string> header;
        if (!record(header))
            throw std::runtime_error(file + ": keine Kopfzeile mit den Spaltennamen.");
        for (std::string& name : header) {
            requireUtf8(name, name);
            if (name.empty())
                throw ScriptError({}, "Eine Spalte der Kopfzeile hat keinen Namen.");
            if (std::find(columns_.begin(), columns_.end(), name) != columns_.end())
                throw ScriptError(name, "Die Spalte steht zweimal in der Kopfzeile.");
            columns_.push_back(std::move(name));
        }
        // consumed_ counts every byte taken, a byte order mark included, so just behind the header
        // it is the file offset rewind() seeks to.
        firstRow_ = consumed_;
        firstRowLine_ = physical_;
    }

    bool textOnly() const override { return true; }
    std::int64_t done() const override { return consumed_; }
    std::int64_t total() const override { return size_; }
    const char* progressUnit() const override { return "Bytes"; }

    void rewind() override
    {
        // Reading to the end leaves the stream in a failed state in which seekg() does nothing, so
        // the state is cleared first. The bytes read ahead belong to the old position and are
        // dropped with begin_ and end_.
        in_.clear();
        in_.seekg(firstRow_);
        begin_ = end_ = 0;
        consumed_ = firstRow_;
        physical_ = firstRowLine_;
    }

    bool next(Row& row) override
    {
        if (!record(fields_))
            return false;
        // The record has been taken whole by now, so the reader stands at the next one even when
        // this one is refused.
        if (fields_.size() != columns_.size())
            refuse(std::to_string(fields_.size()) + (fields_.size() == 1 ? " Feld" : " Felder") + " statt "
                   + std::to_string(columns_.size()) + " wie in der Kopfzeile.");
        row.cells.clear();
        for (std::size_t i = 0; i < fields_.size(); ++i) {
            requireUtf8(fields_[i], columns_[i]);
            // An empty field becomes null, whether it was written as nothing or as "". The strings
            // may be moved out because record() clears fields_ before it fills it again.
            row.cells.emplace_back(i, fields_[i].empty() ? json() : json(std::move(fields_[i])));
        }
        return true;
    }

private:
    static constexpr int End = -1;

    // Returns the next byte without taking it, refilling the buffer when it is used up. The byte
    // goes through unsigned char so that FF cannot be mistaken for End. At the end of the file it
    // can be called again and gives End each time.
    int peek()
    {
        if (begin_ == end_) {
            in_.read(buffer_.data(), static_cast<std::streamsize>(buffer_.size()));
            end_ = static_cast<std::size_t>(in_.gcount());
            begin_ = 0;
            if (in_.bad())
                throw std::runtime_error(name_ + ": kann nicht weiter gelesen werden.");
            if (end_ == 0)
                return End;
        }
        return static_cast<unsigned char>(buffer_[begin_]);
    }
    // Needs a byte in the buffer, so it is called only after peek() has returned something other
    // than End.
    void take()
    {
        if (buffer_[begin_] == '\n')
            ++physical_;
        ++begin_;
        ++consumed_;
    }
    // After a fault, the record's line is passed over to its end.
    void skipLine()
    {
        for (int c = peek(); c != End; c = peek()) {
            take();
            if (c == '\n')
                return;
        }
    }
    bool atLineEnd(int c) const { return c == End || c == '\r' || c == '\n'; }
    void takeLineEnd()
    {
        if (peek() == '\r')
            take();
        if (peek() == '\n')
            take();
    }

    // The next record's fields; false at the end of the file. line_ is the record's first line.
    bool record(std::vector<std::string>& fields)
    {
        // The mark is looked for only at the file's very first byte; after rewind() consumed_ is
        // already past the header.
        if (consumed_ == 0 && peek() == 0xEF) { // a byte order mark, as orvane-export --bom writes
            static constexpr std::string_view Bom = "\xEF\xBB\xBF";
            if (end_ - begin_ >= Bom.size() && std::string_view(buffer_.data() + begin_, Bom.size()) == Bom)
                for (std::size_t i = 0; i < Bom.size(); ++i)
                    take();
        }
        // In a file of one column this skips an empty line, while a line holding just "" is a row
        // with a null cell.
        while (peek() == '\r' || peek() == '\n')
            take();
        line_ = physical_ + 1;
        if (peek() == End)
            return false;
        fields.clear();
        for (;;) {
            // Each pass reads one field and a comma always starts another, so "a," gives two
            // fields: after the comma the new one meets the line end at once and stays empty.
            std::string& field = fields.emplace_back();
            if (peek() == '"') {
                take();
                for (;;) {
                    const int c = peek();
                    if (c == End)
                        refuse("Anführungszeichen nicht geschlossen: das Feld " + std::to_string(fields.size())
                               + " läuft bis zum Ende der Datei.");
                    take();
                    // The quote is taken before the byte behind it is looked at. In "a""b" the
                    // second quote is followed by a third, which is taken as well, and one quote
                    // is appended; the fourth is followed by no quote and ends the field.
                    if (c == '"') {
                        if (peek() != '"')
                            break;
                        take();
                    }
                    field += static_cast<char>(c);
                }
                if (!atLineEnd(peek()) && peek() != ',') {
                    // Skipping to the line's end keeps the remainder of a faulty record from being
                    // read as a record of its own.
                    skipLine();
                    refuse("Nach dem schließenden Anführungszeichen von Feld " + std::to_string(fields.size())
                           + " muß ein Komma oder das Zeilenende folgen.");
                }
            } else {
                // Whole runs of the buffer at a time: an unquoted field holds no line break.
                while (peek() != End) {
                    const char* const from = buffer_.data() + begin_;
                    const char* const to = buffer_.data() + end_;
                    const char* const stop = std::find_if(from, to, [](char c) { return c == ',' || c == '\r' || c == '\n' || c == '"'; });
                    field.append(from, stop);
                    // The run bypasses take(), which is possible because it holds no '\n' for
                    // physical_ to count. If it reaches the buffer's end, the loop goes on, peek()
                    // refills, and the field is appended to from the new block.
                    begin_ += static_cast<std::size_t>(stop - from);
                    consumed_ += stop - from;
                    if (stop != to)
                        break;
                }
                if (peek() == '"') {
                    skipLine();
                    refuse("Anführungszeichen mitten in Feld " + std::to_string(fields.size())
                           + "; ein Feld mit Anführungszeichen steht ganz in Anführungszeichen.");
                }
            }
            if (peek() == ',') {
                take();
                continue;
            }
            takeLineEnd();
            return true;
        }
    }

    std::string name_;
    // Must stay declared before in_: members are initialised in this order, and openText() stores
    // the size while in_ is being built. Declared later, it would be set back to 0.
    std::int64_t size_ = 0; // of the file
    std::ifstream in_;
    // This megabyte lies inside the object, so a CsvRows belongs on the heap, where openRows()
    // puts it.
    std::array<char, 1 << 20> buffer_; // bytes read ahead: [begin_, end_)
    std::size_t begin_ = 0, end_ = 0;
    std::int64_t consumed_ = 0;  // bytes taken from the file
    std::int64_t physical_ = 0;  // line breaks taken
    std::int64_t firstRow_ = 0, firstRowLine_ = 0; // where the rows after the header begin
    std::vector<std::string> fields_;
};

class JsonLinesRows final : public RowSource {
public:
    explicit JsonLinesRows(const std::string& file) : in_(openText(file, size_)) {}

    bool textOnly() const override { return false; }
    std::int64_t done() const override { return consumed_; }
    std::int64_t total() const override { return size_; }
    const char* progressUnit() const override { return "Bytes"; }
    void rewind() override
    {
        // columns_ and index_ are kept, so a column has the same number on the second reading as
        // on the first.
        in_.clear();
        in_.seekg(0);
        consumed_ = 0;
        line_ = 0;
    }

    bool next(Row& row) override
    {
        do {
            // Blank lines are counted before they are skipped, so line_ stays the line number in
            // the file.
            ++line_;
            if (!edit::readLine(in_, text_)) {
                if (in_.bad())
                    throw std::runtime_error("Die Eingabe kann nicht weiter gelesen werden.");
                return false;
            }
            // Serves only to show progress; unlike the CSV reader's count it is never used as a
            // file position.
            consumed_ += static_cast<std::int64_t>(text_.size()) + 1;
        } while (text_.find_first_not_of(" \t") == std::string::npos);
        requireUtf8(text_, {});
        json object = edit::parseJsonLine(text_);
        if (!object.is_object())
            refuse("Jede Zeile muß ein JSON-Objekt sein.");
        row.cells.clear();
        for (auto& [name, value] : object.items()) {
            // A name met for the first time gets the next free number. After {"a":1,"b":2}, the
            // line {"a":4,"c":3} gives the cells (0, 4) and (2, 3): c becomes column 2, and b has
            // no cell in this row, not a null one.
            auto [at, fresh] = index_.emplace(name, columns_.size());
            if (fresh)
                columns_.push_back(name);
            row.cells.emplace_back(at->second, std::move(value));
        }
        return true;
    }

private:
    // Declared before in_ for the same reason as in CsvRows: openText() fills it during in_'s
    // initialisation.
    std::int64_t size_ = 0;
    std::ifstream in_;
    std::string text_;          // the line last read
    std::int64_t consumed_ = 0; // bytes of the lines read, with their ends
    std::unordered_map<std::string, std::size_t> index_; // column name -> its number in columns_
};

// One table of an SQLite file, read in its rowid order. Integers and reals come as JSON
// numbers, text as strings, BLOBs as {"base64": …} (the form orvane-edit takes bytes in).
class SqliteRows final : public RowSource {
public:
    SqliteRows(const std::string& file, std::string table) : name_(file)
    {
        try {
            open(file, std::move(table));
        } catch (...) {
            release(); // a constructor that throws runs no destructor
            throw;
        }
    }
    ~SqliteRows() override { release(); }

    bool textOnly() const override { return false; }
    std::int64_t done() const override { return line_; }
    std::int64_t total() const override { return rows_; }
    const char* progressUnit() const override { return "Zeilen"; }
    void rewind() override
    {
        sqlite3_reset(select_);
        line_ = 0;
    }

    bool next(Row& row) override
    {
        // Callers stop at the first false, as SQLite starts a finished statement over when it is
        // stepped again.
        const int step = sqlite3_step(select_);
        if (step == SQLITE_DONE)
            return false;
        if (step != SQLITE_ROW)
            fail();
        ++line_;
        row.cells.clear();
        for (int i = 0; i < static_cast<int>(columns_.size()); ++i) {
            json value;
            // SQLite types each value, not the column, so one column may give a number in one row
            // and text in the next. NULL reaches the default branch and leaves `value` null.
            switch (sqlite3_column_type(select_, i)) {
            case SQLITE_INTEGER: value = static_cast<std::int64_t>(sqlite3_column_int64(select_, i)); break;
            case SQLITE_FLOAT: value = sqlite3_column_double(select_, i); break;
            case SQLITE_TEXT: {
                // The text is fetched before its length: sqlite3_column_text() may convert the
                // value to UTF-8, and sqlite3_column_bytes() then gives the converted size.
                // Passing the length also keeps zero bytes within the text.
                const auto* text = reinterpret_cast<const char*>(sqlite3_column_text(select_, i));
                std::string utf8(text, static_cast<std::size_t>(sqlite3_column_bytes(select_, i)));
                requireUtf8(utf8, columns_[static_cast<std::size_t>(i)]);
                value = std::move(utf8);
                break;
            }
            case SQLITE_BLOB: {
                // For a BLOB of length 0 SQLite returns a null pointer, which makes an empty span;
                // the cell is still an object and so differs from NULL.
                const auto* bytes = static_cast<const std::uint8_t*>(sqlite3_column_blob(select_, i));
                std::string base64;
                engine::appendBase64(base64, std::span(bytes, static_cast<std::size_t>(sqlite3_column_bytes(select_, i))));
                value = json{{"base64", std::move(base64)}};
                break;
            }
            default: break;
            }
            row.cells.emplace_back(static_cast<std::size_t>(i), std::move(value));
        }
        return true;
    }

private:
    void open(const std::string& file, std::string table)
    {
        std::error_code ec;
        if (!fs::is_regular_file(file, ec))
            throw std::runtime_error(file + ": " + (fs::exists(file, ec) ? "SQLite liest nur aus einer gewöhnlichen Datei." : "Datei nicht gefunden."));
        if (sqlite3_open_v2(file.c_str(), &db_, SQLITE_OPEN_READONLY, nullptr) != SQLITE_OK)
            fail();
        if (table.empty()) {
            // Without a table name the file must hold exactly one table; none or several are
            // refused with their number.
            const std::vector<std::string> tables = names();
            if (tables.size() != 1)
                throw std::runtime_error(file + ": " + std::to_string(tables.size())
                                         + " Tabellen in der Datei; --table NAME wählt eine.");
            table = tables.front();
        }
        // A table name cannot be bound as a parameter, so it is put into the statement as a quoted
        // identifier with its quotes doubled: a"b becomes "a""b".
        std::string quoted = "\"";
        for (const char c : table)
            quoted += c == '"' ? std::string("\"\"") : std::string(1, c);
        quoted += '"';
        sqlite3_stmt* count = nullptr;
        if (sqlite3_prepare_v2(db_, ("SELECT count(*) FROM " + quoted).c_str(), -1, &count, nullptr) != SQLITE_OK) {
            // SQLite's own reason is included because opening does not yet read the file: one that
            // is no database at all can first show itself here. The text is copied, as the handle
            // is closed while the exception leaves the constructor.
            const std::string why = sqlite3_errmsg(db_);
            throw std::runtime_error(file + ": keine Tabelle \"" + table + "\" (" + why + ").");
        }
        // The count only feeds total(); next() ends by the statement itself, not by this number.
        if (sqlite3_step(count) == SQLITE_ROW)
            rows_ = sqlite3_column_int64(count, 0);
        sqlite3_finalize(count);
        if (sqlite3_prepare_v2(db_, ("SELECT * FROM " + quoted).c_str(), -1, &select_, nullptr) != SQLITE_OK)
            fail();
        for (int i = 0; i < sqlite3_column_count(select_); ++i)
            columns_.emplace_back(sqlite3_column_name(select_, i));
    }
    // Works at any stage of open(), since SQLite accepts null for both calls, and the handle is
    // closed even after a failed open, which can leave one behind. The statement goes before its
    // connection.
    void release()
    {
        sqlite3_finalize(select_);
        sqlite3_close_v2(db_);
        select_ = nullptr;
        db_ = nullptr;
    }
    // Views are not listed, so a file with one table and two views needs no table name.
    std::vector<std::string> names()
    {
        std::vector<std::string> tables;
        sqlite3_stmt* list = nullptr;
        if (sqlite3_prepare_v2(db_, "SELECT name FROM sqlite_master WHERE type = 'table' AND name NOT LIKE 'sqlite_%'", -1, &list, nullptr) != SQLITE_OK)
            fail();
        while (sqlite3_step(list) == SQLITE_ROW)
            tables.emplace_back(reinterpret_cast<const char*>(sqlite3_column_text(list, 0)));
        sqlite3_finalize(list);
        return tables;
    }
    [[noreturn]] void fail() const
    {
        // db_ is null when SQLite could not even create a handle; otherwise the handle carries the
        // message, also after a failed open.
        throw std::runtime_error(name_ + ": " + (db_ ? sqlite3_errmsg(db_) : "kann nicht geöffnet werden") + ".");
    }

    std::string name_;
    sqlite3* db_ = nullptr;
    sqlite3_stmt* select_ = nullptr; // the table's rows, stepped by next()
    std::int64_t rows_ = 0;
};

} // namespace

// `table` matters only for SQLite, where empty means the file's only table. Faults in opening, in
// a CSV header or in the choice of table are thrown from here; those in rows come from next().
std::unique_ptr<RowSource> openRows(const std::string& file, InputFormat format, const std::string& table)
{
    switch (format) {
    case InputFormat::Csv: return std::make_unique<CsvRows>(file);
    case InputFormat::JsonLines: return std::make_unique<JsonLinesRows>(file);
    case InputFormat::Sqlite: return std::make_unique<SqliteRows>(file, table);
    }
    // Reached only by a value outside the enumeration.
    return nullptr;
}

} // namespace orvane::import
