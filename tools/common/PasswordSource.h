#pragma once

#include <filesystem>
#include <optional>
#include <string>

namespace orvane::tools {

// Where a command-line tool takes a table's password from: the first line of a password file,
// or a prompt without echo when standard input is a terminal. Never from the command line, and
// it is never printed.
class PasswordSource {
public:
    // `program` names the tool in messages.
    PasswordSource(std::string program, std::optional<std::filesystem::path> passwordFile);

    // nullopt when there is no password to be had (no file, no terminal, or an unreadable
    // file, whose reason goes to standard error).
    std::optional<std::string> password(const std::filesystem::path& table) const;

private:
    std::optional<std::string> fromFile() const;
    static std::optional<std::string> fromTerminal(const std::filesystem::path& table);

    std::string program_;
    std::optional<std::filesystem::path> file_;
};

} // namespace orvane::tools
