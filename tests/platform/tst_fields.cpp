// Fields of an open table: their class family, titles and display texts for every field type,
// and the decoding of text through the table's code page.

#include "platform/BlobField.h"
#include "platform/CodePage.h"
#include "platform/GraphicField.h"
#include "platform/MemoField.h"
#include "platform/Table.h"

#include "engine/writer/TableWriter.h"

#include <QFile>
#include <QDate>
#include <QLocale>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QTest>

#include <cmath>
#include <random>

using namespace orvane::engine;

namespace {

// A plain literal converts to a string_view that ends at its first zero byte. Data with zeros in
// it must come as a string_view with an explicit length, as the values of "Roh" do.
std::vector<std::uint8_t> bytes(std::string_view s)
{
    return {s.begin(), s.end()};
}

// Right-aligns the digits in the fixed array and leaves the places before them zero: "1250" with 2
// decimals fills the last four places and stands for 12.50, "5" for 0.05, an empty text for zero.
// `digits` must hold only 0 to 9 and be no longer than the array, or `start` wraps around.
Bcd bcd(bool negative, int decimals, std::string_view digits)
{
    Bcd value{negative, decimals, {}};
    const std::size_t start = value.digits.size() - digits.size();
    for (std::size_t i = 0; i < digits.size(); ++i)
        value.digits[start + i] = static_cast<std::uint8_t>(digits[i] - '0');
    return value;
}

// 13:45:30.250, that is 49,530 seconds and 250 ms, or 49,530,250 ms after midnight. The display
// texts end at the seconds, so the 250 ms must not show in them.
constexpr std::int32_t MsOfDay = (13 * 3600 + 45 * 60 + 30) * 1000 + 250;

// One field of every type; the first record full, the second with zeros, the other Logical
// value and empty BLOBs (Bytes of zeros are blank to Paradox), the third blank throughout.
QString writeAllTypes(const QTemporaryDir& dir)
{
    const QString path = dir.filePath(QStringLiteral("ALLE.DB"));
    const std::int32_t day = dayFromCivil(2024, 2, 29);
    // The writer takes names as raw bytes of the code page, hence \xe4 for the ä that
    // namesAndTypesFollowTheTable reads back. The number after the type is the size, for Bcd the
    // decimals. The order of the columns is the order of the expected lists in the tests below.
    TableWriter writer(path.toStdString(),
                       {{"Text", FieldType::Alpha, 20}, {"Kurz", FieldType::Short, 0}, {"Lang", FieldType::Long, 0},
                        {"Z\xe4hler", FieldType::AutoInc, 0}, {"Zahl", FieldType::Number, 0}, {"Geld", FieldType::Money, 0},
                        {"Dezimal", FieldType::Bcd, 2}, {"Datum", FieldType::Date, 0}, {"Zeit", FieldType::Time, 0},
                        {"Zeitpunkt", FieldType::Timestamp, 0}, {"Ja", FieldType::Logical, 0}, {"Roh", FieldType::Bytes, 3},
                        {"Memo", FieldType::Memo, 11}, {"Bin\xe4r", FieldType::Binary, 10}, {"Format", FieldType::FmtMemo, 10},
                        {"Ole", FieldType::Ole, 10}, {"Bild", FieldType::Graphic, 10}},
                       WriterOptions{});
    // The day is turned into a double before it is multiplied: 29 February 2024 is day 738,945,
    // and its milliseconds, about 6.4e13, do not fit in 32 bits.
    writer.append({std::string("M\xfcller & S\xf6hne"), 1234, -1234567, 42, 1234.5, 1234.5, bcd(true, 2, "1250"),
                   Date{day}, Time{MsOfDay}, Timestamp{double(day) * 86400000.0 + MsOfDay}, Logical{1},
                   bytes(std::string_view("\x00\x0a\xff", 3)), bytes("Hallo"), bytes("\x01\x02"), bytes("{\\rtf1}"),
                   bytes("OLE"), bytes("BM")});
    writer.append({std::string("x"), 0, 0, 43, 0.0, -0.125, bcd(false, 2, "5"), Date{day}, Time{0},
                   Timestamp{double(day) * 86400000.0}, Logical{0}, bytes(std::string_view("\0\0\0", 3)), bytes(""),
                   bytes(""), bytes(""), bytes(""), bytes("")});
    // Default-constructed values are the blanks. There must be one for each of the 17 columns.
    writer.append(std::vector<Value>(17));
    writer.finish();
    return path;
}

} // namespace

