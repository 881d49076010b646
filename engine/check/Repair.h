#pragma once

#include "engine/table/Table.h"

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace orvane::engine {

struct RepairOptions {
    // Records of free and unreachable blocks (which the user deleted) go into OUT_orphans.db.
    bool orphans = false;
    // A table of the same layout, whose header stands in for one too damaged to read.
    std::optional<std::filesystem::path> like;
};

// What a repair found and did.
struct RepairReport {
    // One German line per problem found, saying what was done about it.
    std::vector<std::string> lines;
    std::int64_t kept = 0;      // records written to OUT
    // Records not in OUT: found but cut off, with a key taken or unreadable (those two are in
    // OUT_duplicates.db), and those the header counts that no readable block held.
    std::int64_t dropped = 0;
    std::int64_t blobsLost = 0; // BLOBs left blank in OUT for a reference the .MB does not hold

    // "N Datensätze übernommen, M verworfen, K BLOBs verloren"
    std::string summary() const;
    bool lossless() const { return dropped == 0 && blobsLost == 0; }
};

// The tables a repair into `out` may write: OUT itself, OUT_duplicates.db and OUT_orphans.db.
// Each comes with the companions of its name (.MB, .PX, .Xnn/.Ynn, .VAL).
std::vector<std::filesystem::path> repairOutputs(const std::filesystem::path& out);

// Writes a sound new table `out` from the records that can be read of the damaged table `db`:
// its data blocks in chain order, and where the chain is cut or loops, the blocks that links,
// record counts and block numbers make plausible; a keyed table's records in key order, the
// later of equal keys and undecodable keys into OUT_duplicates.db; every BLOB whose reference
// the .MB holds; the header's code page, sort order, password and autoincrement value; the
// .PX and secondary indexes written anew, the .VAL copied. Reads `db` and its companions only
// and never writes them. All files are written in a hidden folder beside `out` and moved into
// place when complete. Memory stays bounded: keyed records that come out of order are sorted
// in runs on disk. Throws EngineError when nothing could be written (the table cannot be read,
// its header can neither be read nor rebuilt, the password is wrong, `out` cannot be written).
RepairReport repairTable(const std::filesystem::path& db, const std::filesystem::path& out, const RepairOptions& options = {},
                         const Table::PasswordPrompt& prompt = {});

} // namespace orvane::engine
