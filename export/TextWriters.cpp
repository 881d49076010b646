// The three text formats: CSV (RFC 4180), JSON Lines and SQL statements.

#include "engine/format/ValueText.h"
#include "export/Exporter.h"
#include "export/Writer.h"

#include <cerrno>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <span>
#include <utility>

namespace orvane::exporter {

namespace {

// Output collected in a buffer and written in large pieces; any failure throws ExportError.
class TextFile {
public:
    explicit TextFile(const Target& target)
        : name_(target.shownAs), file_(target.file.empty() ? stdout : std::fopen(target.file.c_str(), "wb"))
    {
        if (!file_)
            fail();
        buffer_.reserve(Capacity + Capacity / 4);
    }
    ~TextFile()
    {
        if (file_ && file_ != stdout)
            std::fclose(file_);
    }

    std::string& buffer() { return buffer_; }
    // Called after each record, so a record's text is never split across writes needlessly.
    void spill()
    {
        if (buffer_.size() >= Capacity)
            flush();
    }
    void close()
    {
        flush();
        std::FILE* file = std::exchange(file_, nullptr);
        if (file == stdout ? std::fflush(file) != 0 : std::fclose(file) != 0)
            fail();
    }

private:
    static constexpr std::size_t Capacity = 256 * 1024;

    void flush()
    {
        if (!buffer_.empty() && std::fwrite(buffer_.data(), 1, buffer_.size(), file_) != buffer_.size())
            fail();
        buffer_.clear();
    }
    [[noreturn]] void fail() const
    {
        throw ExportError(name_ + ": " + std::strerror(errno));
    }

    std::string name_;
    std::FILE* file_;
    std::string buffer_;
};

void appendNumber(std::string& out, std::int64_t value)
{
    char text[24];
    const auto result = std::to_chars(text, text + sizeof text, value);
    out.append(text, result.ptr);
}

// Reals are checked to be finite when their cell is made. -0 keeps a point, so that readers
// taking "-0" for the integer 0 still get the negative zero.
void appendReal(std::string& out, double value)
{
    out += value == 0 && std::signbit(value) ? "-0.0" : *engine::shortestNumber(value);
}

std::span<const std::uint8_t> bytesOf(const std::string& text)
{
    return {reinterpret_cast<const std::uint8_t*>(text.data()), text.size()};
}

class CsvWriter final : public Writer {
public:
    CsvWriter(const Target& target, bool byteOrderMark) : file_(target)
    {
        if (byteOrderMark)
            file_.buffer() += "\xEF\xBB\xBF";
    }

    void begin(const std::string&, const std::vector<Column>& columns) override
    {
        std::string& out = file_.buffer();
        for (std::size_t i = 0; i < columns.size(); ++i) {
            if (i > 0)
                out += ',';
            appendField(out, columns[i].name);
        }
        out += "\r\n";
    }

    void row(const std::vector<Cell>& cells) override
    {
        std::string& out = file_.buffer();
        const std::size_t start = out.size();
        for (std::size_t i = 0; i < cells.size(); ++i) {
            if (i > 0)
                out += ',';
            const Cell& cell = cells[i];
            switch (cell.kind) {
            case Cell::Kind::Null: break;
            case Cell::Kind::Integer: appendNumber(out, cell.integer); break;
            case Cell::Kind::Real: appendReal(out, cell.real); break;
            case Cell::Kind::Logical: out += cell.integer ? "true" : "false"; break;
            case Cell::Kind::Decimal: out += cell.text; break;
            case Cell::Kind::Text: appendField(out, cell.text); break;
            case Cell::Kind::Binary: engine::appendBase64(out, bytesOf(cell.text)); break;
            }
        }
        // A record of one blank field would be an empty line, which readers skip as no record.
        if (cells.size() == 1 && out.size() == start)
            out += "\"\"";
        out += "\r\n";
        file_.spill();
    }

    void finish() override { file_.close(); }

private:
    static void appendField(std::string& out, const std::string& text)
    {
        if (text.find_first_of(",\"\r\n") == std::string::npos) {
            out += text;
            return;
        }
        appendQuoted(out, text, '"');
    }

    TextFile file_;
};

class JsonLinesWriter final : public Writer {
public:
    explicit JsonLinesWriter(const Target& target) : file_(target) {}

    void begin(const std::string&, const std::vector<Column>& columns) override
    {
        keys_.clear();
        for (std::size_t i = 0; i < columns.size(); ++i) {
            std::string key = i == 0 ? "{" : ",";
            appendString(key, columns[i].name);
            key += ':';
            keys_.push_back(std::move(key));
        }
    }

