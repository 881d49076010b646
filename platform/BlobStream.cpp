/*
 * Adapts the engine's unsigned BLOB stream, opened in the constructor, to TStream's signed
 * interface.
 */
#include "platform/BlobStream.h"

#include "platform/BlobField.h"
#include "platform/Table.h"

TBlobStream::TBlobStream(TBlobField* field, TBlobStreamMode)
    : stream_(field->DataSet()->OpenBlob(field->Index()))
{
}

qint64 TBlobStream::Size() const
{
    return static_cast<qint64>(stream_->size());
}

qint64 TBlobStream::Position() const
{
    return static_cast<qint64>(stream_->position());
}

void TBlobStream::Seek(qint64 position)
{
    // A negative position becomes 0, the start.
    stream_->seek(static_cast<std::uint64_t>(qMax<qint64>(position, 0)));
}

qint64 TBlobStream::Read(void* buffer, qint64 count)
{
    // Without the clamp, a count of -1 would turn into the largest size_t.
    return static_cast<qint64>(stream_->read(buffer, static_cast<std::size_t>(qMax<qint64>(count, 0))));
}
