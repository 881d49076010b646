#pragma once

#include <QRawFont>

#include <array>
#include <cstdint>

// A font's glyphs for the 256 byte values read in a single-byte character set, ANSI
// (windows-1252) unless another is given, looked up once per font so that bytes can be drawn
// straight from memory without building any text. Control characters and unassigned codes keep
// their own code points: they get whatever glyph the font has for them (often its
// missing-glyph box), never a stand-in character.
class TAnsiGlyphs {
public:
    // The character each byte value stands for.
    using TCharacterSet = std::array<char16_t, 256>;

    void Load(const QFont& font, const TCharacterSet& characters = Ansi());

    const QRawFont& RawFont() const { return FRawFont; }
    quint32 Glyph(std::uint8_t byte) const { return FGlyphs[byte]; }
    // The pen advance the font gives the character, in whole pixels.
    int Advance(std::uint8_t byte) const { return FAdvances[byte]; }

    // The Unicode character that windows-1252 maps the byte to, and all 256 of them.
    static char16_t Unicode(std::uint8_t byte);
    static const TCharacterSet& Ansi();

private:
    QRawFont FRawFont;
    std::array<quint32, 256> FGlyphs{};
    std::array<int, 256> FAdvances{};
};
