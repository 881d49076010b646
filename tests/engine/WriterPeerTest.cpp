// Tables written by TableWriter, read by Debian's pxlib: an independent reader must find the
// same fields, record count and values at every table level, encrypted or not.
#include "Fixture.h"

#include "engine/writer/TableWriter.h"

#include <gtest/gtest.h>

extern "C" {
#include <paradox.h>
}

#include <cstring>
#include <memory>

using namespace orvane::engine;

namespace {

// The version reaches beyond the writer's options: from 10 on the test also gives the table a Long
// field at the end of the record.
struct PeerCase {
    int version;
    int blockKiB;
    bool encrypted;
};

// GoogleTest finds this by argument-dependent lookup, so it has to stay in the namespace of
// PeerCase; without it a failure would print the parameter as raw bytes.
void PrintTo(const PeerCase& p, std::ostream* os)
{
    *os << "version " << p.version << ", " << p.blockKiB << " KiB" << (p.encrypted ? ", encrypted" : "");
}

class WriterPeer : public ::testing::TestWithParam<PeerCase> {
protected:
    static void SetUpTestSuite() { PX_boot(); }
    static void TearDownTestSuite() { PX_shutdown(); }
};

std::string nameOf(int i) { return "Eintrag " + std::to_string(i); }
// Multiples of 0.125 are exact in binary (record 1 gives -2.375), so the value read back can be
// compared with EXPECT_EQ and no tolerance.
double amountOf(int i) { return i * -2.5 + 0.125; }
std::int32_t dayOf(int i) { return dayFromCivil(1999, 12, 31) + i; }

TEST_P(WriterPeer, PxlibReadsFieldsRecordsAndValues)
{
    const PeerCase p = GetParam();
    std::vector<FieldSpec> fields = {{"Name", FieldType::Alpha, 16}, {"Betrag", FieldType::Number, 0},
                                     {"Datum", FieldType::Date, 0}, {"Kurz", FieldType::Short, 0}};
    if (p.version >= 10)
        fields.push_back({"Lang", FieldType::Long, 0});
    WriterOptions options;
    options.versionByte = p.version;
    options.blockSizeKiB = p.blockKiB;
    if (p.encrypted)
        options.password = "peer";

    fixture::TempDir dir;
    const auto file = dir.path() / "PEER.DB";
    constexpr int Records = 150;
    {
        // The inner block destroys the writer before pxlib opens the file.
        TableWriter writer(file, fields, options);
        for (int i = 0; i < Records; ++i) {
            // The Short runs from -75 to 74, so both signs and zero pass through the file.
            std::vector<Value> values = {nameOf(i), amountOf(i), Date{dayOf(i)}, std::int32_t{i - 75}};
            if (p.version >= 10)
                values.emplace_back(std::in_place_type<std::int32_t>, i * 1000003);
            writer.append(values);
        }
    }

    // Declared after `dir`, the document is closed and freed before the folder goes away, also
    // when an ASSERT leaves the test early.
    std::unique_ptr<pxdoc_t, void (*)(pxdoc_t*)> doc(PX_new(), [](pxdoc_t* d) {
        PX_close(d);
        PX_delete(d);
    });
    // No password is handed to pxlib here, for encrypted tables either.
    ASSERT_EQ(PX_open_file(doc.get(), file.c_str()), 0);
    ASSERT_EQ(PX_get_num_fields(doc.get()), static_cast<int>(fields.size()));
    EXPECT_EQ(PX_get_num_records(doc.get()), Records);
    const pxfield_t* pxFields = PX_get_fields(doc.get());
    for (std::size_t f = 0; f < fields.size(); ++f) {
        EXPECT_STREQ(pxFields[f].px_fname, fields[f].name.c_str());
        EXPECT_EQ(pxFields[f].px_ftype, static_cast<int>(fields[f].type));
    }

    std::vector<char> record(static_cast<std::size_t>(PX_get_recordsize(doc.get())));
    // The first two records, the last one, and the two where the Short turns from -1 (74) to 0
    // (75).
    for (int i : {0, 1, 74, 75, Records - 1}) {
        SCOPED_TRACE("record " + std::to_string(i));
        ASSERT_NE(PX_get_record(doc.get(), i, record.data()), nullptr);
        char* name = nullptr;
        ASSERT_GT(PX_get_data_alpha(doc.get(), record.data(), 16, &name), 0);
        EXPECT_STREQ(name, nameOf(i).c_str());
        // pxlib allocated the text, so it goes back through the document's own free function.
        doc->free(doc.get(), name);
        double amount = 0;
        // Offsets are the sums of the field sizes before: Alpha 16, Number 8, Date 4 and Short 2
        // put the values at 0, 16, 24, 28 and, for the Long, 30. A change to `fields` must be
        // carried over to these numbers.
        ASSERT_GT(PX_get_data_double(doc.get(), record.data() + 16, 8, &amount), 0);
        EXPECT_EQ(amount, amountOf(i));
        // pxlib's own blank test for 4-byte values is unreliable on 64-bit; these are never blank.
        long day = 0;
        PX_get_data_long(doc.get(), record.data() + 24, 4, &day);
        EXPECT_EQ(day, dayOf(i));
        short shortValue = 0;
        PX_get_data_short(doc.get(), record.data() + 28, 2, &shortValue);
        EXPECT_EQ(shortValue, i - 75);
        if (p.version >= 10) {
            long longValue = 0;
            PX_get_data_long(doc.get(), record.data() + 30, 4, &longValue);
            EXPECT_EQ(longValue, i * 1000003L);
        }
    }
}

INSTANTIATE_TEST_SUITE_P(Levels, WriterPeer,
                         ::testing::Values(PeerCase{12, 4, false}, PeerCase{12, 2, true}, PeerCase{11, 1, true},
                                           PeerCase{9, 16, false}, PeerCase{4, 1, true}, PeerCase{3, 2, false}),
                         [](const auto& info) {
                             // Test names may hold letters, digits and underscores, hence
                             // "v12_2KiB_encrypted" and not the text of PrintTo.
                             return "v" + std::to_string(info.param.version) + "_" + std::to_string(info.param.blockKiB)
                                    + "KiB" + (info.param.encrypted ? "_encrypted" : "");
                         });

} // namespace
