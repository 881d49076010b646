#pragma once

#include <QByteArray>
#include <QString>
#include <QStringDecoder>

#include <optional>
#include <string_view>

// A table's Windows or DOS code page: turns the bytes of its text (field names, Alpha values)
// into Unicode and a typed password into bytes. Unknown code pages fall back to windows-1252,
// the one most Paradox tables were written in.
class CodePage {
public:
    explicit CodePage(int number = 1252);

    QString decode(std::string_view bytes) const;
    QByteArray encode(const QString& text) const;
    // The bytes of `text`, or nothing when the code page lacks one of its characters.
    std::optional<QByteArray> encodeExactly(const QString& text) const;

    // The name Qt's converters know the code page by ("windows-1252", "IBM850", "GBK" …).
    static QByteArray encodingName(int number);

private:
    QByteArray name_;
    mutable QStringDecoder decoder_;
};
