/*
 * Gets a table's password from one of two places and fails with an error naming the option when
 * neither is available. A password file, once given, is the only source tried: if it cannot be
 * used, the terminal is not asked instead. Both ways read a single line and drop a trailing CR,
 * and both accept an empty line as an empty password.
 */
#include "tools/common/PasswordSource.h"

#include "engine/EngineError.h"

#include <cstdio>
#include <fstream>
#include <iostream>

#include <termios.h>
#include <unistd.h>

namespace orvane::tools {

namespace {

// Far longer than any password; the bound keeps a file whose line does not end (/dev/zero)
// from being read until memory runs out.
constexpr std::size_t MaxPasswordLine = 4096;

// The readers have already removed the '\n'; one CR at most goes here, so "abc\r" becomes "abc".
void stripLineEnd(std::string& line)
{
    if (!line.empty() && line.back() == '\r')
        line.pop_back();
}

} // namespace

PasswordSource::PasswordSource(std::optional<std::filesystem::path> passwordFile, Terminal terminal)
    : file_(std::move(passwordFile)), terminal_(terminal)
{
}

std::optional<std::string> PasswordSource::password(const std::filesystem::path& table) const
{
    if (file_)
        return fromFile();
    if (terminal_ == Terminal::Ask && isatty(STDIN_FILENO))
        return fromTerminal(table);
    throw engine::EngineError(engine::ErrorKind::Password, table.string() + ": Paßwort nötig: --password-file DATEI");
}

std::string PasswordSource::fromFile() const
{
    std::ifstream in(*file_, std::ios::binary);
    std::string line;
    // One byte more than the longest line, and one for the CR of a CR LF.
    for (char c; line.size() <= MaxPasswordLine + 1 && in.get(c) && c != '\n';)
        line += c;
    // bad() and not fail(), because a last line without '\n' ends at the end of the file, which
    // also sets the fail bit.
    if (!in.is_open() || in.bad())
        throw engine::EngineError(engine::ErrorKind::Password, file_->string() + ": Die Paßwortdatei kann nicht gelesen werden");
    // Must come before the length check: 4096 bytes and a CR make 4097, which is still allowed.
    stripLineEnd(line);
    if (line.size() > MaxPasswordLine)
        throw engine::EngineError(engine::ErrorKind::Password, file_->string() + ": Die erste Zeile der Paßwortdatei ist länger als "
                                                                   + std::to_string(MaxPasswordLine) + " Bytes");
    return line;
}

std::optional<std::string> PasswordSource::fromTerminal(const std::filesystem::path& table)
{
    std::fprintf(stderr, "Paßwort für %s: ", table.filename().c_str());
    std::fflush(stderr);
    termios saved{};
    const bool canHideEcho = tcgetattr(STDIN_FILENO, &saved) == 0;
    if (canHideEcho) {
        termios silent = saved;
        silent.c_lflag &= ~static_cast<tcflag_t>(ECHO);
        // With ECHO off, ECHONL still shows the Enter key's line break, so later output starts on
        // a new line. TCSAFLUSH also discards anything typed before the prompt.
        silent.c_lflag |= ECHONL;
        tcsetattr(STDIN_FILENO, TCSAFLUSH, &silent);
    }
    std::string line;
    const bool read = static_cast<bool>(std::getline(std::cin, line));
    if (canHideEcho)
        tcsetattr(STDIN_FILENO, TCSAFLUSH, &saved);
    // Reached after the terminal is restored, so both outcomes leave echo as it was. Only an end
    // of input before any character gives nullopt.
    if (!read)
        return std::nullopt;
    stripLineEnd(line);
    return line;
}

Option passwordFileOption(std::optional<std::filesystem::path>& file)
{
    // The callback keeps a reference, so `file` must outlive the option. If the option is
    // repeated, the last value wins.
    return {"--password-file", "DATEI", "read an encrypted table's password from the first line of DATEI",
            [&file](std::string_view value) { file = value; }};
}

} // namespace orvane::tools
