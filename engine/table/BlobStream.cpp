/*
 * Serves one BLOB value as bytes, from a vector it owns or from a range of the .MB file; a set
 * file_ tells read() which.
 */
#include "engine/table/BlobStream.h"

#include "engine/table/BlobFile.h"
#include "engine/EngineError.h"

#include <algorithm>
#include <cstring>

namespace orvane::engine {

BlobStream::BlobStream(std::vector<std::uint8_t> inRecord)
    : inRecord_(std::move(inRecord)), length_(inRecord_.size())
{
}

// generation_ is read through file_ because the parameter has been moved from, so file_ must stay
// declared before it.
BlobStream::BlobStream(std::shared_ptr<BlobFile> file, std::uint64_t offset, std::uint64_t length)
    : file_(std::move(file)), offset_(offset), length_(length), generation_(file_->generation())
{
}

void BlobStream::seek(std::uint64_t position)
{
    position_ = std::min(position, length_);
}

std::size_t BlobStream::read(void* destination, std::size_t count)
{
    // seek() and read() keep position_ at or below length_, so the subtraction cannot wrap.
    const auto n = static_cast<std::size_t>(std::min<std::uint64_t>(count, length_ - position_));
    if (n == 0)
        return 0;
    if (file_) {
        file_->read(offset_ + position_, destination, n);
        // The read noticed a commit made since the stream opened: what it read may not be this BLOB.
        if (file_->generation() != generation_)
            throw EngineError(ErrorKind::Io, file_->path().string() + ": der BLOB wurde inzwischen von einem anderen Orvane geändert");
    } else {
        std::memcpy(destination, inRecord_.data() + position_, n);
    }
    // Reached only after a successful copy: a read that throws leaves the position unchanged.
    position_ += n;
    return n;
}

} // namespace orvane::engine
