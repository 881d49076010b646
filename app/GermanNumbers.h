#pragma once

#include <QLocale>
#include <QString>

// Numbers in the program's messages are German, whatever the locale: "181.902", "2,5 s".
inline QString GermanCount(qint64 n)
{
    return QLocale(QLocale::German, QLocale::Germany).toString(n);
}

// A time given in milliseconds: under a second as such, else in seconds to a tenth.
inline QString GermanDuration(qint64 milliseconds)
{
    if (milliseconds < 1000)
        return QStringLiteral("%1 ms").arg(milliseconds);
    return QLocale(QLocale::German, QLocale::Germany).toString(double(milliseconds) / 1000.0, 'f', 1) + QStringLiteral(" s");
}
