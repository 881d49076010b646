#pragma once

#include "platform/Stream.h"

#include "engine/table/BlobStream.h"

#include <memory>

class TBlobField;

enum TBlobStreamMode { bmRead };

// The content of a BLOB field in its table's current record. Opening it checks the field's
// reference; both opening and reading throw EngineError when the BLOB cannot be read.
class TBlobStream : public TStream {
public:
    TBlobStream(TBlobField* field, TBlobStreamMode mode);

    qint64 Size() const override;
    qint64 Position() const override;
    void Seek(qint64 position) override;
    qint64 Read(void* buffer, qint64 count) override;

private:
    std::unique_ptr<orvane::engine::BlobStream> stream_;
};