class FieldsTest : public QObject {
    Q_OBJECT

private slots:
    // Runs once before the tests; if a check fails here, Qt Test runs none of them. The tests
    // share `table_` and only read it. The fixed field count also keeps their indexing of lists
    // with 17 entries in range.
    void initTestCase()
    {
        QVERIFY(dir_.isValid());
        path_ = writeAllTypes(dir_);
        table_.SetTableName(path_);
        table_.Open();
        QCOMPARE(table_.FieldCount(), 17);
    }

    void blobFieldsAreExactlyTheBlobTypes()
    {
        const QSet<TFieldType> blobTypes{ftBlob, ftMemo, ftGraphic, ftFmtMemo, ftParadoxOle};
        int blobs = 0;
        for (int i = 0; i < table_.FieldCount(); ++i) {
            TField* field = table_.Fields(i);
            const bool blob = blobTypes.contains(field->DataType());
            // qobject_cast goes by Qt's meta-object and dynamic_cast by the C++ type. Both must
            // agree, so a field class whose meta-object does not match its C++ base is caught
            // here.
            QCOMPARE(qobject_cast<TBlobField*>(field) != nullptr, blob);
            QCOMPARE(dynamic_cast<TBlobField*>(field) != nullptr, blob);
            QCOMPARE(qobject_cast<TMemoField*>(field) != nullptr, field->DataType() == ftMemo);
            QCOMPARE(qobject_cast<TGraphicField*>(field) != nullptr, field->DataType() == ftGraphic);
            blobs += blob;
        }
        // Memo, Binär, Format, Ole and Bild. The loop only compares class with DataType(), so a
        // column wrong in both would pass without this count.
        QCOMPARE(blobs, 5);
        QCOMPARE(qobject_cast<TBlobField*>(static_cast<TField*>(nullptr)), nullptr);
    }

    void namesAndTypesFollowTheTable()
    {
        const QStringList names{"Text", "Kurz", "Lang", "Zähler", "Zahl", "Geld", "Dezimal", "Datum", "Zeit",
                                "Zeitpunkt", "Ja", "Roh", "Memo", "Binär", "Format", "Ole", "Bild"};
        const QList<TFieldType> types{ftString, ftSmallint, ftInteger, ftAutoInc, ftFloat, ftCurrency,
                                      ftBCD, ftDate, ftTime, ftDateTime, ftBoolean, ftBytes,
                                      ftMemo, ftBlob, ftFmtMemo, ftParadoxOle, ftGraphic};
        for (int i = 0; i < table_.FieldCount(); ++i) {
            QCOMPARE(table_.Fields(i)->FieldName(), names[i]);
            QCOMPARE(table_.Fields(i)->DataType(), types[i]);
            // Fields() counts from 0, FieldNo() from 1.
            QCOMPARE(table_.Fields(i)->FieldNo(), i + 1);
        }
    }

