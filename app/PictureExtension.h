#pragma once

#include <QString>

#include <cstdint>
#include <span>

// The file name extension for a picture file whose bytes are `bytes`, told by the signature
// its format starts with: "bmp", "jpg", "png", "gif", "tif" or "ico"; "bin" for anything else.
QString PictureExtension(std::span<const std::uint8_t> bytes);
