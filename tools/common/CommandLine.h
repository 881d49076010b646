#pragma once

#include <cstdio>
#include <functional>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

// The command line shared by the tools: options before, between and after the operands, long
// options as `--name value` or `--name=value`, `--` ending the options, `-` an operand, and
// --help and --version for every program.
namespace orvane::tools {

// The exit status of a wrong call, the same in every tool.
constexpr int ExitUsage = 64;
// The exit status when the tool's own output could not be written.
constexpr int ExitWriteError = 2;

// What --help prints around the options.
struct ProgramInfo {
    std::string_view name;     // "orvane-export"
    std::string_view synopsis; // the arguments after the name, shown after "Usage:" and "Aufruf:"
    std::string_view summary;  // one sentence, the man page's NAME line
    std::string_view details;  // paragraphs after the options (exit status …), may be empty
};

// A bad value for an option, or operands that do not fit; the message is German.
class UsageError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

struct Option {
    std::string_view name;  // "--format", or a short "-o"
    std::string_view value; // the value's placeholder in the help ("FORMAT"); empty for a flag
    std::string_view help;
    // Takes the option's value (empty for a flag); throws UsageError when it is not one.
    std::function<void(std::string_view value)> take;
};

class CommandLine {
public:
    CommandLine(ProgramInfo program, std::vector<Option> options);

    // Reads argv[1…] into the options and `operands`. Returns the exit status when the program
    // is done already: 0 after printing the help or version, ExitUsage after a usage error
    // (reported on standard error).
    std::optional<int> parse(int argc, char** argv, std::vector<std::string>& operands) const;
    // parse() for a program whose one operand is a table.
    std::optional<int> parseTable(int argc, char** argv, std::string& table) const;

    // Reports `problem` with the usage line on standard error; returns ExitUsage.
    int usage(const std::string& problem) const;

private:
    // Both tell whether standard output took it all.
    bool printHelp() const;

    ProgramInfo program_;
    std::vector<Option> options_;
};

// --help and --version for a program whose other arguments are read elsewhere (the window
// program passes them to Qt): prints and returns 0 when argv asks for either, else nothing.
std::optional<int> helpOrVersion(const ProgramInfo& program, int argc, char** argv);

// Flushes standard output and tells whether everything written to it arrived; if not, says so
// on standard error, naming the program. Tools return ExitWriteError then.
bool outputWritten(std::string_view program);

// "program: message" on standard error, the form of every message that names a file.
void report(std::string_view program, std::string_view message);

} // namespace orvane::tools
