#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

namespace orvane::engine {
class Table;
}

// Writes a whole table into a file of another kind, value for value. Shared by orvane-export
// and the program's Export Table… command, which drive it through the callbacks below.
namespace orvane::exporter {

enum class Format { Csv, JsonLines, Sqlite, Sql };

// What becomes of the binary BLOB fields (formatted memo, Binary, Graphic, OLE) and Bytes:
// their payload in the cell (base64 in text formats), a file of their own in OUT.blobs/ with
// its name in the cell, or nothing (a blank cell).
enum class BlobMode { Inline, Files, Skip };

struct Options {
    Format format = Format::Csv;
    BlobMode blobs = BlobMode::Inline;
    std::optional<int> codePage; // overrides the table's own
    bool byteOrderMark = false;  // CSV only
    bool replaceWriteProtected = false; // a file writeProtected() names is replaced, not refused
    // The positions of the records to write, in the order to write them, as a filtered or
    // sorted view of the program's grid shows them; every record in table order without. The
    // list must outlive the export.
    const std::vector<std::uint32_t>* records = nullptr;
};

// The format OUT's extension stands for (.csv, .jsonl, .sqlite or .db3, .sql), if any.
std::optional<Format> formatFromExtension(const std::filesystem::path& out);
std::optional<Format> formatFromName(std::string_view name);
std::optional<BlobMode> blobModeFromName(std::string_view name);

// Whether OUT names a file of `table`'s family (the .DB itself, its .MB, .PX, .Xnn, .Ynn, .VAL
// …): the same file by device and inode, also through symlinks and hard links, or an entry of
// the table's folder spelt like one in any letter case; for "-", standard output open on one.
// An export must never write there.
bool isTableFile(const std::filesystem::path& table, const std::filesystem::path& out);

// Where an export to OUT puts its bytes. "-" is standard output. A FIFO, a device or anything
// else that is no regular file is written directly: renaming over it would replace the device
// entry by a file. Otherwise a hidden temporary file beside OUT (beside the file a symlink at
// OUT leads to, whose name it then takes) is renamed over it once complete.
struct Destination {
    enum class Kind { StandardOutput, Direct, Replace } kind = Kind::Replace;
    std::filesystem::path file;    // what the writer writes: OUT, or the temporary file
    std::filesystem::path target;  // Replace: the file renamed over (symlinks resolved)
};
Destination destinationFor(const std::filesystem::path& out);
// Whether the file a Replace destination would replace has no write permission for anyone: a
// file its owner protected, which the rename would replace regardless, so an export leaves it
// unless told otherwise. The mode decides, not access(), which lets root write anything.
bool writeProtected(const Destination& destination);
inline constexpr const char* WriteProtectedRefused = "Die Datei ist schreibgeschützt und wird nicht ersetzt";
// Why SQLite takes no destination but a regular file: it reads back and seeks in what it writes.
inline constexpr const char* SqliteNeedsAFile = "SQLite schreibt nur in eine gewöhnliche Datei, nicht in eine Pipe, ein Gerät oder \"-\"";

struct Summary {
    std::int64_t written = 0;
    std::int64_t skipped = 0;           // damaged or cut records, each reported, and the `lost` ones
    std::int64_t blanked = 0;           // BLOBs of written records left blank: their .MB is missing (reported once)
    bool salvaged = false;              // the chain of blocks was broken and read only in part …
    std::int64_t lost = 0;              // … missing this many of the records the header counts
    int codePage = 0;                   // the code page text was decoded from
    std::optional<int> unknownCodePage; // the table's own, when the system knows no such page
    std::int64_t undecodableBytes = 0;  // text bytes it has no character for, now U+FFFD
    std::int64_t firstUndecodableRecord = -1;
    bool cancelled = false;
};

// Called at the start, every few hundredths of a second (also within a long BLOB) and once all
// records are written, with the records done and the total; returning false cancels the
// export, which then leaves OUT and OUT.blobs/ as they were.
using ProgressCallback = std::function<bool(std::int64_t done, std::int64_t total)>;
// Called once for each skipped record and warning, with a German sentence naming it.
using ReportCallback = std::function<void(const std::string& message)>;

// The output cannot be written (the folder, the disk, SQLite). The message is German and names
// the file.
class ExportError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

class Exporter {
public:
    // Throws std::invalid_argument when the code page given in the options is unknown to the
    // system. An unknown code page stored in the table is read as 1252, as the program shows it.
    Exporter(engine::Table& table, Options options);

    // Writes the table to `out` as destinationFor(out) says. A regular file (and OUT.blobs/)
    // are written under temporary names and renamed when complete, keeping an existing file's
    // mode, so an interrupted or failed export never leaves a half-written file under OUT's
    // name. Throws ExportError when the output cannot be written, is a file of the table or is
    // write-protected (unless the options allow it); damaged records do not stop it.
    Summary run(const std::filesystem::path& out, const ProgressCallback& progress = {},
                const ReportCallback& report = {});

private:
    engine::Table& table_;
    Options options_;
    int codePage_;
};

} // namespace orvane::exporter
