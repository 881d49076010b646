#pragma once

#include "platform/Stream.h"

#include <cstdint>
#include <memory>

// A growable block of memory read and written as a stream. Memory() stays valid until the
// stream grows or dies.
class TMemoryStream : public TStream {
public:
    // The first byte, nullptr while the stream is empty.
    const std::uint8_t* Memory() const { return size_ > 0 ? buffer_.get() : nullptr; }

    qint64 Size() const override { return size_; }
    qint64 Position() const override { return position_; }
    void Seek(qint64 position) override;
    qint64 Read(void* buffer, qint64 count) override;

    // Writes `count` bytes of `source` at the current position; returns the bytes copied.
    // Count 0 copies the whole source from its start. Throws EngineError when the source ends early.
    qint64 CopyFrom(TStream& source, qint64 count);

private:
    void reserve(qint64 capacity);

    struct Free {
        void operator()(std::uint8_t* memory) const;
    };
    std::unique_ptr<std::uint8_t, Free> buffer_;
    qint64 capacity_ = 0;
    qint64 size_ = 0;
    qint64 position_ = 0;
};
