#include "tools/edit/ScriptRun.h"

#include "engine/EngineError.h"
#include "tools/common/PasswordSource.h"

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <unistd.h>
#include <vector>

namespace orvane::edit {
namespace {

bool blank(std::string_view line) { return line.find_first_not_of(" \t") == std::string_view::npos; }

std::string plural(int n, const char* one, const char* many) { return std::to_string(n) + " " + (n == 1 ? one : many); }

// The lines of a script that are not blank, one at a time, numbered as the script's lines
// from 1.
class ScriptLines {
public:
    explicit ScriptLines(std::istream& in) : in_(in) {}

    // The next line that is not blank; false at the end. Throws ScriptError for a line too
    // long (number() is then its number), std::runtime_error when the script cannot be read on.
    bool next(std::string& line)
    {
        for (;;) {
            ++number_;
            const bool got = readLine(in_, line);
            if (in_.bad())
                throw std::runtime_error("Das Skript kann nicht weiter gelesen werden.");
            if (!got)
                return false;
            if (!blank(line))
                return true;
        }
    }
    std::int64_t number() const { return number_; }

private:
    std::istream& in_;
    std::int64_t number_ = 0; // of the line last read
};

// A copy of a script that cannot be read twice (standard input, a pipe), line by line with its
// numbering, in a temporary file whose name is removed as soon as it is open: nobody else sees
// it, and it goes when the program ends, however it ends.
class Spool {
public:
    Spool()
    {
        std::error_code ec;
        folder_ = std::filesystem::temp_directory_path(ec);
        if (ec)
            folder_ = "/tmp";
        std::string name = (folder_ / "orvane-edit-XXXXXX").string();
        const int fd = ::mkstemp(name.data());
        if (fd < 0)
            fail();
        out_.open(name, std::ios::binary);
        copy_.open(name, std::ios::binary);
        ::unlink(name.c_str());
        ::close(fd);
        if (!out_ || !copy_)
            fail();
    }

    // Line `number`, after the blank ones since the last.
    void add(std::int64_t number, const std::string& line)
    {
        for (; written_ + 1 < number; ++written_)
            out_.put('\n');
        out_ << line << '\n';
        written_ = number;
        if (!out_)
            fail();
    }
    // The copy, to be read from its start, once everything was added.
    std::istream& copy()
    {
        if (!out_.flush())
            fail();
        return copy_;
    }

private:
    [[noreturn]] void fail() const
    {
        throw std::runtime_error("Das Skript kann nicht in " + folder_.string() + " zwischengespeichert werden (für --keep-going).");
    }

