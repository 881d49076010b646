#include "platform/Field.h"

#include "platform/CodePage.h"
#include "platform/Table.h"

#include "engine/EngineError.h"
#include "engine/format/ValueText.h"

#include <QDate>
#include <QLocale>
#include <QRegularExpression>
#include <QTime>

#include <algorithm>
#include <array>
#include <cmath>
#include <limits>
#include <optional>
#include <vector>

namespace engine = orvane::engine;

namespace {

constexpr qint64 MsPerDay = 86'400'000;
// Julian day number of the day before 0001-01-01, the engine's day 1.
constexpr qint64 JulianDayZero = 1'721'425;

// Numbers in the grid carry no thousands separators; money does, as the locale writes it.
QLocale numberLocale(QLocale locale = QLocale())
{
    locale.setNumberOptions(locale.numberOptions() | QLocale::OmitGroupSeparator);
    return locale;
}

// The locale's short date, but always with the full year: tables hold dates of any century.
QString dateFormat(const QLocale& locale)
{
    static const QRegularExpression shortYear(QStringLiteral("(?<!y)yy(?!y)"));
    return locale.dateFormat(QLocale::ShortFormat).replace(shortYear, QStringLiteral("yyyy"));
}

// The locale's time without the time zone, which a stored time does not have.
QString timeFormat(const QLocale& locale, QLocale::FormatType type = QLocale::LongFormat)
{
    static const QRegularExpression zone(QStringLiteral("\\s*\\bt\\b"));
    return locale.timeFormat(type).remove(zone).trimmed();
}

// What display texts are written with, made anew only when the default locale changes: the
// grid, and a search through a million records, ask for them for every value. They write with
// Qt's own data for the default locale's language and country rather than with the system
// locale, which answers each question about a number or a date through a lock and a query
// (most of a search's time, as a profile shows): the same texts, as long as the system's
// categories (LC_NUMERIC, LC_TIME …) name one locale.
struct DisplayFormats {
    QLocale current{QLocale::c()}; // the default locale they were made for
    QLocale locale;                // its data, for money
    QLocale numbers;
    QString date, time;
    // The date format as numbers of day, month and year, or the month's name, between other
    // characters, when it is only that ("dd.MM.yyyy", "M/d/yyyy", "d MMM yyyy") and the locale
    // writes the digits 0 to 9: such dates are written without QLocale's reading of the
    // format for every date. Empty otherwise.
    struct DatePiece {
        char part = 0; // 'd', 'M', 'y', or 0 for `literal`
        int width = 0; // digits at least
        QString literal;
        QStringList names; // the months' names, for a month written so
    };
    std::vector<DatePiece> numericDate;
    // Whether `numbers` writes numbers as QString::number does but for the decimal point (the
    // digits 0 to 9, "-", "+" and "e"): they are written so, without the locale's lookups.
    bool plainNumbers = false;
};

// The pieces of `format` if it is a numeric date format, else none.
std::vector<DisplayFormats::DatePiece> numericDate(const QString& format, const QLocale& locale)
{
    if (locale.zeroDigit() != QLatin1String("0"))
        return {};
    std::vector<DisplayFormats::DatePiece> pieces;
    for (qsizetype i = 0; i < format.size();) {
        const QChar c = format.at(i);
        qsizetype run = 1;
        while (i + run < format.size() && format.at(i + run) == c)
            ++run;
        if (c == u'd' || c == u'M' || c == u'y') {
            const bool name = c == u'M' && (run == 3 || run == 4);
            const bool number = c == u'y' ? run == 4 : run <= 2; // weekdays' names are QLocale's
            if (!number && !name)
                return {};
            DisplayFormats::DatePiece piece{static_cast<char>(c.unicode()), static_cast<int>(run), {}, {}};
            for (int month = 1; name && month <= 12; ++month)
                piece.names << locale.monthName(month, run == 3 ? QLocale::ShortFormat : QLocale::LongFormat);
            pieces.push_back(std::move(piece));
        } else if (c.isLetter() || c == u'\'') {
            return {};
        } else {
            pieces.push_back({0, 0, format.mid(i, run), {}});
        }
        i += run;
    }
    return pieces;
}

thread_local int formatHolds = 0;

const DisplayFormats& displayFormats()
{
    thread_local DisplayFormats formats;
    if (formatHolds > 0 && !formats.date.isEmpty())
        return formats;
    if (const QLocale current; !(formats.current == current) || formats.date.isEmpty()) {
        formats.current = current;
        formats.locale = QLocale(current.language(), current.script(), current.territory());
        formats.numbers = numberLocale(formats.locale);
        formats.date = dateFormat(current);
        formats.time = timeFormat(current);
        formats.numericDate = numericDate(formats.date, formats.numbers);
        const QLocale& n = formats.numbers;
        formats.plainNumbers = n.zeroDigit() == QLatin1String("0") && n.negativeSign() == QLatin1String("-")
                               && n.positiveSign() == QLatin1String("+") && n.exponential() == QLatin1String("e") && n.decimalPoint().size() == 1;
    }
    return formats;
}

QString dateText(qint64 day, const DisplayFormats& formats)
{
    // Years of four digits at most; others, with their sign or fifth digit, are QLocale's.
    static const std::int32_t lastDay = engine::dayFromCivil(9999, 12, 31);
    if (formats.numericDate.empty() || day < 1 || day > lastDay)
        return formats.numbers.toString(QDate::fromJulianDay(JulianDayZero + day), formats.date);
    const engine::CivilDate civil = engine::civilFromDay(static_cast<std::int32_t>(day));
    QString text;
    text.reserve(12);
    for (const DisplayFormats::DatePiece& piece : formats.numericDate) {
        if (piece.part == 0 || !piece.names.isEmpty()) {
            text += piece.part == 0 ? piece.literal : piece.names.at(civil.month - 1);
            continue;
        }
        int number = piece.part == 'd' ? civil.day : piece.part == 'M' ? civil.month : civil.year;
        std::array<char16_t, 4> digits{};
        int count = 0;
        do {
            digits[static_cast<std::size_t>(count++)] = static_cast<char16_t>(u'0' + number % 10);
            number /= 10;
        } while (number > 0);
        for (int i = count; i < piece.width; ++i)
            text += u'0';
        while (count > 0)
            text += QChar(digits[static_cast<std::size_t>(--count)]);
    }
    return text;
}

QString timeText(qint64 ms, const DisplayFormats& formats)
{
    const QTime time = QTime::fromMSecsSinceStartOfDay(static_cast<int>(ms));
    if (ms < 0 || ms >= MsPerDay || !time.isValid())
        return {};
    return formats.numbers.toString(time, formats.time);
}

// Typed dates and times may leave out leading zeros ("1.2.2024", "9:05").
QStringList typedFormats(const QStringList& formats)
{
    static const QRegularExpression doubled(QStringLiteral("(?<![dMHhms])([dMHhms])\\1(?![dMHhms])"));
    QStringList all = formats;
    for (const QString& format : formats)
        all << QString(format).replace(doubled, QStringLiteral("\\1"));
    return all;
}

std::optional<qint64> typedDay(const QString& text, const QLocale& locale)
{
    for (const QString& format : typedFormats({dateFormat(locale)}))
        if (const QDate date = locale.toDate(text, format); date.isValid())
            return date.toJulianDay() - JulianDayZero;
    return std::nullopt;
}

std::optional<qint64> typedMs(const QString& text, const QLocale& locale)
{
    for (const QString& format : typedFormats({timeFormat(locale), timeFormat(locale, QLocale::ShortFormat)}))
        if (const QTime time = locale.toTime(text, format); time.isValid())
            return time.msecsSinceStartOfDay();
    return std::nullopt;
}

// A BCD value shows all its stored decimals while that takes no more than 15 digits, a
// double's precision. Longer texts are rounded to 15 significant digits without trailing
// zeros: columns of that many decimals are filled only through a float conversion, whose
// digits past its precision are noise (0.12299999999999999822 is meant as 0.123).
QString bcdText(const engine::Bcd& bcd, const QLocale& locale)
{
    constexpr int Significant = 15;
    // One place in front for a carry out of the rounding.
    std::array<std::uint8_t, 33> digits{};
    std::copy(bcd.digits.begin(), bcd.digits.end(), digits.begin() + 1);
    const int units = 32 - bcd.decimals;
    const int first = static_cast<int>(std::find_if(digits.begin(), digits.end(), [](std::uint8_t d) { return d != 0; }) - digits.begin());
    const bool rounded = 33 - std::min(first, units) > Significant;
    if (rounded && first + Significant < 33) {
        const bool up = digits[static_cast<std::size_t>(first + Significant)] >= 5;
        std::fill(digits.begin() + first + Significant, digits.end(), std::uint8_t{0});
        for (int i = first + Significant - 1; up && i >= 0; --i) {
            const bool carry = digits[static_cast<std::size_t>(i)] == 9;
            digits[static_cast<std::size_t>(i)] = carry ? 0 : digits[static_cast<std::size_t>(i)] + 1;
            if (!carry)
                break;
        }
    }
    QString whole, fraction;
    for (int i = 0; i < 33; ++i)
        (i <= units ? whole : fraction) += QChar(u'0' + digits[static_cast<std::size_t>(i)]);
    while (whole.size() > 1 && whole.front() == u'0')
        whole.remove(0, 1);
    while (rounded && !fraction.isEmpty() && fraction.back() == u'0')
        fraction.chop(1);
    const bool zero = std::all_of(digits.begin(), digits.end(), [](std::uint8_t d) { return d == 0; });
    QString text = (bcd.negative && !zero ? locale.negativeSign() : QString()) + whole;
    if (!fraction.isEmpty())
        text += locale.decimalPoint() + fraction;
    return text;
}

} // namespace

