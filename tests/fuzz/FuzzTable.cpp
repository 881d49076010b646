// libFuzzer target: open a table, read every record, value and BLOB, then try an edit (see FuzzInput.h for the
// input layout). The files are written into a folder in RAM, one per fuzzing process.
#include "tests/fuzz/FuzzInput.h"

#include <unistd.h>

#include <cstdint>
#include <filesystem>

namespace {

// Removed again when the fuzzing process ends.
struct ScratchFolder {
    std::filesystem::path path;
    ScratchFolder()
    {
        const std::filesystem::path base =
            std::filesystem::exists("/dev/shm") ? "/dev/shm" : std::filesystem::temp_directory_path();
        path = base / ("orvane-fuzz-" + std::to_string(getpid()));
        std::filesystem::create_directories(path);
    }
    ~ScratchFolder() { std::filesystem::remove_all(path); }
};

const std::filesystem::path& scratchFolder()
{
    static const ScratchFolder folder;
    return folder.path;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    orvane::fuzz::exerciseTable(orvane::fuzz::FuzzInput::decode({data, size}), scratchFolder());
    return 0;
}