    void row(const std::vector<Cell>& cells) override
    {
        std::string& out = file_.buffer();
        for (std::size_t i = 0; i < cells.size(); ++i) {
            out += keys_[i];
            const Cell& cell = cells[i];
            switch (cell.kind) {
            case Cell::Kind::Null: out += "null"; break;
            case Cell::Kind::Integer: appendNumber(out, cell.integer); break;
            case Cell::Kind::Real: appendReal(out, cell.real); break;
            case Cell::Kind::Logical: out += cell.integer ? "true" : "false"; break;
            // A string, as JSON readers would take a number for a double and lose digits.
            case Cell::Kind::Decimal:
            case Cell::Kind::Text: appendString(out, cell.text); break;
            case Cell::Kind::Binary:
                out += '"';
                engine::appendBase64(out, bytesOf(cell.text));
                out += '"';
                break;
            }
        }
        out += cells.empty() ? "{}\n" : "}\n";
        file_.spill();
    }

    void finish() override { file_.close(); }

private:
    static void appendString(std::string& out, const std::string& text)
    {
        out += '"';
        for (const char c : text) {
            const auto byte = static_cast<std::uint8_t>(c);
            if (c == '"' || c == '\\') {
                out += '\\';
                out += c;
            } else if (byte < 0x20) {
                out += "\\u00";
                engine::appendHex(out, {&byte, 1});
            } else {
                out += c;
            }
        }
        out += '"';
    }

    TextFile file_;
    std::vector<std::string> keys_;
};

// Statements both SQLite and PostgreSQL take (but for BLOBs, and text SQLite's shell would
// change), in one transaction so that loading is fast and whole. Every literal is of its
// column's declared type: numbers bare, decimals in their exact digits, text quoted, BLOBs X'…'.
class SqlWriter final : public Writer {
public:
    explicit SqlWriter(const Target& target) : file_(target) {}

    void begin(const std::string& tableName, const std::vector<Column>& columns) override
    {
        file_.buffer() += "BEGIN;\n" + sqlCreateTable(tableName, columns) + ";\n";
        insert_ = sqlInsertInto(tableName);
    }

    void row(const std::vector<Cell>& cells) override
    {
        std::string& out = file_.buffer();
        out += insert_;
        for (std::size_t i = 0; i < cells.size(); ++i) {
            if (i > 0)
                out += ',';
            const Cell& cell = cells[i];
            switch (cell.kind) {
            case Cell::Kind::Null: out += "NULL"; break;
            case Cell::Kind::Integer:
            case Cell::Kind::Logical: appendNumber(out, cell.integer); break;
            case Cell::Kind::Real: appendReal(out, cell.real); break;
            case Cell::Kind::Decimal: out += cell.text; break;
            case Cell::Kind::Text:
                // SQLite's shell ends a statement at a NUL and reads CR LF as LF, so such text
                // goes as its UTF-8 bytes (which PostgreSQL cannot take; its text holds no NUL).
                if (cell.text.find('\0') != std::string::npos || cell.text.find("\r\n") != std::string::npos) {
                    out += "CAST(";
                    appendHex(out, cell.text);
                    out += " AS TEXT)";
                    break;
                }
                appendQuoted(out, cell.text, '\'');
                break;
            case Cell::Kind::Binary: appendHex(out, cell.text); break;
            }
        }
        out += ");\n";
        file_.spill();
    }

    void finish() override
    {
        file_.buffer() += "COMMIT;\n";
        file_.close();
    }

private:
    static void appendHex(std::string& out, const std::string& bytes)
    {
        out += "X'";
        engine::appendHex(out, bytesOf(bytes));
        out += '\'';
    }

    TextFile file_;
    std::string insert_;
};

} // namespace

void appendQuoted(std::string& out, std::string_view text, char quote)
{
    out += quote;
    for (const char c : text) {
        if (c == quote)
            out += quote;
        out += c;
    }
    out += quote;
}

std::unique_ptr<Writer> csvWriter(const Target& target, bool byteOrderMark)
{
    return std::make_unique<CsvWriter>(target, byteOrderMark);
}

std::unique_ptr<Writer> jsonLinesWriter(const Target& target)
{
    return std::make_unique<JsonLinesWriter>(target);
}

std::unique_ptr<Writer> sqlWriter(const Target& target)
{
    return std::make_unique<SqlWriter>(target);
}

} // namespace orvane::exporter
