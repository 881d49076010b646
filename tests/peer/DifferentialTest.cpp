// Compares orvane-dump with pxlib-dump for every table (*.db, any case) below a folder:
// both dumps, made with --blobs, must be equal byte for byte, and so must the exit status.
//
//   differential-test --dump ORVANE_DUMP --peer PXLIB_DUMP [--faults F] [--passwords F]
//                     [--expect F] [--require] FOLDER
//
// --faults lists pxlib's own faults (table, field or *, reason): values of that field may
// differ, and a listed fault that no longer shows is an error so the list stays true.
// --passwords lists patterns of table paths and the password orvane-dump is given for them.
// --expect lists lines (or parts of lines) that orvane-dump's dump of a table must contain.
// A missing FOLDER skips the test (exit 77), or fails it when --require is given or the
// environment variable CI is set.

#include "tests/common/TsvRows.h"

#include <fcntl.h>
#include <fnmatch.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <map>
#include <optional>
#include <set>
#include <sstream>
#include <string>
#include <vector>

// Runs two dump programs on the same tables and judges their captured output and exit statuses
// against each other. main reads the lists into a Comparison, collects and sorts the table paths,
// and hands them one by one to compare. That calls run for both programs, and when something
// differs, differences walks the lines and sets aside what a listed fault explains. The runs reuse
// the same files in one scratch folder, so they must follow each other. checkFaultsSeen must come
// after the last compare, because the seen marks are set along the way.
extern char** environ;

namespace fs = std::filesystem;

namespace {

constexpr int SkipExitCode = 77;

struct Run {
    // Stays at -1 when the program could not be started; compare reports that for orvane-dump as
    // it would a crash.
    int status = -1; // exit code, or 128 + signal
    std::string out;
    std::string err;
};

std::string readFile(const fs::path& file)
{
    std::ifstream in(file, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

// Runs a program with its standard output and error in files of `scratch`.
Run run(const std::vector<std::string>& arguments, const fs::path& scratch)
{
    const fs::path outFile = scratch / "stdout";
    const fs::path errFile = scratch / "stderr";
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, outFile.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, errFile.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    std::vector<char*> argv;
    // The pointers borrow the text of arguments, which outlives the call; the cast is needed
    // because posix_spawn takes char* const[].
    for (const std::string& argument : arguments)
        argv.push_back(const_cast<char*>(argument.c_str()));
    argv.push_back(nullptr);
    Run result;
    pid_t pid = 0;
    // posix_spawn does not search PATH, so each program must be given by its path.
    if (posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), environ) == 0) {
        int status = 0;
        waitpid(pid, &status, 0);
        // A program killed by signal 11 gives 139, outside the statuses 0 to 2 that compare
        // accepts.
        result.status = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    }
    posix_spawn_file_actions_destroy(&actions);
    result.out = readFile(outFile);
    result.err = readFile(errFile);
    return result;
}

// Gives one part more than there are separators, so a first part always exists: two lines that
// each end in a newline yield three parts, the last empty.
std::vector<std::string> split(const std::string& text, char separator)
{
    std::vector<std::string> parts;
    std::size_t start = 0;
    for (std::size_t end; (end = text.find(separator, start)) != std::string::npos; start = end + 1)
        parts.push_back(text.substr(start, end - start));
    parts.push_back(text.substr(start));
    return parts;
}

// Unescapes \t and \n in the expectation file; any other backslash stays as it is.
std::string unescape(const std::string& text)
{
    std::string result;
    for (std::size_t i = 0; i < text.size(); ++i) {
        // A backslash at the very end gets 0 as its next character and is copied. Two backslashes
        // before a t give one backslash and a tab, since the second one pairs with the t.
        const char next = i + 1 < text.size() ? text[i + 1] : 0;
        if (text[i] == '\\' && (next == 't' || next == 'n')) {
            result += next == 't' ? '\t' : '\n';
            ++i;
        } else {
            result += text[i];
        }
    }
    return result;
}

std::string shorten(const std::string& line)
{
    return line.size() <= 300 ? line : line.substr(0, 300) + "...";
}

struct Fault {
    std::string reason;
    // Set by differences when the fault explains a deviation, and read by checkFaultsSeen.
    bool seen = false;
};

class Comparison {
public:
    Comparison(std::string dump, std::string peer, fs::path root, fs::path scratch)
        : dump_(std::move(dump)), peer_(std::move(peer)), root_(std::move(root)), scratch_(std::move(scratch))
    {
    }

    void addFault(const std::string& table, const std::string& field, const std::string& reason)
    {
        // The table must be written as compare names it, relative to the folder with forward
        // slashes, such as sub/a.db. A second row for the same table and field replaces the first.
        faults_[{table, field}] = Fault{reason};
    }
    void addPassword(const std::string& pattern, const std::string& password) { passwords_.emplace_back(pattern, password); }
    void addExpectation(const std::string& table, const std::string& text) { expected_[table].push_back(unescape(text)); }

    int tables() const { return tables_; }
    int failures() const { return failures_; }

