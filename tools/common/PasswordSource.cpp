#include "tools/common/PasswordSource.h"

#include <cstdio>
#include <fstream>
#include <iostream>

#include <termios.h>
#include <unistd.h>

namespace orvane::tools {

namespace {

void stripLineEnd(std::string& line)
{
    if (!line.empty() && line.back() == '\r')
        line.pop_back();
}

} // namespace

PasswordSource::PasswordSource(std::string program, std::optional<std::filesystem::path> passwordFile)
    : program_(std::move(program)), file_(std::move(passwordFile))
{
}

std::optional<std::string> PasswordSource::password(const std::filesystem::path& table) const
{
    if (file_)
        return fromFile();
    if (isatty(STDIN_FILENO))
        return fromTerminal(table);
    return std::nullopt;
}

std::optional<std::string> PasswordSource::fromFile() const
{
    std::ifstream in(*file_, std::ios::binary);
    std::string line;
    if (!in || (!std::getline(in, line) && !in.eof())) {
        std::fprintf(stderr, "%s: Die Paßwortdatei %s kann nicht gelesen werden.\n", program_.c_str(), file_->c_str());
        return std::nullopt;
    }
    stripLineEnd(line);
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
        silent.c_lflag |= ECHONL;
        tcsetattr(STDIN_FILENO, TCSAFLUSH, &silent);
    }
    std::string line;
    const bool read = static_cast<bool>(std::getline(std::cin, line));
    if (canHideEcho)
        tcsetattr(STDIN_FILENO, TCSAFLUSH, &saved);
    if (!read)
        return std::nullopt;
    stripLineEnd(line);
    return line;
}

} // namespace orvane::tools
