// Keys order values as the values order themselves: Alpha text as QCollator does for the
// locale (German here), numbers, BCD, dates and timestamps by value, blanks apart. And the view
// sort, whose keys are read 8 bytes at a time, over texts that tie for many of them.

#include "find/OrderKeys.h"
#include "find/ViewSort.h"

#include "platform/Table.h"

#include "engine/format/ValueText.h"
#include "engine/writer/TableWriter.h"

#include <QCollator>
#include <QTemporaryDir>
#include <QTest>

#include <algorithm>

using namespace orvane::engine;

namespace {

// Words where letters, accents and case decide at different places; in code page 1252.
const QStringList Words{"Abt", "abt", "\u00c4bel", "\u00e4bel", "Arzt", "\u00c4rger", "Muller", "M\u00fcller",
                        "m\u00fcller", "Mueller", "Zoe", "zo\u00eb", "Zo\u00eb", "\u00d8re", "Ore", "a", "A", "",
                        "Bahn-Hof", "Bahnhof", "Bahn Hof", "12", "2", "\u00e9t\u00e9", "ete", "Et\u00e9"};

int sign(int v)
{
    return (v > 0) - (v < 0);
}

} // namespace

Q_DECLARE_METATYPE(QList<Value>)

class OrderKeysTest : public QObject {
    Q_OBJECT

private slots:
    void initTestCase()
    {
        QVERIFY(dir_.isValid());
        QLocale::setDefault(QLocale(QLocale::German, QLocale::Germany));
        TableWriter w(path("WERTE.DB").toStdString(), {{"Text", FieldType::Alpha, 60}, {"Zahl", FieldType::Number, 0}});
        for (const QString& word : Words)
            w.append({word.isEmpty() ? Value() : Value(word.toLatin1().toStdString()), 0.0});
        w.finish();
        table_.SetTableName(path("WERTE.DB"));
        table_.Open();
    }

    // Every pair of words orders by its keys as QCollator orders it, equal ones included.
    void alphaKeysOrderAsTheCollatorDoes()
    {
        const OrderKeys keys(table_);
        const QCollator collator;
        for (const QString& a : Words) {
            for (const QString& b : Words) {
                if (a.isEmpty() || b.isEmpty())
                    continue;
                const auto ka = keys.key(Value(a.toLatin1().toStdString())), kb = keys.key(Value(b.toLatin1().toStdString()));
                QVERIFY(ka && kb);
                QVERIFY2(sign(ka->compare(*kb)) == sign(collator.compare(a, b)), qPrintable(a + " / " + b));
            }
        }
        QVERIFY(!keys.key(Value()));
        QVERIFY(!keys.key(Value(std::string())));
    }

    void valuesOrderByValue_data()
    {
        QTest::addColumn<QList<Value>>("ascending");
        QTest::newRow("long") << QList<Value>{std::int32_t{-2147483647}, std::int32_t{-1}, std::int32_t{0}, std::int32_t{1}, std::int32_t{2147483647}};
        QTest::newRow("number") << QList<Value>{-1e300, -2.5, -1e-300, 0.0, 1e-300, 0.1, 2.5, 1e300};
        QTest::newRow("date, before Christ too") << QList<Value>{Date{-800}, Date{1}, Date{dayFromCivil(1999, 12, 31)}, Date{dayFromCivil(2000, 1, 1)}};
        QTest::newRow("time") << QList<Value>{Time{0}, Time{1}, Time{86399999}};
        QTest::newRow("timestamp") << QList<Value>{Timestamp{-5e10}, Timestamp{0}, Timestamp{6.3e13}, Timestamp{6.3e13 + 1}};
        QTest::newRow("logical") << QList<Value>{Logical{0}, Logical{1}};
        QTest::newRow("bcd") << QList<Value>{bcd("-123.45"), bcd("-3.10"), bcd("-0.01"), bcd("0.00"), bcd("0.01"), bcd("9.99"), bcd("10.00")};
        QTest::newRow("bytes") << QList<Value>{std::vector<std::uint8_t>{0, 1}, std::vector<std::uint8_t>{0, 2}, std::vector<std::uint8_t>{1}};
    }

    void valuesOrderByValue()
    {
        QFETCH(QList<Value>, ascending);
        const OrderKeys keys(table_);
        for (qsizetype i = 1; i < ascending.size(); ++i) {
            const auto before = keys.key(ascending[i - 1]), after = keys.key(ascending[i]);
            QVERIFY(before && after);
            QVERIFY2(*before < *after, qPrintable(QString::number(i)));
        }
        QCOMPARE(keys.key(Value(-0.0)), keys.key(Value(0.0)));
    }

    // Texts alike for their first 30 characters: the sort reads further only for those that
    // tie, and orders them all as the collator does, in either direction, blanks first.
    void theViewSortReadsOnWhereKeysTie()
    {
        const QString common = QStringLiteral("Gemeinsamer Anfang aller Texte ");
        QStringList texts;
        for (int i = 0; i < 40; ++i)
            texts << common + QString::number((i * 7919) % 40) + (i % 3 ? QStringLiteral("b") : QStringLiteral("a"));
        texts << QString() << common << QStringLiteral("gemeinsamer");
        TableWriter w(path("LANG.DB").toStdString(), {{"Text", FieldType::Alpha, 60}});
        for (const QString& text : texts)
            w.append({text.isEmpty() ? Value() : Value(text.toLatin1().toStdString())});
        w.finish();
        TTable table;
        table.SetTableName(path("LANG.DB"));
        table.Open();

        QStringList expected = texts;
        const QCollator collator;
        std::stable_sort(expected.begin(), expected.end(), [&](const QString& a, const QString& b) {
            if (a.isEmpty() || b.isEmpty())
                return a.isEmpty() && !b.isEmpty();
            return collator.compare(a, b) < 0;
        });
        for (const bool descending : {false, true}) {
            const auto positions = ViewSort::sort(table, table.View(), 0, descending, {});
            QVERIFY(positions);
            QStringList sorted;
            for (const std::uint32_t p : *positions)
                sorted << table.Fields(0)->DisplayText(table.EngineTable().record(p));
            QStringList want = expected;
            if (descending)
                std::reverse(want.begin(), want.end());
            QCOMPARE(sorted, want);
        }

        // A view sorts only its own records.
        const auto some = ViewSort::sort(table, RecordView({40, 3, 0}), 0, false, {});
        QCOMPARE(*some, (std::vector<std::uint32_t>{40, 0, 3}));
        // Cancelled, it gives nothing.
        QVERIFY(!ViewSort::sort(table, table.View(), 0, false, [](qint64, qint64) { return false; }));
    }

private:
    QString path(const char* name) const { return dir_.filePath(QString::fromLatin1(name)); }

    static Bcd bcd(const char* text)
    {
        Field field;
        field.type = FieldType::Bcd;
        field.descriptorSize = 2;
        field.size = 17;
        return bcdFromText(text, field);
    }

    QTemporaryDir dir_;
    TTable table_;
};

QTEST_MAIN(OrderKeysTest)
#include "tst_orderkeys.moc"