    void compare(const fs::path& table)
    {
        const std::string name = fs::relative(table, root_).generic_string();
        ++tables_;
        std::vector<std::string> dumpCommand{dump_, table.string(), "--blobs"};
        if (const auto password = passwordFor(name)) {
            const fs::path file = scratch_ / "password";
            // The temporary stream is closed at the end of this statement, so the password is in
            // the file before orvane-dump starts.
            std::ofstream(file) << *password << '\n';
            dumpCommand.insert(dumpCommand.end(), {"--password-file", file.string()});
        }
        const Run ours = run(dumpCommand, scratch_);
        const Run theirs = run({peer_, table.string(), "--blobs"}, scratch_);

        std::vector<std::string> problems;
        // Any other status, such as -1 or 139, fails the table at once, even if pxlib-dump ended
        // the same way, and no fault is looked up for it.
        if (ours.status != 0 && ours.status != 1 && ours.status != 2)
            problems.push_back("orvane-dump ended with status " + std::to_string(ours.status) + ": " + shorten(ours.err));
        else if (ours.status != theirs.status || ours.out != theirs.out)
            problems = differences(name, ours, theirs);
        // Checked apart from the peer, so a listed fault does not excuse a missing text.
        for (const std::string& text : expected_[name])
            if (ours.out.find(text) == std::string::npos)
                problems.push_back("the dump lacks the expected \"" + shorten(text) + "\"");

        if (problems.empty()) {
            std::cout << "ok      " << name << '\n';
            return;
        }
        ++failures_;
        std::cout << "FAILED  " << name << '\n';
        for (const std::string& problem : problems)
            std::cout << "        " << problem << '\n';
        if (!ours.err.empty())
            std::cout << "        orvane-dump said: " << shorten(ours.err) << '\n';
        if (!theirs.err.empty())
            std::cout << "        pxlib-dump said: " << shorten(theirs.err) << '\n';
    }

    // Faults that were listed but did not show: the list must describe what happens.
    void checkFaultsSeen()
    {
        for (const auto& [key, fault] : faults_) {
            if (fault.seen)
                continue;
            // Counts as a failure of its own, so a listed table that is not below the folder fails
            // the test too.
            ++failures_;
            std::cout << "FAILED  " << key.first << ": listed pxlib fault in field " << key.second
                      << " did not show (" << fault.reason << ")\n";
        }
    }

private:
    std::optional<std::string> passwordFor(const std::string& name) const
    {
        // The first matching pattern wins, so narrow patterns belong before wide ones. Without
        // FNM_PATHNAME a * also matches slashes: *.db covers sub/a.db.
        for (const auto& [pattern, password] : passwords_)
            if (fnmatch(pattern.c_str(), name.c_str(), 0) == 0)
                return password;
        return std::nullopt;
    }

    // Returns a pointer into the map so that the caller can set seen, or null for an unlisted
    // field; operator[] would instead add a fault that nobody listed.
    Fault* fault(const std::string& table, const std::string& field)
    {
        auto found = faults_.find({table, field});
        return found == faults_.end() ? nullptr : &found->second;
    }

    std::vector<std::string> differences(const std::string& name, const Run& ours, const Run& theirs)
    {
        // A * entry excuses the whole table, exit status included, before any line is compared.
        // Returning no problems makes compare print ok after this known line unless an expectation
        // fails.
        if (Fault* whole = fault(name, "*")) {
            whole->seen = true;
            std::cout << "known   " << name << ": " << whole->reason << '\n';
            return {};
        }
        std::vector<std::string> problems;
        const std::vector<std::string> a = split(ours.out, '\n');
        const std::vector<std::string> b = split(theirs.out, '\n');
        if (a.size() != b.size())
            problems.push_back("orvane-dump printed " + std::to_string(a.size()) + " lines, pxlib-dump " +
                               std::to_string(b.size()));
        bool excused = false;
        // Lines are paired by position, so one inserted line can make all later ones differ; the
        // limit stops that flood. It is tested before each line, so the last line may push the
        // list past 10.
        for (std::size_t i = 0; i < std::min(a.size(), b.size()) && problems.size() < 10; ++i) {
            if (a[i] == b[i])
                continue;
            // The prefix ends in a space, so the third part exists, even if empty. For "# end 12
            // 3" only the 12 is compared.
            if (a[i].starts_with("# end ") && b[i].starts_with("# end ")) {
                // The error counts differ exactly when pxlib failed on an excused value.
                if (split(a[i], ' ')[2] != split(b[i], ' ')[2])
                    problems.push_back("end lines differ: \"" + a[i] + "\" / \"" + b[i] + "\"");
                continue;
            }
            const std::vector<std::string> fieldsA = split(a[i], '\t');
            const std::vector<std::string> fieldsB = split(b[i], '\t');
            // Only record lines are compared by field. Equal field counts keep the index below
            // valid for both sides, and equal first parts make sure the same record is meant.
            if (!a[i].starts_with("R ") || fieldsA.size() != fieldsB.size() || fieldsA[0] != fieldsB[0]) {
                problems.push_back("orvane-dump: " + shorten(a[i]));
                problems.push_back("pxlib-dump:  " + shorten(b[i]));
                continue;
            }
            for (std::size_t f = 1; f < fieldsA.size(); ++f) {
                if (fieldsA[f] == fieldsB[f])
                    continue;
                // Amount=12 gives Amount; a part without = gives the whole part, since substr
                // accepts npos as a length.
                const std::string field = fieldsA[f].substr(0, fieldsA[f].find('='));
                if (Fault* known = fault(name, field)) {
                    known->seen = true;
                    excused = true;
                    continue;
                }
                problems.push_back(fieldsA[0] + ": orvane-dump " + shorten(fieldsA[f]) + " / pxlib-dump " +
                                   shorten(fieldsB[f]));
            }
        }
        // An excused value allows one status difference: orvane-dump 0 against pxlib-dump 2. With
        // 1 against 2, or 0 against 1, the difference is still reported.
        if (ours.status != theirs.status && !(excused && ours.status != 1 && theirs.status == 2))
            problems.push_back("exit status " + std::to_string(ours.status) + " / " + std::to_string(theirs.status));
        if (problems.empty())
            std::cout << "known   " << name << ": pxlib faults listed for it showed\n";
        return problems;
    }

