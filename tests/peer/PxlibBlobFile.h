#pragma once

extern "C" {
#include <paradox.h>
}

#include <filesystem>

namespace orvane::peer {

// Attaches `file` as the .MB of an open pxlib table. pxlib 0.6.8's own way
// (PX_set_blob_file/PX_open_blob_file) overruns a stack buffer while reading the .MB header and
// aborts; this sets the BLOB object up through pxlib's exported stream functions instead, so
// PX_read_blobdata reads (and decrypts) the file as usual. Returns false when the file cannot
// be opened.
bool attachBlobFile(pxdoc_t* doc, const std::filesystem::path& file);

} // namespace orvane::peer
