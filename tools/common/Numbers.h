#pragma once

#include <charconv>
#include <optional>
#include <string_view>

namespace orvane::tools {

// The number that the whole of `text` spells as std::from_chars reads it (decimal digits with an
// optional minus; for floating point also a fraction and an exponent), or nothing for any other
// text, an empty one or one out of the type's range.
template <typename Number>
std::optional<Number> parseNumber(std::string_view text)
{
    Number value{};
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (error != std::errc() || end != text.data() + text.size())
        return std::nullopt;
    return value;
}

} // namespace orvane::tools
