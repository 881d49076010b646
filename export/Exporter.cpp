/*
 * Copies a table record by record into one output through a format's writer, and puts the result
 * under its final name only when the export is complete. The constructor settles the code page;
 * run() then names the columns, refuses forbidden outputs, and lets Scratch choose the temporary
 * paths before the writer starts. Each record is first read whole into a shared row of cells, then
 * its BLOB files are written, then the row goes to the writer, so a damaged record is dropped
 * before it leaves a trace. Pace asks the progress callback between records and BLOB pieces and
 * ends the export by throwing Cancelled. The writer must finish and be destroyed before
 * Scratch::keep() renames anything; on every earlier way out, Scratch's destructor removes the
 * temporary file and folder.
 */
#include "export/Exporter.h"

#include "engine/format/CodePage.h"
#include "engine/EngineError.h"
#include "engine/format/Format.h"
#include "engine/format/ValueText.h"
#include "engine/table/BlobFile.h"
#include "engine/table/Table.h"
#include "export/Writer.h"

#include <algorithm>
#include <cctype>
#include <chrono>
#include <cmath>
#include <cstring>
#include <fstream>
#include <set>
#include <system_error>
#include <type_traits>
#include <sys/stat.h>
#include <unistd.h>
#include <variant>

namespace orvane::exporter {

namespace fs = std::filesystem;
using engine::FieldType;

namespace {

// The types that BlobMode governs. Memo is left out on purpose of the split: its BLOB is decoded
// to text in run() and is exported in every mode, Skip included.
bool isBinary(FieldType type)
{
    return type == FieldType::FmtMemo || type == FieldType::Binary || type == FieldType::Graphic ||
           type == FieldType::Ole || type == FieldType::Bytes;
}

ColumnType columnType(FieldType type, BlobMode blobs)
{
    switch (type) {
    case FieldType::Short:
    case FieldType::Long:
    case FieldType::AutoInc: return ColumnType::Integer;
    case FieldType::Number:
    case FieldType::Money: return ColumnType::Real;
    case FieldType::Logical: return ColumnType::Logical;
    case FieldType::Bcd: return ColumnType::Decimal;
    // The declared type has to match the cells run() fills. In Files mode a binary field's cell
    // ends up holding a file name, hence Text; in Skip mode the column stays Binary and its cells
    // are null. Dates, times, timestamps and memos arrive as text and land here too.
    default: return isBinary(type) && blobs != BlobMode::Files ? ColumnType::Binary : ColumnType::Text;
    }
}

// Names SQL and JSON can tell apart: a name met before (in any case) gets _2, _3 … added.
std::vector<std::string> uniqueNames(std::vector<std::string> names)
{
    const auto folded = [](std::string name) {
        std::transform(name.begin(), name.end(), name.begin(), [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
        return name;
    };
    // Holds the folded form of each name already given out, generated ones included, so a suffix
    // cannot collide with an earlier name. For A, a, A_2 the result is A, a_2, A_2_2: the third
    // name folds to a_2, which the second has taken.
    std::set<std::string> taken;
    for (std::string& name : names) {
        std::string candidate = name.empty() ? "Feld" : name;
        // Each try starts again from the original name, so a third "A" becomes A_3 and not A_2_3.
        // An empty name counts up from "Feld" in the same way: Feld, Feld_2, Feld_3.
        for (int n = 2; taken.contains(folded(candidate)); ++n)
            candidate = (name.empty() ? "Feld" : name) + '_' + std::to_string(n);
        taken.insert(folded(candidate));
        name = std::move(candidate);
    }
    return names;
}

// Chooses the extension from the leading bytes of the payload alone, so a Graphic or OLE value
// must have lost its prefix before it gets here. Bytes that match no signature, and an empty
// payload, give .bin.
const char* extensionFor(std::string_view bytes)
{
    const auto startsWith = [&](std::string_view magic) { return bytes.starts_with(magic); };
    if (startsWith("BM"))
        return ".bmp";
    if (startsWith("\xFF\xD8\xFF"))
        return ".jpg";
    if (startsWith("\x89PNG\r\n\x1A\n"))
        return ".png";
    if (startsWith("GIF87a") || startsWith("GIF89a"))
        return ".gif";
    // The length is spelt out because these signatures contain zero bytes, at which a view made
    // from a plain literal would end. "II*\0" would shrink to three bytes, and the .ico signature
    // below would become empty and match every payload.
    if (startsWith(std::string_view("II*\0", 4)) || startsWith(std::string_view("MM\0*", 4)))
        return ".tif";
    if (startsWith(std::string_view("\0\0\1\0", 4)))
        return ".ico";
    return ".bin";
}

// A part of a file name made from a field name: path separators and control bytes become _.
std::string fileNamePart(const std::string& name)
{
    std::string part = name;
    for (char& c : part)
        if (c == '/' || c == '\\' || static_cast<unsigned char>(c) < 0x20)
            c = '_';
    return part;
}

constexpr int FallbackCodePage = 1252;

// Drops the current record, not the export: run() catches EngineError around the reading of each
// record, reports the message and goes on with the next one.
[[noreturn]] void damaged(const std::string& field, const std::string& problem)
{
    throw engine::EngineError(engine::ErrorKind::Damaged, "Feld " + field + ": " + problem);
}

// Where OUT and OUT.blobs/ are written: the temporary file and folder (the folder made by the
// caller when it needs one) are removed again unless kept, and until then OUT and OUT.blobs/
// are as they were.
class Scratch {
public:
    // Only works out paths; nothing is created on disk yet. The BLOB folder is named after OUT as
    // given, while destinationFor() may place the file beside the target of a symlink.
    explicit Scratch(const fs::path& out)
        : destination(destinationFor(out)), blobs(out.string() + ".blobs"), folder(hidden(".part")), aside(hidden(".old"))
    {
    }
    ~Scratch()
    {
        // Set only at the end of keep(), so an exception, a cancel or a failed rename all lead to
        // the removal below. The folder at `aside` is left alone, because after a failed way back
        // it would still hold the old BLOBs.
        if (kept)
            return;
        std::error_code ignored;
        // With a Direct destination, `file` is OUT itself, perhaps a device or a FIFO, and must
        // not be removed.
        if (destination.kind == Destination::Kind::Replace)
            fs::remove(destination.file, ignored);
        fs::remove_all(folder, ignored);
    }

    // Puts the complete file under its name, with the mode of the file it replaces, and the
    // folder under OUT.blobs/, as one: the folder goes first, and back again when the file
    // cannot follow (a signal's handler may have taken it), with the old one in its place.
    void keep()
    {
        std::error_code none;
        const bool newFolder = fs::exists(folder, none);
        bool oldAside = false;
        bool newPut = false;
        try {
            // symlink_status looks at the name itself, so a symlink at OUT.blobs/ counts as
            // present even when it leads nowhere, and is moved aside instead of followed. An
            // export that made no new folder leaves an existing OUT.blobs/ in place.
            if (newFolder && fs::exists(fs::symlink_status(blobs, none))) {
                fs::rename(blobs, aside);
                oldAside = true;
            }
            if (newFolder) {
                fs::rename(folder, blobs);
                newPut = true;
            }
            if (destination.kind == Destination::Kind::Replace) {
                struct stat replaced {};
                // The mode is set before the rename, so the file appears under its final name with
                // the right permissions already. When there is nothing to replace, the stat fails
                // and the new file keeps the mode it was created with.
                if (::stat(destination.target.c_str(), &replaced) == 0)
                    fs::permissions(destination.file, fs::perms(replaced.st_mode & 07777));
                fs::rename(destination.file, destination.target);
            }
        } catch (const fs::filesystem_error&) {
            // Undone in reverse order: the new folder has to give up the name before the old one
            // can return to it. Errors here go into `none`, so the caller gets the exception of
            // the step that failed first. The new folder is back at `folder`, where the destructor
            // removes it.
            if (newPut)
                fs::rename(blobs, folder, none);
            if (oldAside)
                fs::rename(aside, blobs, none);
            throw;
        }
        // From here on the destructor must do nothing, since the new files bear their final names.
        kept = true;
        // The export is complete whatever becomes of the old folder's removal.
        if (oldAside)
            fs::remove_all(aside, none);
    }

    // The order of these members matters: they are initialised as declared, and hidden() reads
    // `blobs` to build `folder` and `aside`, so `blobs` has to come before both.
    Destination destination;
    fs::path blobs;  // OUT.blobs/
    fs::path folder; // where the new OUT.blobs/ is written
    fs::path aside;  // where the old OUT.blobs/ waits while the new one is put in place
    bool kept = false;

private:
    // A hidden sibling of OUT.blobs/, in the same directory so that keep() can move it by a plain
    // rename. For OUT a/t.csv in process 42 the suffix .part gives a/.t.csv.blobs.42.part; the
    // process number keeps exports running in different processes apart.
    fs::path hidden(const char* suffix) const
    {
        const fs::path name = blobs.filename();
        return blobs.parent_path() / ("." + name.string() + "." + std::to_string(::getpid()) + suffix);
    }
};

// Thrown where the caller's progress callback said to stop.
struct Cancelled {};

// Asks the progress callback whether to go on: at the start, at the end, every RecordStep
// records (so that a progress bar moves in even steps however fast the export runs), and
// whenever Interval has passed since it last asked, also between the pieces of a long BLOB, so
// that a cancel or a signal (which the command line answers through the callback) ends the
// export within a fraction of a second however large its records.
class Pace {
public:
    // Keeps a reference to the callback, which therefore has to outlive this object.
    Pace(const ProgressCallback& progress, std::int64_t total) : progress_(progress), total_(total) {}

    // Record `done` is next.
    void record(std::int64_t done)
    {
        done_ = done;
        // Record 0 is a multiple of RecordStep, so the first record asks at once and sets asked_
        // before any check() relies on it. After that, records 1024, 2048 and so on ask whatever
        // the time; those between ask only when Interval has passed.
        if (done % RecordStep == 0)
            ask();
        else
            check();
    }
    void check()
    {
        if (std::chrono::steady_clock::now() - asked_ >= Interval)
            ask();
    }
    void finish()
    {
        // Reports the total as done even when records were skipped: the count is of records gone
        // through, not of records written. In an empty export this is the only time the callback
        // is asked.
        done_ = total_;
        ask();
    }

private:
    static constexpr std::chrono::milliseconds Interval{50};
    static constexpr std::int64_t RecordStep = 1024;
    void ask()
    {
        asked_ = std::chrono::steady_clock::now();
        // An empty callback means nobody can cancel. Cancelled has no base class, so the handlers
        // for damaged records and refused rows in run() let it pass to the outer one.
        if (progress_ && !progress_(done_, total_))
            throw Cancelled{};
    }

    const ProgressCallback& progress_;
    const std::int64_t total_;
    std::int64_t done_ = 0;                       // records done when the callback is next asked
    std::chrono::steady_clock::time_point asked_; // when it was last asked
};

// The pieces long BLOBs are read and written in, between two looks at the Pace.
constexpr std::size_t BlobPiece = 1 << 20;

} // namespace

// Matches the exact lower-case names only; formatFromExtension() folds the case before it calls
// this.
std::optional<Format> formatFromName(std::string_view name)
{
    if (name == "csv")
        return Format::Csv;
    if (name == "jsonl")
        return Format::JsonLines;
    if (name == "sqlite")
        return Format::Sqlite;
    if (name == "sql")
        return Format::Sql;
    return std::nullopt;
}

std::optional<Format> formatFromExtension(const fs::path& out)
{
    std::string extension = out.extension().string();
    std::transform(extension.begin(), extension.end(), extension.begin(), [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    if (extension == ".db3")
        return Format::Sqlite;
    // The check for an empty extension must come first, since substr(1) on an empty view throws.
    // "T.CSV" is folded to ".csv" and looked up as "csv"; a name ending in a bare dot looks up an
    // empty name and finds no format.
    return extension.empty() ? std::nullopt : formatFromName(std::string_view(extension).substr(1));
}

std::optional<BlobMode> blobModeFromName(std::string_view name)
{
    if (name == "inline")
        return BlobMode::Inline;
    if (name == "files")
        return BlobMode::Files;
    if (name == "skip")
        return BlobMode::Skip;
    return std::nullopt;
}

Exporter::Exporter(engine::Table& table, Options options)
    : table_(table), options_(options), codePage_(options.codePage.value_or(table.codePage()))
{
    try {
        // Built only to learn whether the number is known; run() makes the one that decodes. A
        // page the caller asked for is passed on as an error, while one that came from the table
        // gives way to FallbackCodePage.
        engine::CodePage known(codePage_);
    } catch (const std::invalid_argument&) {
        if (options_.codePage)
            throw;
        codePage_ = FallbackCodePage;
    }
}

Summary Exporter::run(const fs::path& out, const ProgressCallback& progress, const ReportCallback& report)
{
    const engine::Snapshot snapshot = table_.snapshot(); // every record as of one commit
    const auto tell = [&](const std::string& message) {
        if (report)
            report(message);
    };
    const engine::CodePage codePage(codePage_);
    const std::vector<engine::Field>& fields = table_.fields();
    Summary summary;
    summary.codePage = codePage.number();
    // The two differ only when the constructor fell back, so this is how the summary learns of it:
    // a table with an unknown page 9999 is decoded as 1252 and reports 9999 here.
    if (codePage_ != options_.codePage.value_or(table_.codePage()))
        summary.unknownCodePage = table_.codePage();
    // Runs on over field names and records. Undecodable bytes in a field name therefore count in
    // the total, but do not set firstUndecodableRecord, which compares against the count at the
    // start of a record.
    std::size_t undecodable = 0;

    std::vector<std::string> names;
    for (const engine::Field& field : fields)
        names.push_back(codePage.toUtf8(field.name, &undecodable));
    names = uniqueNames(std::move(names));
    std::vector<Column> columns;
    // The key is made up of the leading fields, so with keyFields at 2 the columns 0 and 1 are
    // marked.
    for (std::size_t i = 0; i < fields.size(); ++i)
        columns.push_back({names[i], columnType(fields[i].type, options_.blobs), static_cast<int>(i) < table_.header().keyFields});

    // Has to come before the writer is made, while nothing has been written.
    if (isTableFile(table_.path(), out))
        throw ExportError(out.string() + ": Die Ausgabe wäre die Tabelle selbst");
    Scratch scratch(out);
    if (writeProtected(scratch.destination) && !options_.replaceWriteProtected)
        throw ExportError(out.string() + ": " + WriteProtectedRefused);
    const bool standardOutput = scratch.destination.kind == Destination::Kind::StandardOutput;
    // An empty path stands for standard output. The second value is OUT as the user gave it, not
    // the hidden temporary name.
    const Target target{standardOutput ? fs::path() : scratch.destination.file, standardOutput ? "Standardausgabe" : out.string()};
    // Declared after `scratch`, so it is destroyed first when an exception leaves run(), and the
    // temporary file is removed only after its writer is gone.
    std::unique_ptr<Writer> writer;
    switch (options_.format) {
    case Format::Csv: writer = csvWriter(target, options_.byteOrderMark); break;
    case Format::JsonLines: writer = jsonLinesWriter(target); break;
    case Format::Sqlite:
        if (scratch.destination.kind != Destination::Kind::Replace)
            throw ExportError(out.string() + ": " + SqliteNeedsAFile);
        writer = sqliteWriter(target);
        break;
    case Format::Sql: writer = sqlWriter(target); break;
    }
    writer->begin(table_.path().stem().string(), columns);
    const bool files = options_.blobs == BlobMode::Files;
    // The folder depends on the field types, not on the contents: a table with a binary field gets
    // one, and so replaces an older OUT.blobs/, even when every such value is blank.
    if (files && std::any_of(fields.begin(), fields.end(), [](const engine::Field& f) { return isBinary(f.type); }))
    {
        std::error_code error;
        if (!fs::create_directory(scratch.folder, error))
            throw ExportError(scratch.blobs.string() + ": " + error.message());
    }

    const std::int64_t total = options_.records ? static_cast<std::int64_t>(options_.records->size()) : table_.recordCount();
    for (const std::string& warning : table_.warnings())
        tell(warning);
    summary.salvaged = !table_.warnings().empty();
    if (summary.salvaged)
        summary.lost = std::max<std::int64_t>(0, static_cast<std::int64_t>(table_.header().numRecords) - total);
    summary.skipped = summary.lost;

    std::vector<Cell> cells(fields.size());
    std::vector<std::pair<std::string, std::size_t>> blobFiles; // file name, cell holding the bytes
    std::vector<std::uint8_t> blob;
    Pace pace(progress, total);
    try {
        for (std::int64_t done = 0; done < total; ++done) {
            pace.record(done);
            // With a selection, `done` counts through the list and `recno` is the table position
            // found there: for the list 7, 2 the first round exports record 7. Reports and BLOB
            // file names use `recno`, which starts at 0.
            const std::int64_t recno = options_.records ? static_cast<std::int64_t>((*options_.records)[static_cast<std::size_t>(done)]) : done;
            // Remembered so that a record skipped below takes its undecodable bytes out of the
            // count again.
            const std::size_t undecodableBefore = undecodable;
            std::int64_t blanks = 0; // BLOBs of this record in the .MB that is not there
            blobFiles.clear();
            try {
                // Past the end of a file cut short the engine reads zeros: no value to write.
                if (!table_.recordInFile(recno))
                    throw engine::EngineError(engine::ErrorKind::Damaged, table_.path().string() + ": die Datei endet vor dem Ende des Datensatzes");
                const engine::Record record = table_.record(recno);
                for (std::size_t i = 0; i < fields.size(); ++i) {
                    const engine::Field& field = fields[i];
                    Cell& cell = cells[i];
                    // The cells are reused from record to record, and only the kind is reset. Text
                    // and numbers of an earlier record may still be in a Null cell, so whoever
                    // reads a cell has to go by its kind.
                    cell.kind = Cell::Kind::Null;
                    const engine::Value value = record.value(static_cast<int>(i));
                    // In Skip mode this comes before openBlob(), so binary BLOBs are not read at
                    // all and damage inside them does not cost the record.
                    if (engine::isNull(value) || (isBinary(field.type) && options_.blobs == BlobMode::Skip))
                        continue;
                    std::visit(
                        [&](const auto& v) {
                            using T = std::decay_t<decltype(v)>;
                            if constexpr (std::is_same_v<T, std::monostate>) {
                            } else if constexpr (std::is_same_v<T, std::string>) {
                                cell.kind = Cell::Kind::Text;
                                cell.text = codePage.toUtf8(v, &undecodable);
                            } else if constexpr (std::is_same_v<T, std::int32_t>) {
                                cell.kind = Cell::Kind::Integer;
                                cell.integer = v;
                            } else if constexpr (std::is_same_v<T, double>) {
                                // NaN and infinity have no form as a JSON number. As with the
                                // other checks in this visitor, one bad value drops the whole
                                // record.
                                if (!std::isfinite(v))
                                    damaged(names[i], "keine endliche Zahl");
                                cell.kind = Cell::Kind::Real;
                                cell.real = v;
                            } else if constexpr (std::is_same_v<T, engine::Date>) {
                                cell.kind = Cell::Kind::Text;
                                cell.text = engine::isoDate(v.day);
                            } else if constexpr (std::is_same_v<T, engine::Time>) {
                                const auto text = engine::isoTime(v.ms, engine::Milliseconds::WhenAny);
                                if (!text)
                                    damaged(names[i], "Uhrzeit außerhalb des Tages (" + std::to_string(v.ms) + " ms)");
                                cell.kind = Cell::Kind::Text;
                                cell.text = *text;
                            } else if constexpr (std::is_same_v<T, engine::Timestamp>) {
                                const auto text = engine::isoTimestamp(v.ms, engine::Milliseconds::WhenAny);
                                if (!text)
                                    damaged(names[i], "Zeitstempel ist keine ganze Zahl von Millisekunden");
                                cell.kind = Cell::Kind::Text;
                                cell.text = *text;
                            } else if constexpr (std::is_same_v<T, engine::Logical>) {
                                if (v.value != 0 && v.value != 1)
                                    damaged(names[i], "Wahrheitswert " + std::to_string(v.value));
                                cell.kind = Cell::Kind::Logical;
                                cell.integer = v.value;
                            } else if constexpr (std::is_same_v<T, engine::Bcd>) {
                                const auto text = engine::bcdText(v);
                                if (!text)
                                    damaged(names[i], "BCD-Wert mit mehr als 32 Nachkommastellen");
                                cell.kind = Cell::Kind::Decimal;
                                cell.text = *text;
                            } else if constexpr (std::is_same_v<T, std::vector<std::uint8_t>>) {
                                cell.kind = Cell::Kind::Binary;
                                cell.text.assign(v.begin(), v.end());
                            } else {
                                static_assert(std::is_same_v<T, engine::BlobInfo>);
                                // The rest of the record was read and is worth keeping.
                                if (!table_.blobFilePresent() && engine::blobSource(field, record.fieldBytes(static_cast<int>(i))).inFile) {
                                    ++blanks;
                                    return;
                                }
                                const auto stream = table_.openBlob(record, static_cast<int>(i));
                                const bool prefixed = field.type == FieldType::Graphic || field.type == FieldType::Ole;
                                const std::uint64_t skip = prefixed ? engine::format::prefix::Size : 0;
                                // Must precede the subtraction below: the sizes are unsigned, and
                                // a BLOB shorter than its prefix would wrap round to an enormous
                                // length.
                                if (stream->size() < skip)
                                    damaged(names[i], "BLOB kürzer als sein Vorspann");
                                stream->seek(skip);
                                blob.resize(stream->size() - skip);
                                // A payload of 2,500,000 bytes is read as 1,048,576, 1,048,576 and
                                // 402,848, with a look at the clock after each piece. An empty
                                // payload skips the loop and gives an empty cell, not a null one.
                                for (std::size_t at = 0; at < blob.size(); at += BlobPiece) {
                                    const std::size_t piece = std::min(BlobPiece, blob.size() - at);
                                    if (stream->read(blob.data() + at, piece) != piece)
                                        damaged(names[i], "BLOB endet vor seiner Länge");
                                    pace.check();
                                }
                                if (field.type == FieldType::Memo) {
                                    std::string_view text(reinterpret_cast<const char*>(blob.data()), blob.size());
                                    // Only zero bytes at the end are dropped, before decoding:
                                    // "abc\0\0" becomes "abc", while a zero byte between
                                    // characters stays.
                                    while (text.ends_with('\0'))
                                        text.remove_suffix(1);
                                    cell.kind = Cell::Kind::Text;
                                    cell.text = codePage.toUtf8(text, &undecodable);
                                } else {
                                    cell.kind = Cell::Kind::Binary;
                                    cell.text.assign(blob.begin(), blob.end());
                                }
                            }
                        },
                        value);
                    // Only noted here and written once the whole record has been read, so damage
                    // in a later field leaves no file behind. Record 12 with a field "Bild" whose
                    // payload starts with BM gets 12_Bild.bmp.
                    if (files && cell.kind == Cell::Kind::Binary) {
                        blobFiles.emplace_back(std::to_string(recno) + '_' + fileNamePart(names[i]) + extensionFor(cell.text), i);
                    }
                }
            } catch (const engine::EngineError& error) {
                // The cells may be half filled at this point; that does no harm, as the next
                // record resets each kind before use.
                undecodable = undecodableBefore;
                ++summary.skipped;
                tell("Datensatz " + std::to_string(recno) + " übersprungen: " + error.what());
                continue;
            }
            for (const auto& [name, index] : blobFiles) {
                std::ofstream file(scratch.folder / name, std::ios::binary);
                const std::string& bytes = cells[index].text;
                // When the file could not be opened, the stream is already in a failed state: the
                // loop is passed over and the flush test below reports it. That ExportError ends
                // the export, unlike a damaged record, and names the final folder instead of the
                // hidden one.
                for (std::size_t at = 0; file && at < bytes.size(); at += BlobPiece) {
                    file.write(bytes.data() + at, static_cast<std::streamsize>(std::min(BlobPiece, bytes.size() - at)));
                    pace.check();
                }
                if (!file.flush())
                    throw ExportError((scratch.blobs / name).string() + ": " + std::strerror(errno));
                // Only now may the cell change: `bytes` refers to this same string, which the file
                // name overwrites. The cell becomes Text, as columnType() declared for Files mode.
                cells[index].kind = Cell::Kind::Text;
                cells[index].text = name;
            }
            try {
                writer->row(cells);
            } catch (const RowRefused& refused) {
                undecodable = undecodableBefore;
                ++summary.skipped;
                tell("Datensatz " + std::to_string(recno) + " übersprungen: " + refused.what());
                continue;
            }
            // Reached only after the writer took the row, so this is the first such record in the
            // output, and `blanks` below likewise counts for written records alone.
            if (undecodable > undecodableBefore && summary.firstUndecodableRecord < 0)
                summary.firstUndecodableRecord = recno;
            // Tested before the sum is updated, so the missing file is reported once, at the first
            // written record it affects.
            if (blanks > 0 && summary.blanked == 0)
                tell(table_.blobFilePath().string() + ": BLOB-Datei fehlt oder ist nicht lesbar; die BLOBs darin bleiben leer");
            summary.blanked += blanks;
            ++summary.written;
        }
        writer->finish();
        // Destroys the writer before keep() sets the mode and renames the file, so it no longer
        // holds the output by then.
        writer.reset();
        pace.finish(); // the last chance to stop before OUT and OUT.blobs/ change
    } catch (const Cancelled&) {
        // Returns with the counts reached so far; `scratch` then goes out of scope without keep()
        // and removes the temporary file and folder.
        summary.cancelled = true;
        return summary;
    }
    try {
        scratch.keep();
    } catch (const fs::filesystem_error& error) {
        // keep() has already tried to put the old state back when this arrives; here the error
        // only gets the name the user knows.
        throw ExportError(out.string() + ": " + error.code().message());
    }
    summary.undecodableBytes = static_cast<std::int64_t>(undecodable);
    return summary;
}

} // namespace orvane::exporter
