// fuzz-seeds: turns every table (*.db, any case, with its .MB) below a folder into a seed of
// the table fuzzer, choosing the password the table opens with. Tables larger than the limit
// are left out, as they would only slow fuzzing down.
//
//   fuzz-seeds TABLE_FOLDER SEED_FOLDER [MAX_BYTES]

#include "engine/EngineError.h"
#include "engine/table/Table.h"
#include "tests/fuzz/FuzzInput.h"

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

namespace fs = std::filesystem;

namespace {

std::string lower(std::string text)
{
    std::transform(text.begin(), text.end(), text.begin(), [](unsigned char c) { return std::tolower(c); });
    return text;
}

std::vector<std::uint8_t> readFile(const fs::path& file)
{
    std::ifstream in(file, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// The password choice with which the table opens; 0 when none does (or none is needed).
std::uint8_t passwordChoice(const fs::path& table)
{
    const auto& passwords = orvane::fuzz::FuzzInput::knownPasswords();
    for (std::size_t i = 0; i < passwords.size(); ++i) {
        try {
            orvane::engine::Table::open(table, [&] { return std::optional<std::string>(passwords[i]); });
            return static_cast<std::uint8_t>(i);
        } catch (const orvane::engine::EngineError&) {
        }
    }
    return 0;
}

} // namespace

int main(int argc, char** argv)
{
    if (argc != 3 && argc != 4) {
        std::fprintf(stderr, "usage: fuzz-seeds TABLE_FOLDER SEED_FOLDER [MAX_BYTES]\n");
        return 64;
    }
    const fs::path tables = argv[1];
    const fs::path seeds = argv[2];
    const std::uintmax_t limit = argc == 4 ? std::stoull(argv[3]) : 128 * 1024;
    if (!fs::is_directory(tables)) {
        std::fprintf(stderr, "fuzz-seeds: no table folder %s\n", tables.c_str());
        return 1;
    }
    fs::create_directories(seeds);
    int written = 0;
    for (const auto& entry : fs::recursive_directory_iterator(tables)) {
        if (!entry.is_regular_file() || lower(entry.path().extension().string()) != ".db")
            continue;
        orvane::fuzz::FuzzInput input;
        input.db = readFile(entry.path());
        for (const auto& sibling : fs::directory_iterator(entry.path().parent_path()))
            if (lower(sibling.path().filename().string()) == lower(entry.path().stem().string() + ".mb"))
                input.mb = readFile(sibling.path());
        if (input.db.size() + input.mb.size() > limit)
            continue;
        input.passwordChoice = passwordChoice(entry.path());
        const std::string name = fs::relative(entry.path(), tables).generic_string();
        std::string seedName = name;
        std::replace(seedName.begin(), seedName.end(), '/', '_');
        const std::vector<std::uint8_t> bytes = input.encode();
        std::ofstream(seeds / seedName, std::ios::binary)
            .write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
        ++written;
    }
    std::printf("fuzz-seeds: %d seeds in %s\n", written, seeds.c_str());
    return 0;
}
