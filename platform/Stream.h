#pragma once

#include <QtGlobal>

// A readable, seekable sequence of bytes.
class TStream {
public:
    virtual ~TStream() = default;

    virtual qint64 Size() const = 0;
    virtual qint64 Position() const = 0;
    virtual void Seek(qint64 position) = 0;
    // Copies up to `count` bytes from the current position; returns how many (0 at the end).
    virtual qint64 Read(void* buffer, qint64 count) = 0;
};