TField::TField(TTable* table, int index, const engine::Field& field, const CodePage& codePage)
    : QObject(nullptr)
    , codePage_(codePage)
    , field_(field)
    , table_(table)
    , index_(index)
    , type_(fieldTypeOf(field.type))
    , name_(codePage.decode(field.name))
{
    setObjectName(name_);
}

TField::FormatHold::FormatHold()
{
    ++formatHolds;
}

TField::FormatHold::~FormatHold()
{
    --formatHolds;
}

QString TField::DisplayText(const engine::Record& record) const
{
    return displayText(record.value(index_));
}

QString TField::displayText(const engine::Value& value) const
{
    const DisplayFormats& formats = displayFormats();
    const QLocale& locale = formats.numbers;
    return std::visit(
        [&](const auto& v) -> QString {
            using V = std::decay_t<decltype(v)>;
            if constexpr (std::is_same_v<V, std::string>)
                return codePage_.decode(v);
            else if constexpr (std::is_same_v<V, std::int32_t>)
                return formats.plainNumbers ? QString::number(v) : locale.toString(v);
            else if constexpr (std::is_same_v<V, double>) {
                if (type_ == ftCurrency)
                    return formats.locale.toCurrencyString(v);
                if (!formats.plainNumbers)
                    return locale.toString(v, 'g', 15);
                QString text = QString::number(v, 'g', 15);
                return locale.decimalPoint() == QLatin1String(".") ? text : text.replace(u'.', locale.decimalPoint().front());
            }
            else if constexpr (std::is_same_v<V, engine::Date>)
                return dateText(v.day, formats);
            else if constexpr (std::is_same_v<V, engine::Time>)
                return timeText(v.ms, formats);
            else if constexpr (std::is_same_v<V, engine::Timestamp>) {
                const double day = std::floor(v.ms / MsPerDay);
                return dateText(static_cast<qint64>(day), formats) + u' ' +
                       timeText(static_cast<qint64>(v.ms - day * MsPerDay), formats);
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

QString TField::WidthSample() const
{
    constexpr int MaxAlphaWidth = 40, MaxBytesWidth = 13;
    const std::int32_t day = engine::dayFromCivil(2000, 12, 28);
    const std::int32_t ms = ((22 * 60 + 58) * 60 + 58) * 1000; // wide digits, and PM where the locale has it
    switch (type_) {
    case ftString: return QString(std::min(field_.size, MaxAlphaWidth), u'x');
    case ftSmallint: return displayText(std::int32_t{-32767});
    case ftInteger:
    case ftAutoInc: return displayText(std::int32_t{-2147483647});
    case ftFloat: return displayText(-12345678.25);
    case ftCurrency: return displayText(-1234567.25);
    case ftBCD: {
        engine::Bcd bcd{true, field_.descriptorSize, {}};
        std::fill(bcd.digits.begin() + std::max(0, 32 - field_.descriptorSize - 10), bcd.digits.end(), std::uint8_t{8});
        return displayText(bcd);
    }
    case ftDate: return displayText(engine::Date{day});
    case ftTime: return displayText(engine::Time{ms});
    case ftDateTime: return displayText(engine::Timestamp{day * double(MsPerDay) + ms});
    case ftBoolean: return displayText(engine::Logical{0});
    case ftBytes: return displayText(std::vector<std::uint8_t>(static_cast<std::size_t>(std::min(field_.size, MaxBytesWidth)), 0x88));
    default: return displayText(engine::BlobInfo{0, 1, 0});
    }
}

// Made from texts of values that together show every character their type's texts use: all
// digits, signs, decimal point and exponent, and for dates and times every month, weekday and
// hour of the day, whose names and AM/PM the locale's formats may spell out.
QString TField::Characters() const
{
    QString texts;
    switch (type_) {
    case ftSmallint:
    case ftInteger:
    case ftAutoInc: texts = displayText(std::int32_t{-1234567890}); break;
    case ftFloat:
        for (const double v : {-1.234567890123e+300, -6.789e-300, 0.5, std::numeric_limits<double>::infinity(),
                               -std::numeric_limits<double>::infinity(), std::numeric_limits<double>::quiet_NaN()})
            texts += displayText(v);
        break;
    case ftBoolean: texts = displayText(engine::Logical{0}) + displayText(engine::Logical{1}); break;
    case ftDate:
        // A week at the start of every month of 2019 and one at the end in 2000, and a day
        // before the year 1, whose year has a sign.
        for (const int year : {2019, 2000})
            for (int month = 1; month <= 12; ++month)
                for (int day = 1; day <= 7; ++day)
                    texts += displayText(engine::Date{engine::dayFromCivil(year, month, day + (year == 2000 ? 21 : 0))});
        texts += displayText(engine::Date{-1000});
        break;
    case ftTime:
        for (int hour = 0; hour < 24; ++hour)
            texts += displayText(engine::Time{((hour * 60 + hour % 10 + 10 * (hour % 6)) * 60 + 59) * 1000});
        break;
    default: return {};
    }
    QString characters;
    for (const QChar c : std::as_const(texts))
        if (!characters.contains(c))
            characters += c;
    return characters;
}

QString TField::EditText(const engine::Record& record) const
{
    const engine::Value value = record.value(index_);
    if (type_ == ftCurrency && std::holds_alternative<double>(value))
        return numberLocale().toString(std::get<double>(value), 'g', 15);
    return displayText(value);
}

bool TField::CanEditText() const
{
    return type_ != ftAutoInc;
}

void TField::SetText(const QString& text)
{
    table_->SetFieldValue(index_, valueOf(text));
}

QValidator::State TField::CheckText(const QString& text) const
{
    engine::Value value;
    try {
        value = valueOf(text);
    } catch (const engine::EngineError&) {
        return CanEditText() && mayBecomeValue(text) ? QValidator::Intermediate : QValidator::Invalid;
    }
    try {
        std::vector<std::uint8_t> bytes(static_cast<std::size_t>(field_.size));
        engine::encodeValue(field_, value, bytes); // fits the field: length, range
        return QValidator::Acceptable;
    } catch (const engine::EngineError&) {
        return QValidator::Invalid; // more typing makes it no better
    }
}

void TField::refuse(const QString& text, const char* why) const
{
    throw engine::EngineError(engine::ErrorKind::InvalidValue,
                              ("Feld \"" + name_ + "\": \"" + text + "\" " + QString::fromUtf8(why)).toStdString());
}

engine::Value TField::valueOf(const QString& text) const
{
    if (!CanEditText())
        throw engine::EngineError(engine::ErrorKind::InvalidValue,
                                  ("Feld \"" + name_ + "\" wird nicht in der Zelle bearbeitet").toStdString());
    return parse(text);
}

engine::Value TField::ParseText(const QString& text) const
{
    return parse(text);
}

engine::Value TField::parse(const QString& text) const
{
    const QLocale locale;
    const QString typed = type_ == ftString ? text : text.trimmed();
    if (typed.isEmpty())
        return std::monostate{};
    bool ok = false;
    switch (type_) {
    case ftString: {
        const auto bytes = codePage_.encodeExactly(typed);
        if (!bytes)
            refuse(typed, "enthält Zeichen, die die Codepage der Tabelle nicht kennt");
        return bytes->toStdString();
    }
    case ftSmallint:
    case ftInteger:
    case ftAutoInc: {
        const qlonglong v = locale.toLongLong(typed, &ok);
        if (!ok)
            refuse(typed, "ist keine ganze Zahl");
        if (v < std::numeric_limits<std::int32_t>::min() || v > std::numeric_limits<std::int32_t>::max())
            refuse(typed, "liegt außerhalb des Zahlenbereichs");
        return static_cast<std::int32_t>(v);
    }
    case ftFloat:
    case ftCurrency: {
        QString number = typed;
        if (type_ == ftCurrency)
            number = number.remove(locale.currencySymbol()).remove(QChar(0xA0)).trimmed();
        const double v = locale.toDouble(number, &ok);
        if (!ok)
            refuse(typed, "ist keine Zahl");
        return v;
    }
    case ftBCD: {
        QString decimal = typed;
        decimal.remove(locale.groupSeparator()).replace(locale.decimalPoint(), QStringLiteral("."));
        decimal.replace(locale.negativeSign(), QStringLiteral("-")).replace(locale.positiveSign(), QStringLiteral("+"));
        return engine::bcdFromText(decimal.toStdString(), field_);
    }
    case ftDate:
        if (const auto day = typedDay(typed, locale))
            return engine::Date{static_cast<std::int32_t>(*day)};
        refuse(typed, "ist kein Datum");
    case ftTime:
        if (const auto ms = typedMs(typed, locale))
            return engine::Time{static_cast<std::int32_t>(*ms)};
        refuse(typed, "ist keine Uhrzeit");
    case ftDateTime:
        for (qsizetype space = typed.indexOf(u' '); space > 0; space = typed.indexOf(u' ', space + 1)) {
            const auto day = typedDay(typed.left(space), locale);
            const auto ms = typedMs(typed.mid(space + 1).trimmed(), locale);
            if (day && ms)
                return engine::Timestamp{static_cast<double>(*day) * MsPerDay + static_cast<double>(*ms)};
        }
        refuse(typed, "ist kein Zeitpunkt aus Datum und Uhrzeit");
    case ftBoolean:
        // A beginning is enough: "t" for True, "f" for False.
        if (QStringLiteral("true").startsWith(typed.toLower()))
            return engine::Logical{1};
        if (QStringLiteral("false").startsWith(typed.toLower()))
            return engine::Logical{0};
        refuse(typed, "ist weder True noch False");
    case ftBytes: {
        static const QRegularExpression hex(QStringLiteral("^([0-9A-Fa-f]{2}\\s*)*$"));
        if (!hex.match(typed).hasMatch())
            refuse(typed, "sind keine Bytes in Hexadezimalschreibweise");
        const QByteArray bytes = QByteArray::fromHex(typed.toLatin1());
        return std::vector<std::uint8_t>(bytes.begin(), bytes.end());
    }
    default:
        refuse(typed, "passt nicht zum Feldtyp");
    }
}

// Whether typing on may still make `text` a value: it holds only characters that values of
// the field's type are written with.
bool TField::mayBecomeValue(const QString& text) const
{
    const QLocale locale;
    QString allowed = QStringLiteral("0123456789 ") + locale.negativeSign() + locale.positiveSign() + locale.groupSeparator();
    switch (type_) {
    case ftSmallint:
    case ftInteger: break;
    case ftFloat: allowed += locale.decimalPoint() + locale.exponential() + locale.exponential().toUpper(); break;
    case ftCurrency: allowed += locale.decimalPoint() + locale.currencySymbol() + QChar(0xA0); break;
    case ftBCD: {
        // No more digits than the field holds on either side of the point.
        const QStringList parts = text.split(locale.decimalPoint());
        auto digits = [](const QString& s) { return std::count_if(s.begin(), s.end(), [](QChar c) { return c.isDigit(); }); };
        if (parts.size() > 2 || digits(parts[0]) > 32 - field_.descriptorSize
            || (parts.size() == 2 && digits(parts[1]) > field_.descriptorSize))
            return false;
        allowed += locale.decimalPoint();
        break;
    }
    case ftDate:
    case ftTime:
    case ftDateTime:
        allowed = QStringLiteral("0123456789 ") + dateFormat(locale) + timeFormat(locale) + locale.amText() + locale.pmText();
        break;
    case ftBytes: allowed = QStringLiteral("0123456789abcdefABCDEF "); break;
    default: return text.isEmpty();
    }
    return std::all_of(text.begin(), text.end(), [&](QChar c) {
        // Format letters (d, M, y, h, m, s) are not typed; what stands between them is.
        const bool formatLetter = c.isLetter() && (type_ == ftDate || type_ == ftTime || type_ == ftDateTime)
                                  && !(locale.amText() + locale.pmText()).contains(c, Qt::CaseInsensitive);
        return !formatLetter && allowed.contains(c, Qt::CaseInsensitive);
    });
}
