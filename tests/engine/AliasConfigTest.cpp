/*
 * Checks how AliasConfig reads its file of aliases, finds it through the environment and writes a
 * first one. The tests work in temporary folders of their own, mostly on a small text that
 * writeText() puts into engine.ini there. What must fail is expected as an EngineError, and where
 * the message matters the test looks for the file's name, and for malformed text also the line, in
 * it.
 */
#include "Fixture.h"

#include "engine/alias/AliasConfig.h"
#include "engine/EngineError.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>

using namespace orvane::engine;
using fixture::TempDir;

namespace {

std::filesystem::path writeText(const TempDir& dir, const std::string& text)
{
    return dir.write("engine.ini", fixture::Bytes(text.begin(), text.end()));
}

} // namespace

TEST(AliasConfig, KeepsAliasesAndTheirLinesAsWrittenInFileOrder)
{
    TempDir dir;
    // The text mixes both line ends, both comment signs and a blank line. The carriage return
    // belongs to the line end and is dropped, but the space before it belongs to the value:
    // "path=/data/demo tables " keeps it. Spaces inside the brackets are no part of the name, so
    // "[ SERVER ]" is found as SERVER.
    const auto file = writeText(dir, "; sample\r\n"
                                     "[DEMO]\r\n"
                                     "TYPE=STANDARD\r\n"
                                     "path=/data/demo tables \r\n"
                                     "\n"
                                     "# server\n"
                                     "[ SERVER ]\n"
                                     "SERVER NAME=host:/db\n"
                                     "[EMPTY]\n");
    const AliasConfig config = AliasConfig::load(file);
    EXPECT_EQ(config.aliasNames(), (std::vector<std::string>{"DEMO", "SERVER", "EMPTY"}));
    EXPECT_EQ(config.aliasParams("DEMO"), (std::vector<std::string>{"TYPE=STANDARD", "path=/data/demo tables "}));
    EXPECT_EQ(config.aliasParams("SERVER"), (std::vector<std::string>{"SERVER NAME=host:/db"}));
    EXPECT_TRUE(config.aliasParams("EMPTY").empty());
    // An alias without lines gives an empty list, an alias that does not exist an error, so a
    // caller can tell the two apart.
    EXPECT_THROW(config.aliasParams("NONE"), EngineError);
}

TEST(AliasConfig, AMissingFileMeansNoAliases)
{
    TempDir dir;
    EXPECT_TRUE(AliasConfig::load(dir.path() / "none.ini").aliasNames().empty());
}

TEST(AliasConfig, MalformedFilesNameTheFileAndLine)
{
    // Lines count from 1 and blank ones count too: in "[A]\n\nno equals sign\n" the bad line is
    // the third. An alias named twice is reported at its second header.
    const struct {
        const char* text;
        const char* where;
    } cases[] = {
        {"PATH=/x\n", "Zeile 1"},
        {"[A]\nPATH=/x\n[B\n", "Zeile 3"},
        {"[A]\n\nno equals sign\n", "Zeile 3"},
        {"[A]\n=value\n", "Zeile 2"},
        {"[A]\n[]\n", "Zeile 2"},
        {"[A]\n[A]\n", "Zeile 2"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        TempDir dir;
        const auto file = writeText(dir, c.text);
        try {
            AliasConfig::load(file);
            ADD_FAILURE();
        } catch (const EngineError& e) {
            EXPECT_NE(std::string(e.what()).find("engine.ini"), std::string::npos) << e.what();
            EXPECT_NE(std::string(e.what()).find(c.where), std::string::npos) << e.what();
        }
    }
}

TEST(AliasConfig, AnUnreadableFileIsAnError)
{
    TempDir dir;
    // The folder itself is given as the file: it exists, so this is not the missing file that
    // means no aliases.
    EXPECT_THROW(AliasConfig::load(dir.path()), EngineError);
}

TEST(AliasConfig, TheEnvironmentNamesTheFile)
{
    TempDir dir;
    const auto file = writeText(dir, "[X]\nPATH=/x\n");
    ::setenv(AliasConfig::EnvironmentVariable, file.c_str(), 1);
    EXPECT_EQ(AliasConfig::defaultPath(), file);
    EXPECT_EQ(AliasConfig::loadDefault().aliasNames(), std::vector<std::string>{"X"});
    ::unsetenv(AliasConfig::EnvironmentVariable);
    ::setenv("XDG_CONFIG_HOME", dir.path().c_str(), 1);
    // With the variable unset the path is built below XDG_CONFIG_HOME. Nothing was written there:
    // defaultPath() names a file whether or not it exists.
    EXPECT_EQ(AliasConfig::defaultPath(), dir.path() / "orvane" / "engine.ini");
}

TEST(AliasConfig, AFirstConfigurationHoldsTheHomeAliasAndNeverReplacesAFile)
{
    TempDir dir;
    // Neither "config" nor "orvane" exists yet, so writeFirst() has to create both folders.
    const auto file = dir.path() / "config" / "orvane" / "engine.ini";
    const std::filesystem::path home = "/home/anna maria";
    ASSERT_TRUE(AliasConfig::writeFirst(file, home));
    const AliasConfig config = AliasConfig::load(file);
    EXPECT_EQ(config.aliasNames(), std::vector<std::string>{"HOME"});
    EXPECT_EQ(config.aliasParams("HOME"), (std::vector<std::string>{"TYPE=STANDARD", "PATH=/home/anna maria"}));
    // The file is read directly here, because load() does not hand out comment lines.
    std::ifstream in(file);
    std::string first;
    std::getline(in, first);
    EXPECT_EQ(first.substr(0, 2), "; ");

    const auto own = writeText(dir, "[OWN]\nPATH=/x\n");
    EXPECT_FALSE(AliasConfig::writeFirst(own, home));
    EXPECT_EQ(AliasConfig::load(own).aliasNames(), std::vector<std::string>{"OWN"});
}

TEST(AliasConfig, AFirstConfigurationThatCannotBeWrittenIsAnErrorNamingTheFile)
{
    TempDir dir;
    // A regular file stands where a folder is needed, so the path below it cannot be created,
    // whatever rights the test runs with.
    const auto blocker = writeText(dir, "no folder");
    try {
        AliasConfig::writeFirst(blocker / "orvane" / "engine.ini", "/home/x");
        ADD_FAILURE();
    } catch (const EngineError& e) {
        EXPECT_NE(std::string(e.what()).find("engine.ini"), std::string::npos) << e.what();
    }
    EXPECT_TRUE(std::filesystem::is_regular_file(blocker));
}
