#pragma once

#include <cstdint>
#include <filesystem>
#include <memory>
#include <span>
#include <string>

namespace orvane::engine {

// An exclusive lock of the operating system on a table, held while one Orvane may change it.
// Other Orvane processes see it and leave the table alone (no edits, no rollback of its journal).
class TableLock {
public:
    // Takes the lock on `dbFile`, or returns nullptr when another process holds it.
    static std::unique_ptr<TableLock> tryTake(const std::filesystem::path& dbFile);
    ~TableLock();
    TableLock(const TableLock&) = delete;
    TableLock& operator=(const TableLock&) = delete;

private:
    explicit TableLock(int fd) : fd_(fd) {}
    int fd_;
};

// Why the table `dbFile` with the header `header` must not be changed, from what lies on
// disk: files that cannot be written, another program's lock files, the header's flags,
// indexes and validity checks that Orvane does not maintain. Empty when nothing forbids it.
std::string fileReadOnlyReason(const std::filesystem::path& dbFile, std::span<const std::uint8_t> header);

} // namespace orvane::engine
