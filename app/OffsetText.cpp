/*
 * Turns typed text into a byte offset: the prefix picks the base and is cut off, then the rest
 * must be digits only.
 */
#include "app/OffsetText.h"

#include <algorithm>

std::optional<qint64> ParseOffset(const QString& text)
{
    QString digits = text.trimmed();
    int base = 16;
    if (digits.startsWith(u'#')) {
        base = 10;
        digits.remove(0, 1);
    } else if (digits.startsWith(QLatin1String("0x"), Qt::CaseInsensitive)) {
        digits.remove(0, 2);
    }
    // QString's own conversion would also take a sign, spaces or a second "0x".
    const auto isDigit = [base](QChar c) {
        const char16_t u = c.unicode();
        return (u >= u'0' && u <= u'9') || (base == 16 && ((u >= u'a' && u <= u'f') || (u >= u'A' && u <= u'F')));
    };
    // all_of holds for an empty string, so a lone "#" or "0x" needs the first test.
    if (digits.isEmpty() || !std::all_of(digits.begin(), digits.end(), isDigit))
        return std::nullopt;
    bool ok = false;
    const qint64 offset = digits.toLongLong(&ok, base);
    return ok ? std::optional(offset) : std::nullopt;
}