    std::string dump_;
    std::string peer_;
    fs::path root_;
    fs::path scratch_;
    std::map<std::pair<std::string, std::string>, Fault> faults_;
    std::vector<std::pair<std::string, std::string>> passwords_;
    std::map<std::string, std::vector<std::string>> expected_;
    int tables_ = 0;
    int failures_ = 0;
};

int usage()
{
    std::cerr << "usage: differential-test --dump ORVANE_DUMP --peer PXLIB_DUMP [--faults F] [--passwords F]"
                 " [--expect F] [--require] FOLDER\n";
    return 64;
}

bool isTable(const fs::path& file)
{
    std::string extension = file.extension().string();
    // The lambda takes unsigned char because std::tolower is undefined for most negative values,
    // which bytes outside ASCII can have as plain char.
    std::transform(extension.begin(), extension.end(), extension.begin(), [](unsigned char c) { return std::tolower(c); });
    return extension == ".db";
}

} // namespace

int main(int argc, char** argv)
{
    std::map<std::string, std::string> options;
    bool require = false;
    std::optional<fs::path> folder;
    for (int i = 1; i < argc; ++i) {
        const std::string argument = argv[i];
        // Must be tested before the general option branch, which would take the next argument,
        // perhaps the folder, as its value.
        if (argument == "--require")
            require = true;
        else if (argument.starts_with("--") && i + 1 < argc)
            options[argument] = argv[++i];
        else if (!argument.starts_with("--") && !folder)
            folder = argument;
        else
            return usage();
    }
    if (!folder || !options.contains("--dump") || !options.contains("--peer"))
        return usage();

    const char* ci = std::getenv("CI");
    require = require || (ci && *ci);
    if (!fs::is_directory(*folder)) {
        std::cout << "The table folder " << folder->string() << " is absent";
        if (require) {
            std::cout << ", but this run requires it.\n";
            return 1;
        }
        std::cout << ": skipping the comparison with pxlib.\n";
        return SkipExitCode;
    }

    // A writable array, because mkdtemp replaces the X characters in place.
    char scratchName[] = "/tmp/orvane-differential-XXXXXX";
    if (!mkdtemp(scratchName)) {
        std::perror("mkdtemp");
        return 1;
    }
    const fs::path scratch = scratchName;
    Comparison comparison(options["--dump"], options["--peer"], *folder, scratch);
    // at throws for a row with too few columns, so such a list ends the run before any table is
    // compared, with the scratch folder removed on this way out as well.
    try {
        if (options.contains("--faults"))
            for (const auto& row : testsupport::readTsvRows(options["--faults"]))
                comparison.addFault(row.at(0), row.at(1), row.at(2));
        if (options.contains("--passwords"))
            for (const auto& row : testsupport::readTsvRows(options["--passwords"]))
                comparison.addPassword(row.at(0), row.at(1));
        if (options.contains("--expect"))
            for (const auto& row : testsupport::readTsvRows(options["--expect"]))
                comparison.addExpectation(row.at(0), row.at(1));
    } catch (const std::exception& error) {
        std::cerr << "differential-test: bad list: " << error.what() << '\n';
        fs::remove_all(scratch);
        return 64;
    }

    // Directory iteration has no fixed order; sorting first keeps the order of the report the same
    // from run to run.
    std::vector<fs::path> tables;
    for (const auto& entry : fs::recursive_directory_iterator(*folder))
        if (entry.is_regular_file() && isTable(entry.path()))
            tables.push_back(entry.path());
    std::sort(tables.begin(), tables.end());
    for (const fs::path& table : tables)
        comparison.compare(table);
    comparison.checkFaultsSeen();
    fs::remove_all(scratch);

    std::cout << comparison.tables() << " tables compared, " << comparison.failures() << " failures\n";
    // A folder that exists but holds no table fails even without --require, unlike an absent one:
    // a run that compared nothing must not pass.
    if (comparison.tables() == 0) {
        std::cout << "No tables found below " << folder->string() << ".\n";
        return 1;
    }
    return comparison.failures() == 0 ? 0 : 1;
}