    std::filesystem::path folder_;
    std::ofstream out_;
    std::ifstream copy_;
    std::int64_t written_ = 0; // lines written so far
};

} // namespace

std::optional<EditableTable> openForEditing(std::string_view program, const std::string& name,
                                            const std::optional<std::filesystem::path>& passwordFile, bool codePageChosen)
{
    EditableTable opened;
    try {
        const tools::PasswordSource passwords(passwordFile, tools::PasswordSource::Terminal::Never);
        opened.table = engine::Table::open(name, [&] { return passwords.password(name); }, /*forEditing*/ true);
        if (const std::string& reason = opened.table->readOnlyReason(); !reason.empty()) {
            std::fprintf(stderr, "%s: %s\n", opened.table->path().string().c_str(), reason.c_str());
            return std::nullopt;
        }
        if (!codePageChosen)
            opened.ownCodePage = std::make_unique<engine::CodePage>(opened.table->codePage());
    } catch (const engine::EngineError& e) {
        tools::report(program, e.what());
        return std::nullopt;
    } catch (const std::invalid_argument& e) {
        std::fprintf(stderr, "%s: %s\n", opened.table->path().string().c_str(), e.what());
        return std::nullopt;
    }
    return opened;
}

void report(std::optional<std::int64_t> line, const ScriptError& e)
{
    const std::string where = (line ? "line " + std::to_string(*line) + ": " : "") + (e.field().empty() ? "" : "field " + e.field() + ": ");
    std::fprintf(stderr, "%s%s\n", where.c_str(), e.what());
}

std::string summary(int inserted, int updated, int deleted, std::int64_t records, bool dryRun)
{
    const int changes = inserted + updated + deleted;
    const std::string detail = "(" + std::to_string(inserted) + " eingefügt, " + std::to_string(updated) + " geändert, "
                               + std::to_string(deleted) + " gelöscht)";
    const std::string count = records == 1 ? "1 Datensatz" : std::to_string(records) + " Datensätze";
    if (dryRun)
        return "Probelauf: " + plural(changes, "Änderung", "Änderungen") + " möglich " + detail + ", nichts geschrieben; danach wären es " + count;
    return plural(changes, "Änderung", "Änderungen") + " übernommen " + detail + "; " + count;
}

void tally(int taken, int refused, bool dryRun)
{
    std::fprintf(stderr, dryRun ? "Probelauf: %d Zeilen möglich, %d abgelehnt\n" : "%d Zeilen übernommen, %d abgelehnt\n", taken, refused);
}

int applyWhole(engine::Table& table, EditScript& script, std::istream& in, bool dryRun)
{
    class Parsed final : public OperationSource {
    public:
        Parsed(std::istream& in, const EditScript& script) : lines_(in), script_(script) {}
        bool next(Operation& operation) override
        {
            if (!lines_.next(line_))
                return false;
            operation = script_.parse(line_);
            return true;
        }
        std::int64_t line() const override { return lines_.number(); }

    private:
        ScriptLines lines_;
        const EditScript& script_;
        std::string line_; // the last read, kept for its buffer
    } operations(in, script);
    return applyWhole(table, script, operations, dryRun);
}

void applyAll(engine::Table& table, EditScript& script, OperationSource& operations, bool dryRun, std::optional<std::int64_t>& line)
{
    if (dryRun)
        table.beginDryRun();
    else
        table.begin();
    try {
        for (Operation operation; operations.next(operation);)
            script.apply(operation);
    } catch (const ScriptError&) {
        line = operations.line();
        throw;
    }
    // What the commit checks, a dry run checks too. Each line's operation checked what it
    // could; what is left concerns them all.
    line.reset();
    script.prepareCommit();
}

int applyWhole(engine::Table& table, EditScript& script, OperationSource& operations, bool dryRun)
{
    std::optional<std::int64_t> line;
    try {
        applyAll(table, script, operations, dryRun, line);
    } catch (const ScriptError& e) {
        if (table.inTransaction())
            table.rollback();
        report(line, e);
        return ExitRejected;
    } catch (const std::exception& e) {
        if (table.inTransaction())
            table.rollback();
        std::fprintf(stderr, "%s\n", e.what());
        return ExitNotWritten;
    }

    std::string done;
    try {
        done = summary(script.inserted(), script.updated(), script.deleted(), table.recordCount(), dryRun);
        if (dryRun)
            table.rollback();
        else
            table.commit();
    } catch (const engine::EngineError& e) {
        const bool written = e.kind() == engine::ErrorKind::NotDurable;
        if (written) {
            std::printf("%s\n", done.c_str());
            std::fflush(stdout); // before the reason, also where both streams meet
        }
        std::fprintf(stderr, "%s\n", e.what());
        return written ? ExitNotDurable : ExitNotWritten;
    }
    std::printf("%s\n", done.c_str());
    return ExitApplied;
}

int applyEachLine(engine::Table& table, EditScript& script, std::istream& in, bool dryRun)
{
    // The first reading: every line parsed and dropped, and copied where it cannot be read again.
    const std::streampos start = in.tellg();
    std::optional<Spool> spool;
    ScriptLines first(in);
    try {
        if (start == std::streampos(-1)) {
            in.clear();
            spool.emplace();
        }
        for (std::string line; first.next(line);) {
            if (spool)
                spool->add(first.number(), line);
            try {
                script.parse(line);
            } catch (const ScriptError& e) {
                if (e.cause() == ScriptError::Cause::Script)
                    throw;
            }
        }
    } catch (const ScriptError& e) {
        report(first.number(), e);
        return ExitRejected;
    } catch (const std::exception& e) {
        std::fprintf(stderr, "%s\n", e.what());
        return ExitNotWritten;
    }

    // The second: each line carried out. A dry run keeps every line in one transaction that is
    // rolled back at the end; after a refusal took it back, the lines taken so far are carried
    // out again, so that each line meets the table as a real run would leave it.
    int inserted = 0, updated = 0, deleted = 0, refused = 0;
    std::vector<std::int64_t> taken; // the dry run's lines in its transaction
    const auto count = [&](Operation::Kind kind) {
        ++(kind == Operation::Kind::Insert ? inserted : kind == Operation::Kind::Update ? updated : deleted);
    };
    std::istream* lines = &in;
    std::streampos from = start;
    try {
        if (spool) {
            lines = &spool->copy();
            from = 0;
        } else {
            in.clear();
            in.seekg(start);
        }
        const auto carryOutAgain = [&] {
            const bool atEnd = !lines->good();
            const std::streampos resume = atEnd ? std::streampos(-1) : lines->tellg();
            lines->clear();
            lines->seekg(from);
            ScriptLines again(*lines);
            table.beginDryRun();
            std::size_t next = 0;
            for (std::string line; next < taken.size() && again.next(line);)
                if (again.number() == taken[next]) {
                    script.apply(script.parse(line));
                    ++next;
                }
            lines->clear();
            if (atEnd)
                lines->seekg(0, std::ios::end);
            else
                lines->seekg(resume);
        };

        if (dryRun)
            table.beginDryRun();
        ScriptLines second(*lines);
        for (std::string line; second.next(line);) {
            try {
                const Operation operation = script.parse(line);
                if (!dryRun)
                    table.begin();
                script.apply(operation);
                script.prepareCommit(); // its refusals are the line's, in a dry run too
                if (!dryRun) {
                    try {
                        table.commit();
                    } catch (const engine::EngineError& e) {
                        // Past its commit point the line's change stands, made durable or not;
                        // the run ends with it.
                        if (e.kind() == engine::ErrorKind::NotDurable)
                            count(operation.kind);
                        throw;
                    }
                }
                count(operation.kind);
                if (dryRun)
                    taken.push_back(second.number());
            } catch (const ScriptError& e) {
                report(second.number(), e);
                ++refused;
                // A refusal the table met took the transaction back; one found before left it as it was.
                if (!dryRun && table.inTransaction())
                    table.rollback();
                else if (dryRun && !table.inTransaction())
                    carryOutAgain();
            }
        }
        const std::string done = summary(inserted, updated, deleted, table.recordCount(), dryRun);
        if (dryRun)
            table.rollback();
        std::printf("%s\n", done.c_str());
        std::fflush(stdout); // the tally below is the last line, also where both streams meet
    } catch (const std::exception& e) {
        if (table.inTransaction())
            table.rollback();
        const auto* failure = dynamic_cast<const engine::EngineError*>(&e);
        const bool written = failure && failure->kind() == engine::ErrorKind::NotDurable;
        std::fprintf(stderr, "%s\n", e.what());
        tally(dryRun ? 0 : inserted + updated + deleted, refused, false);
        return written ? ExitNotDurable : ExitNotWritten;
    }
    tally(inserted + updated + deleted, refused, dryRun);
    return refused == 0 ? ExitApplied : ExitCannotOpen;
}

} // namespace orvane::edit
