#include "engine/format/Format.h"

#include "engine/storage/File.h"

#include <cctype>

namespace orvane::engine::format {

std::filesystem::path companionPath(const std::filesystem::path& table, const std::string& extension)
{
    const std::string base = table.stem().string();
    if (auto found = findIgnoringCase(table.parent_path(), base + extension))
        return *found;
    const std::string own = table.extension().string();
    const bool lower = !own.empty() && std::islower(static_cast<unsigned char>(own.back()));
    std::string spelt = extension;
    for (char& c : spelt)
        c = static_cast<char>(lower ? std::tolower(static_cast<unsigned char>(c)) : std::toupper(static_cast<unsigned char>(c)));
    return table.parent_path() / (base + spelt);
}

bool companionExists(const std::filesystem::path& table, const std::string& extension)
{
    return findIgnoringCase(table.parent_path(), table.stem().string() + extension).has_value();
}

} // namespace orvane::engine::format
