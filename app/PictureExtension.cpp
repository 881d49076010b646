/*
 * Finds a picture's format by comparing its first bytes with a table of signatures.
 */
#include "app/PictureExtension.h"

#include <algorithm>
#include <string_view>

namespace {

struct Signature {
    // A view carries its length, so the zero bytes in some signatures count; a C string would end
    // there.
    std::string_view start;
    const char* extension;
};

using namespace std::string_view_literals;

// An icon file starts with a reserved zero word and type 1; a cursor has type 2.
constexpr Signature Signatures[] = {
    {"BM"sv, "bmp"},
    {"\xFF\xD8\xFF"sv, "jpg"},
    {"\x89PNG\r\n\x1A\n"sv, "png"},
    {"GIF87a"sv, "gif"},
    {"GIF89a"sv, "gif"},
    {"II*\0"sv, "tif"},
    {"MM\0*"sv, "tif"},
    {"\0\0\1\0"sv, "ico"},
};

} // namespace

QString PictureExtension(std::span<const std::uint8_t> bytes)
{
    for (const Signature& signature : Signatures) {
        // The size test keeps the comparison from reading past the end of short or empty input.
        if (bytes.size() >= signature.start.size()
            && std::equal(signature.start.begin(), signature.start.end(), bytes.begin(),
                          [](char a, std::uint8_t b) { return static_cast<std::uint8_t>(a) == b; }))
            return QString::fromLatin1(signature.extension);
    }
    return QStringLiteral("bin");
}
