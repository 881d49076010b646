#pragma once

namespace orvane::engine {

// A seam for tests: turns one rule of the editing code wrong on purpose, so that a test can
// show that the check before every commit refuses what the broken rule would have written.
// Programs never set it.
enum class EditFault {
    None,
    HeaderCountKept,       // operations leave the header's record count as it was
    BlockCountKept,        // an insert into a block with room leaves its record count as it was
    FreedBlockStaysLinked, // freeing a block leaves its successor pointing back at it
};
void injectEditFault(EditFault fault);

} // namespace orvane::engine
