/*
 * Splits one flat fuzzer input into table files and drives the engine over them. exerciseTable
 * writes the decoded parts into the folder, opens the table with the chosen password, reads its
 * records, values and BLOBs while swallowing EngineError, then closes it and passes the same file
 * to exerciseEdit. That second pass changes the table and calls std::abort when a rule is broken,
 * because a wrong result that throws nothing would otherwise go unnoticed. encode is the inverse
 * of decode for inputs built from separate parts.
 */
#include "tests/fuzz/FuzzInput.h"

#include "engine/EngineError.h"
#include "engine/table/Table.h"
#include "engine/check/TableCheck.h"

#include <algorithm>
#include <array>
#include <fstream>

namespace orvane::fuzz {

namespace {

// Four length bytes and the password choice. encode writes these five bytes without using the
// constant, so the two must change together.
constexpr std::size_t PrefixSize = 5;

void writeFile(const std::filesystem::path& file, const std::vector<std::uint8_t>& bytes)
{
    std::ofstream out(file, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
}

} // namespace

FuzzInput FuzzInput::decode(std::span<const std::uint8_t> bytes)
{
    FuzzInput input;
    if (bytes.size() < PrefixSize) {
        input.db.assign(bytes.begin(), bytes.end());
        return input;
    }
    // The bytes promote to int, so the top one is widened first: 0x80 shifted by 24 would not fit.
    // Example: 05 01 00 00 gives 261.
    const std::uint32_t dbLength = bytes[0] | bytes[1] << 8 | bytes[2] << 16 | std::uint32_t(bytes[3]) << 24;
    input.passwordChoice = bytes[4];
    const auto rest = bytes.subspan(PrefixSize);
    // Clamped so that the iterators below stay inside the input: a length of 1000 with 10 bytes
    // left takes 10.
    const std::size_t split = std::min<std::size_t>(dbLength, rest.size());
    input.db.assign(rest.begin(), rest.begin() + static_cast<std::ptrdiff_t>(split));
    input.mb.assign(rest.begin() + static_cast<std::ptrdiff_t>(split), rest.end());
    return input;
}

std::vector<std::uint8_t> FuzzInput::encode() const
{
    const auto length = static_cast<std::uint32_t>(db.size());
    std::vector<std::uint8_t> bytes{std::uint8_t(length), std::uint8_t(length >> 8), std::uint8_t(length >> 16),
                                    std::uint8_t(length >> 24), passwordChoice};
    bytes.insert(bytes.end(), db.begin(), db.end());
    bytes.insert(bytes.end(), mb.begin(), mb.end());
    return bytes;
}

const std::vector<std::string>& FuzzInput::knownPasswords()
{
    static const std::vector<std::string> passwords{"rparadox", "123", "orvane"};
    return passwords;
}

std::string FuzzInput::password() const
{
    // The modulo makes any byte a valid choice: with three passwords, 4 picks index 1.
    return knownPasswords()[passwordChoice % knownPasswords().size()];
}

namespace {

// An edit of the table read: a table salvaged on reading must refuse it, a sound one must stay
// sound after it. Either rule broken is a crash for the fuzzer to report.
void exerciseEdit(const std::filesystem::path& db, const engine::Table::PasswordPrompt& prompt)
{
    // Taken before the edit, as the verdict at the end needs to know whether the table was sound
    // to begin with.
    engine::CheckReport before;
    std::unique_ptr<engine::Table> table;
    try {
        before = engine::checkTable(db, prompt);
        table = engine::Table::open(db, prompt, true);
    } catch (const engine::EngineError&) {
        return;
    }
    const std::string reason = table->readOnlyReason();
    if (!reason.empty()) {
        try {
            table->begin();
        } catch (const engine::EngineError& e) {
            // Only this kind counts as a refusal; another kind falls through to the abort, as does
            // a begin that succeeds.
            if (e.kind() == engine::ErrorKind::ReadOnly)
                return;
        }
        std::abort(); // a table that is not to be changed let a transaction begin
    }
    if (!table->warnings().empty())
        std::abort(); // salvaged on reading, yet editable
    try {
        table->begin();
        // The count is read again for each step. One record is updated but not removed; of five,
        // index 2 goes.
        if (table->recordCount() > 0)
            table->update(0, {});
        if (table->recordCount() > 1)
            table->remove(table->recordCount() / 2);
        table->insert({});
        table->commit();
    } catch (const engine::EngineError&) {
        return; // damage met on the way, or a blank key that is taken: rolled back
    }
    // Closed first, so that the check reads the files with no table open on them.
    table.reset();
    if (before.sound() && !engine::checkTable(db, prompt).sound())
        std::abort(); // the edit broke a sound table
}

} // namespace

void exerciseTable(const FuzzInput& input, const std::filesystem::path& folder)
{
    const std::filesystem::path db = folder / "table.db";
    const std::filesystem::path mb = folder / "table.mb";
    writeFile(db, input.db);
    // The folder serves many inputs, so a .MB left by an earlier one must go.
    if (input.mb.empty())
        std::filesystem::remove(mb);
    else
        writeFile(mb, input.mb);

    std::unique_ptr<engine::Table> table;
    try {
        table = engine::Table::open(db, [&] { return std::optional<std::string>(input.password()); });
    } catch (const engine::EngineError&) {
        return;
    }
    (void)table->codePage();
    std::int64_t count = 0;
    try {
        count = table->recordCount();
    } catch (const engine::EngineError&) {
        return;
    }
    std::array<std::uint8_t, 4096> buffer;
    for (std::int64_t recno = 0; recno < count; ++recno) {
        try {
            const engine::Record record = table->record(recno);
            for (int field = 0; field < static_cast<int>(table->fields().size()); ++field) {
                // Caught per field, so one damaged value does not hide the fields after it; the
                // outer catch does the same for records.
                try {
                    const engine::Value value = record.value(field);
                    if (!std::holds_alternative<engine::BlobInfo>(value))
                        continue;
                    const auto stream = table->openBlob(record, field);
                    while (stream->read(buffer.data(), buffer.size()) > 0) {
                    }
                    // After the read to the end, a jump back to the middle tries reading out of
                    // order.
                    stream->seek(stream->size() / 2);
                    stream->read(buffer.data(), buffer.size());
                } catch (const engine::EngineError&) {
                }
            }
        } catch (const engine::EngineError&) {
        }
    }
    // The first table is closed before the edit opens the same file.
    table.reset();
    exerciseEdit(db, [&] { return std::optional<std::string>(input.password()); });
}

} // namespace orvane::fuzz
