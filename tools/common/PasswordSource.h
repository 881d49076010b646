#pragma once

#include "tools/common/CommandLine.h"

#include <filesystem>
#include <optional>
#include <string>

namespace orvane::tools {

// Where the command-line tools take a table's password from: the first line of a password
// file, or a prompt without echo when standard input is a terminal (and the tool asks there).
// Never from the command line, and it is never printed.
class PasswordSource {
public:
    enum class Terminal { Ask, Never };

    explicit PasswordSource(std::optional<std::filesystem::path> passwordFile, Terminal terminal = Terminal::Ask);

    // The password for `table`, or nullopt when the prompt was ended without one. Throws an
    // EngineError of kind Password, saying what to do, when there is no way to get one: the
    // file cannot be read or its first line is longer than any password (4096 bytes, which is
    // all that is read), or there is neither a file nor a terminal to ask at.
    std::optional<std::string> password(const std::filesystem::path& table) const;

private:
    std::string fromFile() const;
    static std::optional<std::string> fromTerminal(const std::filesystem::path& table);

    std::optional<std::filesystem::path> file_;
    Terminal terminal_;
};

// The option --password-file DATEI, which every tool reading a table takes.
Option passwordFileOption(std::optional<std::filesystem::path>& file);

} // namespace orvane::tools
