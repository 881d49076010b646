/*
 * Finds, reads and first creates the INI-style alias file, and answers lookups from what was read.
 * load() goes through the text once, line by line: a section line appends an alias, and a
 * parameter line goes to the alias appended last, so the order of lines decides ownership. Any
 * malformed line ends the load with an exception, so a caller never gets a half-read
 * configuration. The lookups work on the loaded copy and don't touch the disk again.
 */
#include "engine/alias/AliasConfig.h"

#include "engine/EngineError.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>

namespace orvane::engine {
namespace {

std::string trimmed(const std::string& s)
{
    // Only spaces and tabs count as blank. For "  a b " first is 2 and last is 4, so three
    // characters, "a b", remain.
    const auto first = s.find_first_not_of(" \t");
    if (first == std::string::npos)
        return {};
    const auto last = s.find_last_not_of(" \t");
    return s.substr(first, last - first + 1);
}

} // namespace

std::filesystem::path AliasConfig::defaultPath()
{
    // A variable that is set but empty counts as unset, here and for XDG_CONFIG_HOME below.
    if (const char* file = std::getenv(EnvironmentVariable); file && *file)
        return file;
    if (const char* config = std::getenv("XDG_CONFIG_HOME"); config && *config)
        return std::filesystem::path(config) / "orvane" / "engine.ini";
    const char* home = std::getenv("HOME");
    return std::filesystem::path(home ? home : ".") / ".config" / "orvane" / "engine.ini";
}

AliasConfig AliasConfig::load(const std::filesystem::path& file)
{
    AliasConfig config;
    config.file_ = file;
    std::error_code ec;
    // Only a definite "not there" gives the empty configuration. If the check itself fails, ec is
    // set and the open below decides.
    if (!std::filesystem::exists(file, ec) && !ec)
        return config;

    std::ifstream in(file, std::ios::binary);
    // Opening a directory as a stream can succeed on some platforms, so it is ruled out
    // explicitly.
    if (!in || std::filesystem::is_directory(file, ec))
        throw EngineError(ErrorKind::Io, file.string() + ": Konfiguration kann nicht gelesen werden");

    auto fail = [&](int line, const std::string& why) {
        return EngineError(ErrorKind::InvalidValue, file.string() + ", Zeile " + std::to_string(line) + ": " + why);
    };
    std::string line;
    for (int number = 1; std::getline(in, line); ++number) {
        // Binary mode leaves the '\r' of CRLF files in place; it must go before the line is tested
        // or stored.
        if (!line.empty() && line.back() == '\r')
            line.pop_back();
        const std::string text = trimmed(line);
        if (text.empty() || text[0] == ';' || text[0] == '#')
            continue;
        if (text[0] == '[') {
            // This also catches a lone "[", so the text has at least two characters when the
            // brackets are cut off: "[ HOME ]" gives "HOME".
            if (text.back() != ']')
                throw fail(number, "fehlende ']'");
            const std::string name = trimmed(text.substr(1, text.size() - 2));
            if (name.empty())
                throw fail(number, "Alias ohne Namen");
            // Names are compared exactly, so [Home] and [HOME] are two aliases.
            if (std::any_of(config.aliases_.begin(), config.aliases_.end(), [&](const Alias& a) { return a.name == name; }))
                throw fail(number, "Alias \"" + name + "\" doppelt");
            config.aliases_.push_back({name, {}});
            continue;
        }
        if (config.aliases_.empty())
            throw fail(number, "Parameter außerhalb eines Alias-Abschnitts");
        // The name before '=' must not be empty, but the value may be: "PATH=" passes.
        if (text.find('=') == std::string::npos || text[0] == '=')
            throw fail(number, "Parameter ohne '='");
        // Stores the line rather than the trimmed text, so blanks around the parameter survive.
        config.aliases_.back().params.push_back(line);
    }
    // getline ends the loop at the end of the file and on a read error alike; bad() tells them
    // apart.
    if (in.bad())
        throw EngineError(ErrorKind::Io, file.string() + ": Konfiguration kann nicht gelesen werden");
    return config;
}

bool AliasConfig::writeFirst(const std::filesystem::path& file, const std::filesystem::path& home)
{
    const std::string text =
        "; Orvane's aliases: names for folders of tables, offered by the main window's alias list.\n"
        "; Each alias is a line [NAME] followed by its parameters, one NAME=VALUE a line; PATH=\n"
        "; is the folder the open dialog starts in. Lines starting with ';' or '#' are comments.\n"
        "; Orvane wrote this file at its first start; change it as you like, the changes count\n"
        "; from its next start. ORVANE_ENGINE_CONFIG may name another file to read instead.\n"
        ";\n"
        "; Another alias, for example:\n"
        "; [KUNDEN]\n"
        "; TYPE=STANDARD\n"
        "; PATH=/srv/daten/kunden\n"
        "\n"
        "; Your home folder.\n"
        "[HOME]\n"
        "TYPE=STANDARD\n"
        "PATH=" + home.string() + "\n";
    const auto failed = [&](const std::string& why) {
        return EngineError(ErrorKind::Io, file.string() + ": Konfiguration kann nicht angelegt werden: " + why);
    };
    std::error_code ec;
    std::filesystem::create_directories(file.parent_path(), ec);
    if (ec)
        throw failed(ec.message());
    // "x" refuses a file that exists, also one another Orvane made a moment ago.
    std::FILE* out = std::fopen(file.c_str(), "wx");
    if (!out) {
        if (errno == EEXIST)
            return false;
        throw failed(std::strerror(errno));
    }
    const bool written = std::fwrite(text.data(), 1, text.size(), out) == text.size();
    // Kept because fclose may overwrite errno after a failed write.
    const int error = errno;
    // Buffered data may reach the disk only at fclose, so its result counts as much as fwrite's.
    if (std::fclose(out) != 0 || !written) {
        // A partial file left here would make the next call return false as if the configuration
        // existed.
        std::filesystem::remove(file, ec);
        throw failed(std::strerror(written ? errno : error));
    }
    return true;
}

std::vector<std::string> AliasConfig::aliasNames() const
{
    std::vector<std::string> names;
    names.reserve(aliases_.size());
    for (const Alias& a : aliases_)
        names.push_back(a.name);
    return names;
}

std::vector<std::string> AliasConfig::aliasParams(const std::string& alias) const
{
    for (const Alias& a : aliases_)
        if (a.name == alias)
            return a.params;
    // An alias without parameters returns an empty list above; only an unknown name gets here.
    throw EngineError(ErrorKind::InvalidValue, "Alias \"" + alias + "\" ist unbekannt");
}

} // namespace orvane::engine
