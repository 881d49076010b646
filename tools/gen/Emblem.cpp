/*
 * Renders a picture in memory as the bytes of an uncompressed BMP file, headers first and pixel
 * rows after them. The buffer is allocated zeroed at its final size, so put16 and put32 only
 * overwrite in place, low byte first, and header fields that are not written stay zero. Each pixel
 * takes the colour that emblemColour computes for its centre, so the same size gives the same
 * bytes on every run.
 */
#include "tools/gen/Emblem.h"

#include <algorithm>
#include <cmath>

namespace orvane::gen {
namespace {

void put16(std::vector<std::uint8_t>& b, std::size_t at, std::uint16_t v)
{
    b[at] = static_cast<std::uint8_t>(v);
    b[at + 1] = static_cast<std::uint8_t>(v >> 8);
}

void put32(std::vector<std::uint8_t>& b, std::size_t at, std::uint32_t v)
{
    for (int i = 0; i < 4; ++i)
        b[at + i] = static_cast<std::uint8_t>(v >> (8 * i));
}

struct Rgb {
    double r, g, b;
};

Rgb mix(Rgb a, Rgb b, double t)
{
    return {a.r + (b.r - a.r) * t, a.g + (b.g - a.g) * t, a.b + (b.b - a.b) * t};
}

// The colour at (x, y) in the unit square, y growing upwards.
Rgb emblemColour(double x, double y)
{
    const Rgb deepBlue{20, 40, 120}, teal{20, 160, 160}, white{250, 250, 245};
    const Rgb orange{245, 140, 30}, darkOrange{190, 70, 20};
    const double r = std::hypot(x - 0.5, y - 0.5);
    if (r < 0.30)
        return mix(orange, darkOrange, r / 0.30);
    if (r < 0.38)
        return white;
    return mix(deepBlue, teal, std::clamp((x + y) / 2.0, 0.0, 1.0));
}

} // namespace

std::vector<std::uint8_t> emblemBitmap(int size)
{
    constexpr std::size_t FileHeader = 14, InfoHeader = 40;
    // BMP rows fill whole groups of four bytes. For size 2 the six colour bytes become (6 + 3) / 4
    // * 4 = 8, and the two padding bytes stay zero.
    const std::size_t rowBytes = (static_cast<std::size_t>(size) * 3 + 3) / 4 * 4;
    const std::size_t pixelBytes = rowBytes * static_cast<std::size_t>(size);
    std::vector<std::uint8_t> bmp(FileHeader + InfoHeader + pixelBytes, 0);

    bmp[0] = 'B';
    bmp[1] = 'M';
    put32(bmp, 2, static_cast<std::uint32_t>(bmp.size()));
    put32(bmp, 10, FileHeader + InfoHeader);
    put32(bmp, 14, InfoHeader);
    put32(bmp, 18, static_cast<std::uint32_t>(size));
    put32(bmp, 22, static_cast<std::uint32_t>(size)); // positive height: rows run bottom-up
    put16(bmp, 26, 1);
    put16(bmp, 28, 24);
    put32(bmp, 34, static_cast<std::uint32_t>(pixelBytes));
    put32(bmp, 38, 2835); // 72 dpi
    put32(bmp, 42, 2835);

    for (int row = 0; row < size; ++row) {
        std::uint8_t* out = &bmp[FileHeader + InfoHeader + static_cast<std::size_t>(row) * rowBytes];
        for (int col = 0; col < size; ++col) {
            // The half pixel samples centres, so size 2 reads 0.25 and 0.75. The file wants blue,
            // green, red, the reverse of Rgb.
            const Rgb c = emblemColour((col + 0.5) / size, (row + 0.5) / size);
            *out++ = static_cast<std::uint8_t>(c.b);
            *out++ = static_cast<std::uint8_t>(c.g);
            *out++ = static_cast<std::uint8_t>(c.r);
        }
    }
    return bmp;
}

} // namespace orvane::gen
