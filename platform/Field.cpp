#include "platform/Field.h"

#include "platform/CodePage.h"

#include <QDate>
#include <QLocale>
#include <QRegularExpression>
#include <QTime>

#include <cmath>

namespace engine = orvane::engine;

namespace {

constexpr qint64 MsPerDay = 86'400'000;
// Julian day number of the day before 0001-01-01, the engine's day 1.
constexpr qint64 JulianDayZero = 1'721'425;

// Numbers in the grid carry no thousands separators; money does, as the locale writes it.
QLocale numberLocale()
{
    QLocale locale;
    locale.setNumberOptions(locale.numberOptions() | QLocale::OmitGroupSeparator);
    return locale;
}

// The locale's short date, but always with the full year: tables hold dates of any century.
QString dateText(qint64 day, const QLocale& locale)
{
    static const QRegularExpression shortYear(QStringLiteral("(?<!y)yy(?!y)"));
    QString format = locale.dateFormat(QLocale::ShortFormat);
    format.replace(shortYear, QStringLiteral("yyyy"));
    return locale.toString(QDate::fromJulianDay(JulianDayZero + day), format);
}

// The locale's long time without the time zone, which a stored time does not have.
QString timeText(qint64 ms, const QLocale& locale)
{
    static const QRegularExpression zone(QStringLiteral("\\s*\\bt\\b"));
    const QTime time = QTime::fromMSecsSinceStartOfDay(static_cast<int>(ms));
    if (ms < 0 || ms >= MsPerDay || !time.isValid())
        return {};
    return locale.toString(time, locale.timeFormat(QLocale::LongFormat).remove(zone).trimmed());
}

QString bcdText(const engine::Bcd& bcd, const QLocale& locale)
{
    const int integerDigits = static_cast<int>(bcd.digits.size()) - bcd.decimals;
    QString whole, fraction;
    for (int i = 0; i < static_cast<int>(bcd.digits.size()); ++i)
        (i < integerDigits ? whole : fraction) += QChar(u'0' + bcd.digits[static_cast<std::size_t>(i)]);
    while (whole.size() > 1 && whole.front() == u'0')
        whole.remove(0, 1);
    if (whole.isEmpty())
        whole = QStringLiteral("0");
    while (!fraction.isEmpty() && fraction.back() == u'0')
        fraction.chop(1);
    const bool zero = whole == QLatin1String("0") && fraction.isEmpty();
    QString text = (bcd.negative && !zero ? locale.negativeSign() : QString()) + whole;
    if (!fraction.isEmpty())
        text += locale.decimalPoint() + fraction;
    return text;
}

} // namespace

TField::TField(TTable* table, int index, const engine::Field& field, const CodePage& codePage)
    : QObject(nullptr)
    , codePage_(codePage)
    , table_(table)
    , index_(index)
    , type_(fieldTypeOf(field.type))
    , name_(codePage.decode(field.name))
{
    setObjectName(name_);
}

QString TField::DisplayText(const engine::Record& record) const
{
    return displayText(record.value(index_));
}

QString TField::displayText(const engine::Value& value) const
{
    const QLocale locale = numberLocale();
    return std::visit(
        [&](const auto& v) -> QString {
            using V = std::decay_t<decltype(v)>;
            if constexpr (std::is_same_v<V, std::string>)
                return codePage_.decode(v);
            else if constexpr (std::is_same_v<V, std::int32_t>)
                return locale.toString(v);
            else if constexpr (std::is_same_v<V, double>)
                return type_ == ftCurrency ? QLocale().toCurrencyString(v) : locale.toString(v, 'g', 15);
            else if constexpr (std::is_same_v<V, engine::Date>)
                return dateText(v.day, locale);
            else if constexpr (std::is_same_v<V, engine::Time>)
                return timeText(v.ms, locale);
            else if constexpr (std::is_same_v<V, engine::Timestamp>) {
                const double day = std::floor(v.ms / MsPerDay);
                return dateText(static_cast<qint64>(day), locale) + u' ' +
                       timeText(static_cast<qint64>(v.ms - day * MsPerDay), locale);
            } else if constexpr (std::is_same_v<V, engine::Logical>)
                return v.value != 0 ? QStringLiteral("True") : QStringLiteral("False");
            else if constexpr (std::is_same_v<V, engine::Bcd>)
                return bcdText(v, locale);
            else if constexpr (std::is_same_v<V, std::vector<std::uint8_t>>)
                return QByteArray(reinterpret_cast<const char*>(v.data()), static_cast<qsizetype>(v.size()))
                    .toHex(' ')
                    .toUpper();
            else
                return {}; // blank, or a BLOB reference, which only BLOB fields show
        },
        value);
}
