#pragma once

#include <filesystem>
#include <string>
#include <vector>

namespace orvane::engine {

// The engine's alias configuration: an INI-style file with one [section] per alias whose lines
// are the alias's parameters (TYPE=…, PATH=…), kept exactly as written and in file order.
// Blank lines and lines starting with ';' or '#' are comments.
class AliasConfig {
public:
    // The environment variable that names the configuration file.
    static constexpr const char* EnvironmentVariable = "ORVANE_ENGINE_CONFIG";

    // The file named by the environment variable, else engine.ini in the user's configuration
    // folder ($XDG_CONFIG_HOME/orvane, or ~/.config/orvane).
    static std::filesystem::path defaultPath();

    // Reads `file`. A missing file gives no aliases; an unreadable or malformed one throws
    // EngineError naming the file and line.
    static AliasConfig load(const std::filesystem::path& file);
    static AliasConfig loadDefault() { return load(defaultPath()); }

    // Writes a first configuration into `file`, making its folder: comments on the format and
    // the one alias HOME whose PATH is `home`. A file that exists is left alone (false). Throws
    // EngineError naming the file when it cannot be written.
    static bool writeFirst(const std::filesystem::path& file, const std::filesystem::path& home);

    std::vector<std::string> aliasNames() const;
    // Throws EngineError for an unknown alias.
    std::vector<std::string> aliasParams(const std::string& alias) const;

private:
    struct Alias {
        std::string name;
        std::vector<std::string> params;
    };
    std::filesystem::path file_;
    std::vector<Alias> aliases_;
};

} // namespace orvane::engine
