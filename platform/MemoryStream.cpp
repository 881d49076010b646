#include "platform/MemoryStream.h"

#include "engine/EngineError.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <new>
#include <string>

#include <sys/mman.h>

namespace {

constexpr std::size_t HugePage = 2u << 20;

// Large buffers are aligned to and backed by huge pages where the system offers them: filling
// a 100 MB BLOB copy then takes fifty page faults instead of tens of thousands.
std::uint8_t* allocate(std::size_t bytes)
{
    const bool huge = bytes >= HugePage;
    const std::size_t alignment = huge ? HugePage : alignof(std::max_align_t);
    const std::size_t rounded = (bytes + alignment - 1) / alignment * alignment;
    void* memory = std::aligned_alloc(alignment, rounded);
    if (!memory)
        throw std::bad_alloc();
#ifdef MADV_HUGEPAGE
    if (huge)
        ::madvise(memory, rounded, MADV_HUGEPAGE);
#endif
    return static_cast<std::uint8_t*>(memory);
}

} // namespace

void TMemoryStream::Free::operator()(std::uint8_t* memory) const
{
    std::free(memory);
}

void TMemoryStream::Seek(qint64 position)
{
    position_ = std::clamp<qint64>(position, 0, size_);
}

qint64 TMemoryStream::Read(void* buffer, qint64 count)
{
    const qint64 n = std::clamp<qint64>(count, 0, size_ - position_);
    if (n > 0)
        std::memcpy(buffer, buffer_.get() + position_, static_cast<std::size_t>(n));
    position_ += n;
    return n;
}

qint64 TMemoryStream::CopyFrom(TStream& source, qint64 count)
{
    if (count == 0) {
        source.Seek(0);
        count = source.Size();
    }
    reserve(position_ + count);
    qint64 copied = 0;
    while (copied < count) {
        const qint64 n = source.Read(buffer_.get() + position_, count - copied);
        if (n <= 0)
            throw orvane::engine::EngineError(orvane::engine::ErrorKind::Io, "Stream endet nach " + std::to_string(copied) + " von " +
                                              std::to_string(count) + " Bytes");
        copied += n;
        position_ += n;
        size_ = std::max(size_, position_);
    }
    return copied;
}

// Grows by at least half again, so that many small copies do not move the bytes each time;
// new bytes are left uninitialised because they are written before they are read.
void TMemoryStream::reserve(qint64 capacity)
{
    if (capacity <= capacity_)
        return;
    const qint64 grown = std::max(capacity, capacity_ + capacity_ / 2);
    std::unique_ptr<std::uint8_t, Free> buffer(allocate(static_cast<std::size_t>(grown)));
    if (size_ > 0)
        std::memcpy(buffer.get(), buffer_.get(), static_cast<std::size_t>(size_));
    buffer_ = std::move(buffer);
    capacity_ = grown;
}
