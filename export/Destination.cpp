// Where an export writes, and which files it must leave alone.

#include "export/Exporter.h"

#include "engine/format/Format.h"

#include <algorithm>
#include <cctype>
#include <sys/stat.h>
#include <unistd.h>

namespace orvane::exporter {

namespace fs = std::filesystem;

namespace {

std::string lower(std::string text)
{
    std::transform(text.begin(), text.end(), text.begin(), [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return text;
}

// The extensions of a table's files: data, BLOBs, primary index, validity checks, the table's
// view and family, and the secondary indexes .Xnn/.Ynn (composite ones .XGn/.YGn).
bool familyExtension(const std::string& extension)
{
    const std::string e = lower(extension);
    return e == ".db" || e == ".mb" || e == ".px" || e == ".val" || e == ".tv" || e == ".fam"
           || engine::format::secondary::isIndexExtension(e);
}

bool namedLikeFamily(const fs::path& name, const fs::path& table)
{
    return lower(name.stem().string()) == lower(table.stem().string()) && familyExtension(name.extension().string());
}

using Identity = std::pair<dev_t, ino_t>;

std::optional<Identity> identity(const fs::path& path)
{
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0)
        return std::nullopt;
    return Identity{st.st_dev, st.st_ino};
}

fs::path folderOf(const fs::path& path) { return path.parent_path().empty() ? fs::path(".") : path.parent_path(); }

bool underProc(const fs::path& path)
{
    auto part = path.begin();
    return part != path.end() && *part == "/" && ++part != path.end() && *part == "proc";
}

// OUT with every symlink on the way resolved, or nothing when the way leads into /proc: there
// /dev/stdout and /dev/fd/N name a file some process has open, and replacing that name would
// leave the process's file as it was.
std::optional<fs::path> resolved(const fs::path& out)
{
    fs::path path = out;
    std::error_code error;
    for (int links = 0; links < 40; ++links) {
        if (const fs::path folder = fs::weakly_canonical(folderOf(path), error); !error)
            path = folder / path.filename();
        if (underProc(path))
            return std::nullopt;
        if (!fs::is_symlink(path, error))
            break;
        const fs::path link = fs::read_symlink(path, error);
        path = link.is_absolute() ? link : path.parent_path() / link;
    }
    return path;
}

} // namespace

bool isTableFile(const fs::path& table, const fs::path& out)
{
    // The names OUT goes by, and the files it is: for "-" the one the caller's shell opened as
    // standard output (`-o - 1<>T.DB`), which bears no name.
    std::vector<fs::path> outs;
    std::vector<Identity> files;
    if (out == "-") {
        if (struct stat st {}; ::fstat(STDOUT_FILENO, &st) == 0)
            files.push_back({st.st_dev, st.st_ino});
    } else {
        outs.push_back(out);
        if (const auto target = resolved(out))
            outs.push_back(*target);
        for (const fs::path& o : outs)
            if (const auto file = identity(o))
                files.push_back(*file);
    }
    std::error_code error;
    std::vector<fs::path> tables{table};
    if (fs::path real = fs::weakly_canonical(table, error); !error)
        tables.push_back(real);
    for (const fs::path& t : tables) {
        const auto folder = identity(folderOf(t));
        for (const fs::path& o : outs)
            if (folder && identity(folderOf(o)) == folder && namedLikeFamily(o.filename(), t))
                return true;
        if (files.empty())
            continue;
        for (fs::directory_iterator entry(folderOf(t), error), end; !error && entry != end; entry.increment(error)) {
            if (!namedLikeFamily(entry->path().filename(), t))
                continue;
            if (const auto file = identity(entry->path()); file && std::find(files.begin(), files.end(), *file) != files.end())
                return true;
        }
    }
    return false;
}

Destination destinationFor(const fs::path& out)
{
    if (out == "-")
        return {Destination::Kind::StandardOutput, out, {}};
    const auto target = resolved(out);
    struct stat st {};
    if (!target || (::stat(target->c_str(), &st) == 0 && !S_ISREG(st.st_mode)))
        return {Destination::Kind::Direct, out, {}};
    const std::string hidden = "." + target->filename().string() + "." + std::to_string(::getpid()) + ".part";
    return {Destination::Kind::Replace, target->parent_path() / hidden, *target};
}

bool writeProtected(const Destination& destination)
{
    struct stat st {};
    return destination.kind == Destination::Kind::Replace && ::stat(destination.target.c_str(), &st) == 0
           && (st.st_mode & (S_IWUSR | S_IWGRP | S_IWOTH)) == 0;
}

} // namespace orvane::exporter