    void displayTexts_data()
    {
        QTest::addColumn<QLocale>("locale");
        QTest::addColumn<int>("record");
        QTest::addColumn<QStringList>("texts");
        const QLocale de(QLocale::German, QLocale::Germany);
        const QLocale us(QLocale::English, QLocale::UnitedStates);
        // Number shows without group separators, Money with them and with the currency sign, after
        // a no-break space in German. BLOBs show only their kind: in capitals when they hold data,
        // in small letters when empty or blank, as the rows below expect.
        QTest::newRow("de, full") << de << 0
                                  << QStringList{"Müller & Söhne", "1234", "-1234567", "42", "1234,5", "1.234,50\u00a0€",
                                                 "-12,50", "29.02.2024", "13:45:30", "29.02.2024 13:45:30", "True",
                                                 "00 0A FF", "(MEMO)", "(BLOB)", "(FMTMEMO)", "(OLE)", "(GRAPHIC)"};
        QTest::newRow("us, full") << us << 0
                                  << QStringList{"Müller & Söhne", "1234", "-1234567", "42", "1234.5", "$1,234.50",
                                                 "-12.50", "2/29/2024", "1:45:30 PM", "2/29/2024 1:45:30 PM", "True",
                                                 "00 0A FF", "(MEMO)", "(BLOB)", "(FMTMEMO)", "(OLE)", "(GRAPHIC)"};
        // The money value -0.125 lies halfway between two cents and is expected to round away from
        // zero, to -0,13. The BCD digit "5" with 2 decimals is 0,05.
        QTest::newRow("de, zeros and empty BLOBs")
            << de << 1
            << QStringList{"x", "0", "0", "43", "0", "-0,13\u00a0€", "0,05", "29.02.2024", "00:00:00", "29.02.2024 00:00:00",
                           "False", "", "(memo)", "(blob)", "(fmtmemo)", "(ole)", "(graphic)"};
        QTest::newRow("de, blank") << de << 2
                                   << QStringList{"", "", "", "", "", "", "", "", "", "", "", "", "(memo)", "(blob)",
                                                  "(fmtmemo)", "(ole)", "(graphic)"};
    }

    void displayTexts()
    {
        QFETCH(QLocale, locale);
        QFETCH(int, record);
        QFETCH(QStringList, texts);
        // The default locale belongs to the whole process. `table_` was opened before this call,
        // so the texts must follow the locale in force when DisplayText is called, not the one at
        // opening.
        QLocale::setDefault(locale);
        const Record r = table_.RecordAt(record);
        for (int i = 0; i < table_.FieldCount(); ++i)
            QCOMPARE(table_.Fields(i)->DisplayText(r), texts[i]);
    }

    // Stored decimals show in full up to 15 digits; past a double's precision the digits of a
    // float conversion are noise, and the value shows rounded to 15 significant digits.
    void bcdTexts_data()
    {
        QTest::addColumn<int>("decimals");
        QTest::addColumn<bool>("negative");
        QTest::addColumn<QString>("digits");
        QTest::addColumn<QString>("text");
        QTest::newRow("2 decimals") << 2 << false << "123" << "1,23";
        QTest::newRow("2 decimals, trailing zero kept") << 2 << true << "1250" << "-12,50";
        QTest::newRow("2 decimals, zero") << 2 << false << "" << "0,00";
        QTest::newRow("6 decimals") << 6 << false << "40000000" << "40,000000";
        QTest::newRow("no decimals") << 0 << true << "7" << "-7";
        // 1 followed by 14 decimals makes 15 digits, so every zero still shows. One digit more, in
        // the next row, and the value is rounded and loses its trailing zeros.
        QTest::newRow("15 digits in full") << 14 << false << "100000000000000" << "1,00000000000000";
        QTest::newRow("16 digits rounded") << 15 << false << "1000000000000000" << "1";
        QTest::newRow("float noise") << 32 << false << "12299999999999999822364316059975" << "0,123";
        QTest::newRow("float noise, negative") << 32 << true << "12299999999999999822364316059975" << "-0,123";
        QTest::newRow("float noise below") << 32 << false << "99990000000000001101341240428155" << "0,9999";
        // 0.99999999999999999 has 17 nines; rounding to 15 digits carries through all of them and
        // past the decimal point, giving 1.
        QTest::newRow("rounding carries to the units") << 32 << false << "99999999999999999000000000000000" << "1";
        QTest::newRow("32 decimals, zero") << 32 << false << "" << "0";
        // Leading zeros are not significant digits: only 1, 2 and 3 count towards the 15, so all
        // 20 places stay.
        QTest::newRow("tiny value keeps its places") << 20 << false << "123" << "0,00000000000000000123";
        // The value is 12345678901234567890.12. Its first 15 digits, 123456789012345, round up
        // because a 6 follows, and zeros fill the five places left before the point.
        QTest::newRow("long integer part rounded") << 2 << false << "1234567890123456789012" << "12345678901234600000";
    }

