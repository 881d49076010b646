// orvane-collate: learns the engines' sort orders from their own sorted output and writes what
// it proves as engine/format/CollationTables.inc. Run by hand over a folder of real tables:
//
//   orvane-collate FOLDER [--out FILE]   learn from every file; write the table to FILE
//   orvane-collate FOLDER --holdout      learn from every other file (by name), check the rest
//
// Exit status: 0 done (with --holdout: no checked pair out of order), 1 pairs out of order,
// 2 the folder or the output cannot be read or written, 64 usage error.

#include "engine/format/CodePage.h"
#include "tools/collate/Evidence.h"
#include "tools/common/CommandLine.h"

#include <chrono>
#include <cstdio>
#include <fstream>
#include <map>
#include <optional>
#include <sstream>

namespace {

using namespace orvane;
using engine::Collation;
namespace fs = std::filesystem;

constexpr orvane::tools::ProgramInfo Program{
    "orvane-collate", "ORDNER [--out DATEI] [--holdout]",
    "Learn the sort orders of Paradox tables from the keys of the tables and secondary indexes in a folder.",
    "Exit status:\n"
    "  0   done; with --holdout: no held-out pair is out of order\n"
    "  1   held-out pairs are out of order\n"
    "  2   the folder cannot be read or the output not be written\n"
    "  64  wrong call\n"};

// A character of the order's code page as it reads, or its byte value where that cannot be said.
std::string shown(std::uint8_t c, int codePage)
{
    if (c > 0x20 && c < 0x7F)
        return std::string(1, static_cast<char>(c));
    try {
        const std::string utf8 = engine::CodePage(codePage).toUtf8(std::string(1, static_cast<char>(c)));
        if (c > 0x7F && utf8 != "\xEF\xBF\xBD")
            return utf8;
    } catch (const std::invalid_argument&) {
    }
    char hex[8];
    std::snprintf(hex, sizeof hex, "\\x%02X", static_cast<unsigned>(c));
    return hex;
}

std::string shown(const std::set<std::uint8_t>& characters, int codePage)
{
    std::string out;
    for (const std::uint8_t c : characters)
        out += shown(c, codePage);
    return out.empty() ? "(none)" : out;
}

const char* relationText(Collation::Relation r)
{
    switch (r) {
    case Collation::Relation::Less: return "<";
    case Collation::Relation::Equal: return "=";
    }
    return "?";
}

const char* relationName(Collation::Relation r)
{
    switch (r) {
    case Collation::Relation::Less: return "Less";
    case Collation::Relation::Equal: return "Equal";
    }
    return "?";
}

struct Order {
    std::vector<const collate::KeySequence*> learnFrom, checkOn;
    int codePage = 0;
};

struct Result {
    collate::Learned learned;
    std::vector<collate::ModelVerdict> models;  // the whole family, judged
    std::vector<engine::CollationModel> agreed; // the models no evidence contradicts
    std::set<std::uint8_t> placed, unplaceable;
    std::map<std::uint8_t, std::uint8_t> openAgainst; // under the models: a character whose order against it is open
    collate::Verdicts verdicts;
};

// The characters of the code page that text holds: not controls, not undefined.
std::vector<std::uint8_t> printable(int codePage)
{
    std::vector<std::uint8_t> out;
    const engine::CodePage page(codePage);
    for (int b = 0x20; b < 0x100; ++b) {
        const std::string utf8 = page.toUtf8(std::string(1, static_cast<char>(b)));
        const auto lead = static_cast<unsigned char>(utf8[0]);
        const bool control = b == 0x7F || (lead == 0xC2 && utf8.size() == 2 && static_cast<unsigned char>(utf8[1]) < 0xA0);
        if (utf8 != "\xEF\xBF\xBD" && !control)
            out.push_back(static_cast<std::uint8_t>(b));
    }
    return out;
}

Result run(const std::string& id, const Order& order)
{
    Result r;
    if (id != "ascii") {
        r.learned = collate::learn(id, order.learnFrom);
        r.models = collate::judgeModels(id, order.codePage, order.learnFrom);
    }
    std::vector<engine::ModelOrder> candidates;
    for (const collate::ModelVerdict& v : r.models)
        if (v.contradictions == 0) {
            r.agreed.push_back(v.model);
            candidates.emplace_back(v.model, id, order.codePage);
        }
    const Collation collation(id, r.learned.facts, std::move(candidates));
    if (collation.candidates().empty()) {
        for (const std::uint8_t c : r.learned.seen)
            (collation.places(c) ? r.placed : r.unplaceable).insert(c);
    } else {
        // A character is placed when the models agree on it against every other one.
        const std::vector<std::uint8_t> all = printable(order.codePage);
        for (const std::uint8_t c : all) {
            const auto open = std::find_if(all.begin(), all.end(), [&](std::uint8_t other) {
                return collation.compare(std::string(1, static_cast<char>(c)), std::string(1, static_cast<char>(other)))
                       == std::partial_ordering::unordered;
            });
            if (open == all.end()) {
                r.placed.insert(c);
            } else {
                r.unplaceable.insert(c);
                r.openAgainst[c] = *open;
            }
        }
    }
    r.verdicts = collate::check(collation, order.checkOn);
    return r;
}

// Which candidate models agree with the evidence, and which parameters it settles.
void reportModels(const std::string& id, const Order& order, const Result& r)
{
    if (r.models.empty())
        return;
    std::printf("%s: %zu of %zu candidate models agree with the evidence\n", id.c_str(), r.agreed.size(), r.models.size());
    if (r.agreed.empty()) {
        std::printf("  no model fits, the family is too small; the single facts are used. First contradictions:\n");
        std::set<std::string> shownOnce;
        for (const collate::ModelVerdict& v : r.models)
            if (shownOnce.insert(v.firstContradiction).second && shownOnce.size() <= 5)
                std::printf("    %s (%s)\n", v.firstContradiction.c_str(), v.model.text().c_str());
        return;
    }
    for (int p = 0; p < engine::CollationModel::Parameters; ++p) {
        std::set<std::string> kept, all;
        for (const collate::ModelVerdict& v : r.models)
            all.insert(v.model.parameterValue(p));
        for (const engine::CollationModel& m : r.agreed)
            kept.insert(m.parameterValue(p));
        std::string values;
        for (const std::string& v : kept)
            values += (values.empty() ? "" : ", ") + v;
        std::printf("  %-10s %s %s\n", std::string(engine::CollationModel::parameterName(p)).c_str(),
                    kept.size() == 1 && all.size() > 1 ? "settled:" : all.size() == 1 ? "fixed:  " : "open:   ", values.c_str());
    }
    std::printf("  placed:    %s\n", shown(r.placed, order.codePage).c_str());
    std::map<std::uint8_t, std::set<std::uint8_t>> byNeighbour;
    for (const auto& [c, against] : r.openAgainst)
        byNeighbour[against].insert(c);
    for (const auto& [against, characters] : byNeighbour)
        std::printf("  open:      %s, because the models disagree on them against %s\n", shown(characters, order.codePage).c_str(),
                    shown(against, order.codePage).c_str());
}

std::string today()
{
    const auto days = std::chrono::floor<std::chrono::days>(std::chrono::system_clock::now());
    const std::chrono::year_month_day date(days);
    char text[16];
    std::snprintf(text, sizeof text, "%04d-%02u-%02u", static_cast<int>(date.year()), static_cast<unsigned>(date.month()),
                  static_cast<unsigned>(date.day()));
    return text;
}

std::string generated(const std::string& command, const std::map<std::string, Order>& orders, const std::map<std::string, Result>& results)
{
    std::ostringstream out;
    out << "// Generated by orvane-collate (tools/collate) on " << today() << "; do not edit. Made with:\n"
        << "//   " << command << "\n"
        << "// Per sort order, relations between two characters (bytes in the order's code page) as the key\n"
        << "// order of real tables and secondary indexes shows them, none implied by the others: where\n"
        << "// adjacent keys first differ, the first key's character sorts before the second's; characters\n"
        << "// put before each other both ways are tied. Nothing from the files themselves is kept.\n"
        << "// Characters in no relation have no known place. Orders with candidate models (below) do\n"
        << "// without them.\n";
    std::size_t facts = 0, models = 0;
    for (const auto& [id, result] : results) {
        facts += id == "ascii" ? 0 : result.learned.facts.size();
        models += result.agreed.size();
    }
    out << "constexpr std::array<LearnedFact, " << facts << "> Learned{{\n";
    for (const auto& [id, result] : results) {
        if (id == "ascii")
            continue;
        const int cp = orders.at(id).codePage;
        out << "//\n// " << id << " (code page " << cp << "), from " << orders.at(id).learnFrom.size() << " file(s)\n";
        if (result.agreed.empty())
            out << "//   placed:        " << shown(result.placed, cp) << "\n"
                << "//   cannot place:  " << shown(result.unplaceable, cp) << "\n";
        for (const Collation::Fact& f : result.learned.facts) {
            char line[96];
            std::snprintf(line, sizeof line, "{\"%s\", {0x%02X, %s, 0x%02X}}, ", id.c_str(), static_cast<unsigned>(f.low),
                          relationName(f.relation), static_cast<unsigned>(f.high));
            out << line << "// " << shown(f.low, cp) << ' ' << relationText(f.relation) << ' ' << shown(f.high, cp) << "\n";
        }
    }
    out << "}};\n\n"
        << "// Per Latin sort order, the candidate models (CollationModel.h) that agree with every pair of\n"
        << "// adjacent keys; where there are any, they decide and the facts above are not used.\n"
        << "constexpr std::array<LearnedModel, " << models << "> Models{{\n";
    for (const auto& [id, result] : results) {
        if (result.agreed.empty())
            continue;
        const int cp = orders.at(id).codePage;
        out << "//\n// " << id << ": " << result.agreed.size() << " of " << result.models.size() << " models\n"
            << "//   placed:        " << shown(result.placed, cp) << "\n"
            << "//   open:          " << shown(result.unplaceable, cp) << "\n";
        for (const engine::CollationModel& m : result.agreed)
            out << "{\"" << id << "\", \"" << m.text() << "\"},\n";
    }
    out << "}};\n";
    return out.str();
}

} // namespace

