#include "hexdump/AnsiGlyphs.h"

#include <QFontMetrics>

namespace {

// windows-1252 differs from Latin-1 only in 0x80..0x9F. The five codes it leaves unassigned
// (0x81, 0x8D, 0x8F, 0x90, 0x9D) map to the C1 control of the same number, as Windows does.
constexpr std::array<char16_t, 32> kHighControls = {
    0x20AC, 0x0081, 0x201A, 0x0192, 0x201E, 0x2026, 0x2020, 0x2021,
    0x02C6, 0x2030, 0x0160, 0x2039, 0x0152, 0x008D, 0x017D, 0x008F,
    0x0090, 0x2018, 0x2019, 0x201C, 0x201D, 0x2022, 0x2013, 0x2014,
    0x02DC, 0x2122, 0x0161, 0x203A, 0x0153, 0x009D, 0x017E, 0x0178,
};

} // namespace

char16_t TAnsiGlyphs::Unicode(std::uint8_t byte)
{
    return byte >= 0x80 && byte <= 0x9F ? kHighControls[byte - 0x80] : char16_t(byte);
}

const TAnsiGlyphs::TCharacterSet& TAnsiGlyphs::Ansi()
{
    static const TCharacterSet ansi = [] {
        TCharacterSet characters{};
        for (int byte = 0; byte < 256; ++byte)
            characters[byte] = Unicode(std::uint8_t(byte));
        return characters;
    }();
    return ansi;
}

void TAnsiGlyphs::Load(const QFont& font, const TCharacterSet& characterSet)
{
    std::array<QChar, 256> characters;
    for (int byte = 0; byte < 256; ++byte)
        characters[byte] = QChar(characterSet[byte]);

    FRawFont = QRawFont::fromFont(font);
    int glyphCount = int(FGlyphs.size());
    FRawFont.glyphIndexesForChars(characters.data(), int(characters.size()), FGlyphs.data(), &glyphCount);

    const QFontMetrics metrics(font);
    for (int byte = 0; byte < 256; ++byte)
        FAdvances[byte] = metrics.horizontalAdvance(characters[byte]);
}