    void bcdTexts()
    {
        QFETCH(int, decimals);
        QFETCH(bool, negative);
        QFETCH(QString, digits);
        QFETCH(QString, text);
        QLocale::setDefault(QLocale(QLocale::German, QLocale::Germany));
        const QString path = dir_.filePath(QStringLiteral("BCD.DB"));
        // Each data row writes the same file name, so the file of the row before is removed first.
        // The writer then lives in a block of its own, so that it is gone before the table opens
        // the file.
        QFile::remove(path);
        {
            TableWriter writer(path.toStdString(), {{"Betrag", FieldType::Bcd, decimals}});
            writer.append({bcd(negative, decimals, digits.toStdString())});
        }
        TTable table;
        table.SetTableName(path);
        table.Open();
        QCOMPARE(table.Fields(0)->DisplayText(table.RecordAt(0)), text);
    }

    // A column written through a float conversion, with its non-decimal nibbles.
    void bcdColumnOfFloatConversions()
    {
        QLocale::setDefault(QLocale(QLocale::English, QLocale::UnitedStates));
        TTable table;
        table.SetTableName(QStringLiteral(ORVANE_CORPUS_DIR "/paradoxdriver/fields/bcd.db"));
        // Checked before Open, so a machine without the corpus reports a skip and not a failure.
        if (!QFile::exists(table.TableName()))
            QSKIP("the corpus is not at " ORVANE_CORPUS_DIR);
        table.Open();
        // One inner list per record, one text per field. The empty text in the third record is a
        // blank value, unlike the zero "0.00" beside it.
        const QStringList expected[] = {{"1.23", "1", "0.123"}, {"-1.23", "-1", "-0.123"}, {"0.00", "", "0.9999"}};
        for (int record = 0; record < 3; ++record)
            for (int field = 0; field < 3; ++field)
                QCOMPARE(table.Fields(field)->DisplayText(table.RecordAt(record)), expected[record][field]);
    }

    void textDecodesThroughTheCodePage_data()
    {
        QTest::addColumn<int>("codePage");
        QTest::addColumn<QByteArray>("raw");
        QTest::addColumn<QString>("text");
        // The literal is split before the "e" because a hex escape takes in every hex digit that
        // follows: "\xdfe" would be one escape, too large for a char. The Roman-8 row is split for
        // the same reason.
        QTest::newRow("1252") << 1252 << QByteArray("\x80 Stra\xdf" "e") << QStringLiteral("€ Straße");
        QTest::newRow("1251") << 1251 << QByteArray("\xc0\xe1\xe2") << QStringLiteral("Абв");
        QTest::newRow("437") << 437 << QByteArray("M\x81ller \xb0") << QStringLiteral("Müller ░");
        QTest::newRow("850") << 850 << QByteArray("\x9c\xd1") << QStringLiteral("£Ð");
        QTest::newRow("852") << 852 << QByteArray("\xa5\x9f") << QStringLiteral("ąč");
        QTest::newRow("866") << 866 << QByteArray("\x80\xa1") << QStringLiteral("Аб");
        QTest::newRow("936") << 936 << QByteArray("\xd6\xd0\xce\xc4") << QStringLiteral("中文");
        QTest::newRow("0 (Roman-8)") << 0 << QByteArray("Gr\xce\xde" "e \xc8\xa1") << QStringLiteral("Größe àÀ");
        // A page number that is not known is expected to decode as 1252, where byte 0x80 is the
        // euro sign.
        QTest::newRow("unknown page") << 4711 << QByteArray("\x80") << QStringLiteral("€");
    }

    void textDecodesThroughTheCodePage()
    {
        QFETCH(int, codePage);
        QFETCH(QByteArray, raw);
        QFETCH(QString, text);
        // The page number is part of the name, so no two data rows share a file.
        const QString path = dir_.filePath(QStringLiteral("CP%1.DB").arg(codePage));
        {
            WriterOptions options;
            options.codePage = codePage;
            // The same bytes serve as field name and as value, so one row checks that both are
            // decoded through the table's page.
            TableWriter writer(path.toStdString(), {{raw.toStdString(), FieldType::Alpha, 20}}, options);
            writer.append({raw.toStdString()});
        }
        TTable table;
        table.SetTableName(path);
        table.Open();
        QCOMPARE(table.Fields(0)->FieldName(), text);
        QCOMPARE(table.Fields(0)->DisplayText(table.RecordAt(0)), text);
    }

