#pragma once

#include <cstdint>

// Where a hex dump puts things: how many bytes a line holds, how many lines the data and the
// client area take, and at which x each column of a line starts. A plain value, worked out
// once from the client size, the font's cell and the columns shown; the view paints, scrolls
// and hit-tests with it and does no column arithmetic of its own.
//
// Every column is measured in character cells of CharWidth pixels: the offset column takes 10
// cells ("XXXXXXXX:" and a gap), and each byte 3 cells in the hexadecimal column (two digits and
// a gap) and 1 more in the character column.
class THexLayout {
public:
    struct TInputs {
        int ClientWidth = 0;
        int ClientHeight = 0;
        // Both at least 1: the font has been measured.
        int LineHeight = 0;
        int CharWidth = 0;
        bool ShowAddress = true;
        bool ShowCharacters = true;
        // Not negative.
        int DataSize = 0;
    };

    // Nothing laid out yet: no bytes per line, no lines and no slots to paint.
    THexLayout() = default;
    explicit THexLayout(const TInputs& inputs);

    // 1..16 once laid out.
    int BytesPerLine() const { return FBytesPerLine; }
    int LineCount() const { return FLineCount; }
    // Line slots to paint: those that fit the client height, plus one partly visible.
    int VisibleLines() const { return FVisibleLines; }
    int LineHeight() const { return FLineHeight; }

    // The offset of the line's first byte, and how many bytes it holds (0 outside the data).
    std::int64_t LineOffset(std::int64_t line) const { return line * FBytesPerLine; }
    int BytesOnLine(std::int64_t line) const;

    // The y of a slot's top edge, and the slot that a point `y` pixels down the client area
    // falls in.
    int SlotTop(int slot) const { return slot * FLineHeight; }
    int SlotAt(int y) const { return y / FLineHeight; }

    // x of each column. The offset column starts at 1, the hexadecimal one right after it, with
    // a pair every PairWidth pixels; the character column starts where BytesPerLine pairs end
    // (counted from 0, not from the hex column's 1), whatever a line holds, so that a short last
    // line keeps it aligned with the lines above.
    int AddressLeft() const { return 1; }
    int AddressWidth() const { return FAddressWidth; }
    int HexLeft() const { return AddressLeft() + FAddressWidth; }
    int PairWidth() const { return FPairWidth; }
    int PairLeft(int index) const { return HexLeft() + index * FPairWidth; }
    // Where a tab in the hexadecimal text moves the pen from x: to the start of the next pair,
    // as tabbed text output with a tab stop every PairWidth from HexLeft does.
    int NextPairLeft(int x) const { return PairLeft((x - HexLeft()) / FPairWidth + 1); }
    int CharLeft() const { return FCharLeft; }
    // From the character column to the right edge; 0 when it lies beyond it.
    int CharColumnWidth() const { return FCharColumnWidth; }
    int ClientWidth() const { return FClientWidth; }

private:
    int FDataSize = 0;
    int FLineHeight = 0;
    int FClientWidth = 0;
    int FBytesPerLine = 0;
    int FLineCount = 0;
    int FVisibleLines = 0;
    int FAddressWidth = 0;
    int FPairWidth = 0;
    int FCharLeft = 0;
    int FCharColumnWidth = 0;
};
