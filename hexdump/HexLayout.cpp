#include "hexdump/HexLayout.h"

#include <algorithm>

namespace {

// Cells of the offset column: "XXXXXXXX:" and a gap.
constexpr int kAddressCells = 10;
// Cells of one byte in the hexadecimal column: two digits and a gap.
constexpr int kPairCells = 3;
constexpr int kMaxBytesPerLine = 16;

} // namespace

THexLayout::THexLayout(const TInputs& inputs)
    : FDataSize(inputs.DataSize)
    , FLineHeight(inputs.LineHeight)
    , FClientWidth(inputs.ClientWidth)
{
    FVisibleLines = inputs.ClientHeight / FLineHeight + 1;

    int cells = inputs.ClientWidth / inputs.CharWidth;
    if (inputs.ShowAddress)
        cells -= kAddressCells;
    // Signed division: a client narrower than the offset column still gets its one byte.
    const int cellsPerByte = inputs.ShowCharacters ? kPairCells + 1 : kPairCells;
    FBytesPerLine = std::clamp(cells / cellsPerByte, 1, kMaxBytesPerLine);
    FLineCount = FDataSize / FBytesPerLine + (FDataSize % FBytesPerLine != 0 ? 1 : 0);

    FAddressWidth = inputs.ShowAddress ? kAddressCells * inputs.CharWidth : 0;
    FPairWidth = kPairCells * inputs.CharWidth;
    FCharLeft = FAddressWidth + FBytesPerLine * FPairWidth;
    FCharColumnWidth = std::max(FClientWidth - FCharLeft, 0);
}

int THexLayout::BytesOnLine(std::int64_t line) const
{
    if (line < 0 || line >= FLineCount)
        return 0;
    const int remainder = FDataSize % FBytesPerLine;
    return line == FLineCount - 1 && remainder > 0 ? remainder : FBytesPerLine;
}