    // What a hex dump shows for each byte alone.
    void eachByteStandsForOneCharacter_data()
    {
        QTest::addColumn<int>("codePage");
        QTest::addColumn<int>("byte");
        QTest::addColumn<int>("character");
        QTest::newRow("1252 letter") << 1252 << 0x41 << 0x41;
        QTest::newRow("1252 euro") << 1252 << 0x80 << 0x20AC;
        QTest::newRow("1252 control") << 1252 << 0x01 << 0x01;
        QTest::newRow("437 u umlaut") << 437 << 0x81 << 0xFC;
        QTest::newRow("437 shade") << 437 << 0xB0 << 0x2591;
        QTest::newRow("866 A") << 866 << 0x80 << 0x0410;
        QTest::newRow("936 ASCII") << 936 << 0x41 << 0x41;
        // 0xD6 begins a two-byte character in page 936 and means nothing alone, so it stands as
        // U+FFFD, the replacement character.
        QTest::newRow("936 first of two") << 936 << 0xD6 << 0xFFFD;
    }

    void eachByteStandsForOneCharacter()
    {
        QFETCH(int, codePage);
        QFETCH(int, byte);
        QFETCH(int, character);
        // The index must lie between 0 and 255. Comparing as int makes a failure print the
        // character's number.
        QCOMPARE(int(CodePage(codePage).ByteCharacters()[std::size_t(byte)]), character);
    }

    void charactersHoldEveryDisplayText_data()
    {
        QTest::addColumn<QLocale>("locale");
        QTest::newRow("de") << QLocale(QLocale::German, QLocale::Germany);
        QTest::newRow("us, AM and PM") << QLocale(QLocale::English, QLocale::UnitedStates);
        QTest::newRow("fr") << QLocale(QLocale::French, QLocale::France);
        QTest::newRow("ar, its own digits") << QLocale(QLocale::Arabic, QLocale::Egypt);
        QTest::newRow("ja") << QLocale(QLocale::Japanese, QLocale::Japan);
        QTest::newRow("C") << QLocale::c();
    }