int main(int argc, char** argv)
{
    std::optional<fs::path> outFile;
    bool holdout = false;
    const tools::CommandLine commandLine(Program, {
        {"--out", "DATEI", "write the learned tables as C++ source to FILE", [&](std::string_view v) { outFile = fs::path(v); }},
        {"--holdout", "", "learn from every other file by name and check the order of the others", [&](std::string_view) { holdout = true; }},
    });
    std::vector<std::string> operands;
    if (const auto done = commandLine.parse(argc, argv, operands))
        return *done;
    if (operands.size() != 1)
        return commandLine.usage("Genau einen Ordner angeben.");

    std::vector<std::string> skipped;
    std::vector<collate::KeySequence> sequences;
    try {
        sequences = collate::scan(operands[0], skipped);
    } catch (const fs::filesystem_error& e) {
        tools::report(Program.name, e.what());
        return 2;
    }
    // Without --holdout one pass learns from and checks every file; with it, two passes each
    // learn from one half of every order's files (alternating by name) and check the other.
    std::int64_t failed = 0;
    std::map<std::string, Order> orders;
    std::map<std::string, Result> results;
    for (int pass = 0; pass < (holdout ? 2 : 1); ++pass) {
        orders.clear();
        results.clear();
        std::map<std::string, int> seen;
        for (const collate::KeySequence& s : sequences) {
            Order& order = orders[s.order];
            order.codePage = s.codePage;
            const bool checked = seen[s.order]++ % 2 == pass;
            if (!holdout || !checked)
                order.learnFrom.push_back(&s);
            if (!holdout || checked)
                order.checkOn.push_back(&s);
        }
        if (holdout)
            std::printf("%s pass: learn from files %s, check files %s of each order\n", pass == 0 ? "First" : "Second",
                        pass == 0 ? "2, 4, …" : "1, 3, …", pass == 0 ? "1, 3, …" : "2, 4, …");
        std::printf("%-10s %5s %5s %6s %5s %5s %6s %6s %6s %6s %6s  %s\n", "order", "learn", "check", "placed", "less", "ties",
                    "unpl.", "pairs", "order", "failed", "open", "cannot place");
        for (const auto& [id, order] : orders) {
            Result r = run(id, order);
            int less = 0, ties = 0;
            for (const Collation::Fact& f : r.learned.facts)
                ++(f.relation == Collation::Relation::Less ? less : ties);
            std::printf("%-10s %5zu %5zu %6zu %5d %5d %6zu %6lld %6lld %6lld %6lld  %s\n", id.c_str(), order.learnFrom.size(),
                        order.checkOn.size(), id == "ascii" ? std::size_t{256} : r.placed.size(), less, ties, r.unplaceable.size(),
                        static_cast<long long>(r.verdicts.pairs), static_cast<long long>(r.verdicts.ordered),
                        static_cast<long long>(r.verdicts.failed), static_cast<long long>(r.verdicts.open),
                        shown(r.unplaceable, order.codePage).c_str());
            if (r.learned.prefixConflicts > 0)
                std::printf("%-10s %d texts sorted after a longer text beginning with them\n", "", r.learned.prefixConflicts);
            failed += r.verdicts.failed;
            reportModels(id, order, r);
            results.emplace(id, std::move(r));
        }
    }
    for (const std::string& why : skipped)
        std::printf("skipped: %s\n", why.c_str());

    if (outFile) {
        std::string command = "orvane-collate";
        for (int i = 1; i < argc; ++i)
            command += std::string(" ") + argv[i];
        std::ofstream out(*outFile, std::ios::binary);
        out << generated(command, orders, results);
        if (!out.flush()) {
            tools::report(Program.name, outFile->string() + ": kann nicht geschrieben werden");
            return 2;
        }
    }
    if (!tools::outputWritten(Program.name))
        return 2;
    return failed > 0 ? 1 : 0;
}
