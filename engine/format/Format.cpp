/*
 * Derives the names of the files that belong to a table: same directory and stem, another
 * extension. A file already on disk in any letter case wins; otherwise a spelling is built, so a
 * returned path need not exist.
 */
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
    // Only the last character decides: beside "t.db" a missing ".MB" becomes "t.mb", beside
    // "t.DB", "t.x06" or a name without extension "t.MB".
    const bool lower = !own.empty() && std::islower(static_cast<unsigned char>(own.back()));
    std::string spelt = extension;
    for (char& c : spelt)
        c = static_cast<char>(lower ? std::tolower(static_cast<unsigned char>(c)) : std::toupper(static_cast<unsigned char>(c)));
    return table.parent_path() / (base + spelt);
}

std::filesystem::path treePath(const std::filesystem::path& keyedFile)
{
    const std::string own = keyedFile.extension().string();
    if (!secondary::isDataExtension(own))
        return companionPath(keyedFile, ".PX");
    std::string tree = own;
    // Only the letter after the dot changes, its case kept: ".x06" gives ".y06", ".XG0" gives
    // ".YG0". Index 1 exists because isDataExtension accepts four characters only.
    tree[1] = own[1] == 'x' ? 'y' : 'Y';
    if (auto found = findIgnoringCase(keyedFile.parent_path(), keyedFile.stem().string() + tree))
        return *found;
    return keyedFile.parent_path() / (keyedFile.stem().string() + tree);
}

namespace secondary {

bool isIndexExtension(const std::string& extension)
{
    if (extension.size() != 4 || extension[0] != '.')
        return false;
    // The casts matter: the ctype functions are undefined for negative char values other than EOF.
    const auto is = [](char c, char letter) { return std::tolower(static_cast<unsigned char>(c)) == letter; };
    const auto hex = [](char c) { return std::isxdigit(static_cast<unsigned char>(c)) != 0; };
    // 'g' may stand only in the third place: ".X0A" and ".yGF" pass, ".XAG" does not.
    return (is(extension[1], 'x') || is(extension[1], 'y')) && (hex(extension[2]) || is(extension[2], 'g')) && hex(extension[3]);
}

bool isDataExtension(const std::string& extension)
{
    return isIndexExtension(extension) && std::tolower(static_cast<unsigned char>(extension[1])) == 'x';
}

} // namespace secondary

bool companionExists(const std::filesystem::path& table, const std::string& extension)
{
    // The same lookup as companionPath's first step, so true means that one would return the
    // existing file.
    return findIgnoringCase(table.parent_path(), table.stem().string() + extension).has_value();
}

} // namespace orvane::engine::format