    // A search leaves a field unread when its texts cannot hold the text looked for, by these
    // characters: every text of a number, date, time or logical must be made of them, over
    // values of the whole range and its ends.
    void charactersHoldEveryDisplayText()
    {
        QFETCH(QLocale, locale);
        QLocale::setDefault(locale);
        const QString path = dir_.filePath(QStringLiteral("ZEICHEN.DB"));
        QFile::remove(path);
        {
            TableWriter writer(path.toStdString(),
                               {{"Kurz", FieldType::Short, 0}, {"Lang", FieldType::Long, 0}, {"Zahl", FieldType::Number, 0},
                                {"Datum", FieldType::Date, 0}, {"Zeit", FieldType::Time, 0}, {"Ja", FieldType::Logical, 0}},
                               WriterOptions{});
            // A fixed seed, so every locale and every run is checked against the same values and a
            // failure can be repeated.
            std::mt19937 random(27);
            const auto between = [&](double low, double high) { return std::uniform_real_distribution<double>(low, high)(random); };
            writer.append({std::int16_t{-32767}, std::int32_t{-2147483647}, -1.7976931348623157e308, Date{1}, Time{0}, Logical{0}});
            // The smallest positive double, 31 December 9999 and the last millisecond of a day.
            writer.append({std::int16_t{32767}, std::int32_t{2147483647}, 4.9e-324, Date{3652059}, Time{86399999}, Logical{1}});
            // Negative zero, and the day after 31 December 9999, the first with a five-digit year.
            writer.append({std::int16_t{0}, std::int32_t{0}, -0.0, Date{3652060}, Time{1}, Logical{0}});
            for (int i = 0; i < 400; ++i)
                writer.append({static_cast<std::int16_t>(between(-32767, 32767)), static_cast<std::int32_t>(between(-2e9, 2e9)),
                               std::pow(10.0, between(-300, 300)) * (i % 2 ? -1 : 1) * between(0, 10), Date{static_cast<std::int32_t>(between(1, 3652059))},
                               Time{static_cast<std::int32_t>(between(0, 86399999))}, Logical{i % 2}});
            writer.finish();
        }
        TTable table;
        table.SetTableName(path);
        table.Open();
        for (int field = 0; field < table.FieldCount(); ++field) {
            const QString characters = table.Fields(field)->Characters();
            // An empty list means that a text may hold any character, the answer expected of the
            // Alpha field at the end. These six types must name theirs.
            QVERIFY(!characters.isEmpty());
            for (qint64 record = 0; record < table.RecordCount(); ++record) {
                const QString text = table.Fields(field)->DisplayText(table.RecordAt(record));
                for (const QChar c : text)
                    QVERIFY2(characters.contains(c), qPrintable(QStringLiteral("%1: \"%2\" not in \"%3\"").arg(table.Fields(field)->FieldName(), text, characters)));
                // Numbers as QLocale writes them, without group separators.
                const Value value = table.RecordAt(record).value(field);
                QLocale numbers = locale;
                numbers.setNumberOptions(QLocale::OmitGroupSeparator);
                if (const auto* integer = std::get_if<std::int32_t>(&value))
                    QCOMPARE(text, numbers.toString(*integer));
                // The same 15 significant digits as the texts: 1234.5 stays 1234.5, and very large
                // or small values take an exponent, whose sign and letter must be among the
                // characters too.
                if (const auto* real = std::get_if<double>(&value))
                    QCOMPARE(text, numbers.toString(*real, 'g', 15));
                // Dates as QLocale writes the short format with a four-digit year.
                if (table.Fields(field)->DataType() == ftDate) {
                    // Day 1 is 1 January of the year 1, Julian day 1,721,426, hence the offset:
                    // day 738,945 gives 2,460,370, which is 29 February 2024.
                    const QDate date = QDate::fromJulianDay(1'721'425 + std::get<Date>(table.RecordAt(record).value(field)).day);
                    // Widens only a yy that stands alone: "dd.MM.yy" becomes "dd.MM.yyyy". Without
                    // the two look-arounds a format that already has yyyy would end up with eight.
                    const QString format = locale.dateFormat(QLocale::ShortFormat).replace(QRegularExpression(QStringLiteral("(?<!y)yy(?!y)")), QStringLiteral("yyyy"));
                    QCOMPARE(text, locale.toString(date, format));
                }
            }
        }
        QVERIFY(table_.Fields(0)->Characters().isEmpty()); // text holds any character
    }

    // A single-byte page decodes by a table of its bytes: the same text as Qt's converter
    // gives, for every byte in every place.
    void decodingGivesTheConvertersText()
    {
        QByteArray all;
        // Lays down each byte, 0x40 and the byte again, from 255 to 0, 768 bytes in all. Every
        // byte thus stands before and after a plain character and next to its neighbour in value.
        // The counter is an int because a char could not hold the whole range.
        for (int byte = 255; byte >= 0; --byte)
            all += char(byte), all += char(0x40), all += char(byte);
        // 936 is the one page here with two-byte characters. In it 0x40 can be a second byte, so
        // the same data also forms pairs and broken pairs.
        for (const int page : {437, 850, 852, 857, 860, 861, 863, 865, 866, 1250, 1251, 1252, 1253, 1254, 936}) {
            // Stateless, so that nothing is held back for a later call: an incomplete character at
            // the end is settled within this one.
            QStringDecoder converter(CodePage::encodingName(page).constData(), QStringDecoder::Flag::Stateless);
            QCOMPARE(CodePage(page).decode(std::string_view(all.constData(), std::size_t(all.size()))), converter.decode(all));
        }
    }

    // The tests leave the default locale as they last set it; it is put back once, after the last
    // of them.
    void cleanupTestCase() { QLocale::setDefault(QLocale::system()); }

private:
    // Declared before `table_` and so destroyed after it: the table lets go of its file before the
    // directory is removed.
    QTemporaryDir dir_;
    QString path_;
    TTable table_;
};

QTEST_MAIN(FieldsTest)
#include "tst_fields.moc"
