/*
 * Reads and writes whole files as byte vectors, so that a test can damage a table in memory and
 * write the copy out, and turns a check report into failure text or a yes-or-no search.
 */
#include "CheckTestSupport.h"

#include <algorithm>
#include <cstdlib>
#include <fstream>
#include <iterator>

namespace checktest {

Bytes load(const std::filesystem::path& file)
{
    std::ifstream in(file, std::ios::binary);
    // A file that cannot be opened gives an empty vector, not an error.
    return Bytes(std::istreambuf_iterator<char>(in), {});
}

void save(const std::filesystem::path& file, const Bytes& bytes)
{
    std::ofstream(file, std::ios::binary | std::ios::trunc)
        .write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
}

std::string lines(const orvane::engine::CheckReport& report)
{
    std::string text;
    for (const std::string& line : report.problems)
        text += "  " + line + "\n";
    return text.empty() ? "  (keine Probleme)\n" : text;
}

bool mentions(const orvane::engine::CheckReport& report, const std::string& text)
{
    return std::any_of(report.problems.begin(), report.problems.end(),
                       [&](const std::string& line) { return line.find(text) != std::string::npos; });
}

std::filesystem::path corpusDir() { return ORVANE_CORPUS_DIR; }

bool corpusRequired()
{
    const char* ci = std::getenv("CI");
    // An empty CI variable counts as unset.
    return ci && *ci;
}

} // namespace checktest
