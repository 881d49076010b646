#pragma once

#include <cstdint>
#include <vector>

namespace orvane::gen {

// The project's emblem as a 24-bit Windows bitmap (BMP file bytes) of `size` × `size` pixels:
// a blue-to-teal gradient with an orange disc in a white ring. Drawn here, so the sample
// tables carry a real picture without any file from elsewhere.
std::vector<std::uint8_t> emblemBitmap(int size);

} // namespace orvane::gen
