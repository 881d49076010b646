#pragma once

// Runs a command-line tool as a test sees it: standard input from a file, standard output and
// error together in one text, the exit status.

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

extern char** environ;

namespace testsupport {

struct Outcome {
    int status; // the exit status, -1 when the program did not end by exit
    std::string output;
};

// `args[0]` is the program; `input` becomes its standard input.
inline Outcome runTool(std::vector<std::string> args, const std::string& input = "")
{
    char pattern[] = "/tmp/orvane-run-XXXXXX";
    const std::filesystem::path io = ::mkdtemp(pattern);
    const std::filesystem::path in = io / "in", out = io / "out";
    std::ofstream(in, std::ios::binary) << input;
    std::vector<char*> argv;
    for (std::string& a : args)
        argv.push_back(a.data());
    argv.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 0, in.c_str(), O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 1, out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    posix_spawn_file_actions_adddup2(&actions, 1, 2);
    pid_t pid = 0;
    const int spawned = posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    Outcome outcome{-1, "cannot start " + args[0]};
    if (spawned == 0) {
        int status = 0;
        waitpid(pid, &status, 0);
        std::ifstream result(out, std::ios::binary);
        outcome = {WIFEXITED(status) ? WEXITSTATUS(status) : -1, std::string(std::istreambuf_iterator<char>(result), {})};
    }
    std::error_code ignored;
    std::filesystem::remove_all(io, ignored);
    return outcome;
}

} // namespace testsupport
