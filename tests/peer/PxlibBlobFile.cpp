/*
 * Assembles a pxlib BLOB object by hand around an ordinary stdio file, filling in its name,
 * stream, header and four I/O callbacks.
 */
#include "tests/peer/PxlibBlobFile.h"

#include <cstdio>
#include <cstring>

// Exported by libpx 0.6.8 but not declared in paradox.h.
extern "C" {
pxstream_t* px_stream_new_file(pxdoc_t* doc, int mode, int close, FILE* fp);
size_t px_mb_read(pxblob_t* blob, pxstream_t* stream, size_t length, void* buffer);
int px_mb_seek(pxblob_t* blob, pxstream_t* stream, long offset, int whence);
long px_mb_tell(pxblob_t* blob, pxstream_t* stream);
size_t px_mb_write(pxblob_t* blob, pxstream_t* stream, size_t length, void* buffer);
}

namespace orvane::peer {

bool attachBlobFile(pxdoc_t* doc, const std::filesystem::path& file)
{
    // Opened before anything is allocated, so a false return leaves the document as it was.
    FILE* fp = std::fopen(file.c_str(), "rb");
    if (!fp)
        return false;
    pxblob_t* blob = PX_new_blob(doc);
    blob->mb_name = PX_strdup(doc, file.c_str());
    // With px_true for `close` the stream takes over fp, so it is not closed here.
    blob->mb_stream = px_stream_new_file(doc, pxfFileRead, px_true, fp);
    blob->mb_head = static_cast<mbhead_t*>(doc->malloc(doc, sizeof(mbhead_t), "blob file header"));
    // Nothing here reads the .MB header, so its fields are zero rather than leftover memory.
    std::memset(blob->mb_head, 0, sizeof(mbhead_t));
    blob->read = px_mb_read;
    blob->seek = px_mb_seek;
    blob->tell = px_mb_tell;
    blob->write = px_mb_write;
    return true;
}

} // namespace orvane::peer
