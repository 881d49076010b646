/*
 * Generates two benchmark tables through TableWriter, one of small fixed fields and one of BLOBs.
 * Contents depend only on the record index and fixed seeds, so runs can be compared. Both
 * functions reuse one vector of values, in the order of the declared fields, append it once per
 * record and call finish() after the last.
 */
#include "tools/gen/BenchTables.h"

#include "engine/writer/TableWriter.h"

#include <algorithm>
#include <cmath>
#include <string>

namespace orvane::gen {
namespace {

using engine::FieldType;
using engine::TableWriter;
using engine::Value;

// xorshift32: fast, reproducible filler so that every run writes the same table.
class Filler {
public:
    // A xorshift state of zero would yield zero forever; setting the lowest bit rules that out.
    explicit Filler(std::uint32_t seed) : x_(seed | 1) {}
    std::uint32_t next()
    {
        x_ ^= x_ << 13;
        x_ ^= x_ >> 17;
        x_ ^= x_ << 5;
        return x_;
    }

private:
    std::uint32_t x_;
};

} // namespace

void writeBenchRecords(const std::filesystem::path& file, std::int64_t records)
{
    TableWriter w(file, {{"Name", FieldType::Alpha, 20}, {"Nummer", FieldType::Long, 0},
                         {"Betrag", FieldType::Number, 0}, {"Datum", FieldType::Date, 0},
                         {"Aktiv", FieldType::Logical, 0}});
    const std::int32_t firstDay = engine::dayFromCivil(1990, 1, 1);
    std::vector<Value> values(5);
    for (std::int64_t i = 0; i < records; ++i) {
        values[0] = "Datensatz " + std::to_string(i + 1);
        values[1] = static_cast<std::int32_t>(i + 1);
        // Runs from 0.00 to 999.99 and then repeats: i = 123456 gives 234.56.
        values[2] = static_cast<double>(i % 100000) / 100.0;
        // Dates repeat after 15000 days, so they stay between 1 January 1990 and 25 January 2031
        // however many records are asked for.
        values[3] = engine::Date{firstDay + static_cast<std::int32_t>(i % 15000)};
        values[4] = engine::Logical{static_cast<std::int32_t>(i % 2)};
        w.append(values);
    }
    w.finish();
}

void writeBenchBlobs(const std::filesystem::path& file, std::int64_t records)
{
    constexpr double MaxExponent = 20.0; // 2^20 bytes = 1 MiB
    TableWriter w(file, {{"Nr", FieldType::Long, 0}, {"Daten", FieldType::Binary, 20}});
    // Separate generators keep the sequence of sizes independent of how many words the contents
    // use up.
    Filler sizes(12345);
    Filler content(777);
    std::vector<Value> values(2);
    for (std::int64_t i = 0; i < records; ++i) {
        // Sizes spread evenly on a log scale from 1 byte to 1 MiB; the first records pin the
        // extremes so that even a short table has every placement.
        std::size_t size;
        if (i == 0)
            size = 1 << 20;
        else if (i == 1)
            size = 5;
        else
            size = static_cast<std::size_t>(std::exp2(MaxExponent * (sizes.next() % 10000) / 10000.0));
        // The draw modulo 10000 sets the exponent: 0 gives 1 byte, 5000 gives 2^10 = 1024 bytes,
        // 9999 just under 1 MiB. The size is thus never zero.
        std::vector<std::uint8_t> blob(size);
        for (std::size_t b = 0; b < size; b += 4) {
            const std::uint32_t v = content.next();
            // Each word supplies four bytes, lowest first. The second condition cuts off the last
            // word: with size 5, the round at b = 4 stores a single byte.
            for (std::size_t k = 0; k < 4 && b + k < size; ++k)
                blob[b + k] = static_cast<std::uint8_t>(v >> (8 * k));
        }
        values[0] = static_cast<std::int32_t>(i + 1);
        values[1] = std::move(blob);
        w.append(values);
    }
    w.finish();
}

} // namespace orvane::gen
