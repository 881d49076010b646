#pragma once

#include <QByteArray>
#include <QString>
#include <QStringDecoder>

#include <array>
#include <optional>
#include <string_view>
#include <vector>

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

    // The character each byte stands for on its own, as a hex dump shows them; U+FFFD for a
    // byte that is none by itself (the first of two in the East Asian pages).
    std::array<char16_t, 256> ByteCharacters() const;

    // The name Qt's converters know the code page by ("windows-1252", "IBM850", "GBK" …).
    static QByteArray encodingName(int number);

private:
    QByteArray name_;
    mutable QStringDecoder decoder_;
    // The character of each byte, when each byte is a character of its own (the single-byte
    // pages): decode looks them up rather than asking the converter, which costs a search
    // through a million records much of its time. Empty for the pages of two-byte characters.
    std::vector<char16_t> single_;
};
