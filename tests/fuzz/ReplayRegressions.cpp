// fuzz-replay: runs inputs the fuzzer once found troublesome through the same exercise as the
// fuzzer, in an ordinary (or sanitizer) build. It passes when none of them crashes.
//
//   fuzz-replay FOLDER_OR_FILE...

#include "tests/fuzz/FuzzInput.h"

#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <vector>

namespace fs = std::filesystem;

int main(int argc, char** argv)
{
    std::vector<fs::path> inputs;
    for (int i = 1; i < argc; ++i) {
        if (fs::is_directory(argv[i])) {
            for (const auto& entry : fs::directory_iterator(argv[i]))
                if (entry.is_regular_file() && entry.path().filename() != "README.md")
                    inputs.push_back(entry.path());
        } else {
            inputs.emplace_back(argv[i]);
        }
    }
    if (inputs.empty()) {
        std::fprintf(stderr, "fuzz-replay: no inputs\n");
        return 1;
    }
    const fs::path folder = fs::temp_directory_path() / ("orvane-fuzz-replay-" + std::to_string(getpid()));
    fs::create_directories(folder);
    for (const fs::path& file : inputs) {
        std::ifstream in(file, std::ios::binary);
        const std::vector<std::uint8_t> bytes{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
        std::printf("%s\n", file.filename().c_str());
        std::fflush(stdout);
        orvane::fuzz::exerciseTable(orvane::fuzz::FuzzInput::decode(bytes), folder);
    }
    fs::remove_all(folder);
    std::printf("%zu inputs replayed\n", inputs.size());
    return 0;
}
