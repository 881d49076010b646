/*
 * Splits argv into options and operands for the tools and prints their help, version and error
 * lines. parse() walks argv once, passes each option's value straight to its take callback and
 * collects the rest as operands. A returned number is the exit status to leave with; an empty
 * result means the tool goes on. Help and version end in outputWritten(), so a failed write
 * changes that status, while complaints go to standard error.
 */
#include "tools/common/CommandLine.h"

#include <algorithm>
#include <cerrno>
#include <cstring>

namespace orvane::tools {

namespace {

bool printVersion(const ProgramInfo& program)
{
    std::printf("%.*s (Orvane) %s\n", static_cast<int>(program.name.size()), program.name.data(), ORVANE_VERSION);
    return outputWritten(program.name);
}

// Indents a short name by two and a long one by six, so that long names line up. `-o` with FILE
// becomes "  -o FILE", `--format` with FORMAT "      --format=FORMAT"; a flag shows its name
// alone.
std::string optionTitle(const Option& option)
{
    std::string title = option.name.starts_with("--") ? "      " : "  ";
    title += option.name;
    if (!option.value.empty())
        title += (option.name.starts_with("--") ? "=" : " ") + std::string(option.value);
    return title;
}

} // namespace

CommandLine::CommandLine(ProgramInfo program, std::vector<Option> options)
    : program_(program), options_(std::move(options))
{
    // These two have an empty take, which would throw if called. parse() never calls it: it
    // answers the bare names itself and rejects `--help=x` because the placeholder is empty. They
    // are in the list so that the help shows them, after the tool's own options.
    options_.push_back({"--help", "", "print this help and exit", {}});
    options_.push_back({"--version", "", "print the version and exit", {}});
}

std::optional<int> CommandLine::parse(int argc, char** argv, std::vector<std::string>& operands) const
{
    bool optionsEnded = false;
    for (int i = 1; i < argc; ++i) {
        const std::string_view argument = argv[i];
        if (optionsEnded || argument == "-" || !argument.starts_with("-")) {
            operands.emplace_back(argument);
            continue;
        }
        if (argument == "--") {
            optionsEnded = true;
            continue;
        }
        std::string_view name = argument;
        std::optional<std::string_view> value;
        // Only long options are split, at the first '=': `--format=a=b` gives "a=b", and
        // `--format=` gives an empty value that still counts as present. `-o=x` is looked up
        // whole.
        if (const auto equals = argument.find('='); argument.starts_with("--") && equals != std::string_view::npos) {
            name = argument.substr(0, equals);
            value = argument.substr(equals + 1);
        }
        if ((name == "--help" || name == "--version") && !value) {
            const bool written = name == "--help" ? printHelp() : printVersion(program_);
            return written ? 0 : ExitWriteError;
        }
        const auto option = std::find_if(options_.begin(), options_.end(), [&](const Option& o) { return o.name == name; });
        if (option == options_.end())
            return usage("Unbekannte Option " + std::string(name) + ".");
        if (option->value.empty() && value)
            return usage(std::string(name) + " nimmt keinen Wert.");
        if (!option->value.empty() && !value) {
            if (i + 1 >= argc)
                return usage(std::string(name) + " braucht einen Wert.");
            // The next argument is taken whatever it looks like: in `--format --help` the value is
            // "--help". The increment keeps the loop from reading it again.
            value = argv[++i];
        }
        try {
            // Runs once per occurrence, in argv order, so options before a bad argument have
            // already taken effect when usage() is reached.
            option->take(value.value_or(""));
        } catch (const UsageError& error) {
            return usage(error.what());
        }
    }
    return std::nullopt;
}

std::optional<int> CommandLine::parseTable(int argc, char** argv, std::string& table) const
{
    std::vector<std::string> operands;
    if (const auto done = parse(argc, argv, operands))
        return done;
    if (operands.empty())
        return usage("Keine Tabelle angegeben.");
    if (operands.size() > 1)
        return usage("Nur eine Tabelle angeben.");
    table = operands.front();
    return std::nullopt;
}

int CommandLine::usage(const std::string& problem) const
{
    std::fprintf(stderr, "%.*s: %s\nAufruf: %.*s %.*s\n", static_cast<int>(program_.name.size()), program_.name.data(),
                 problem.c_str(), static_cast<int>(program_.name.size()), program_.name.data(),
                 static_cast<int>(program_.synopsis.size()), program_.synopsis.data());
    return ExitUsage;
}

bool CommandLine::printHelp() const
{
    std::string text = "Usage: " + std::string(program_.name) + " " + std::string(program_.synopsis) + "\n" +
                       std::string(program_.summary) + "\n\nOptions:\n";
    for (const Option& option : options_) {
        std::string title = optionTitle(option);
        // Help texts start at column 30, or two spaces after a longer title: 27 characters are
        // padded to 30, 29 to 31.
        title.resize(std::max<std::size_t>(title.size() + 2, 30), ' ');
        text += title + std::string(option.help) + "\n";
    }
    if (!program_.details.empty())
        text += "\n" + std::string(program_.details);
    std::fputs(text.c_str(), stdout);
    return outputWritten(program_.name);
}

std::optional<int> helpOrVersion(const ProgramInfo& program, int argc, char** argv)
{
    for (int i = 1; i < argc && std::string_view(argv[i]) != "--"; ++i) {
        if (std::string_view(argv[i]) == "--help" || std::string_view(argv[i]) == "--version") {
            // parse() starts at index 1, so argv[0] only fills the first slot. The other arguments
            // stay out, since this empty option list would reject them as unknown.
            char* alone[] = {argv[0], argv[i]};
            std::vector<std::string> none;
            return CommandLine(program, {}).parse(2, alone, none);
        }
    }
    return std::nullopt;
}

bool outputWritten(std::string_view program)
{
    // Cleared first so that a stale errno is not taken for the flush's own. The stream's error
    // flag, checked below, also covers writes that failed earlier.
    errno = 0;
    const bool flushed = std::fflush(stdout) == 0;
    const int error = errno;
    if (flushed && !std::ferror(stdout))
        return true;
    // A failure of an earlier, buffered write leaves no errno behind.
    report(program, std::string("Standardausgabe: ") + (error != 0 ? std::strerror(error) : "Schreibfehler"));
    return false;
}

void report(std::string_view program, std::string_view message)
{
    std::fprintf(stderr, "%.*s: %.*s\n", static_cast<int>(program.size()), program.data(), static_cast<int>(message.size()),
                 message.data());
}

} // namespace orvane::tools
