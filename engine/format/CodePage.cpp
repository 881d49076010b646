#include "engine/format/CodePage.h"

#include <algorithm>
#include <cerrno>
#include <stdexcept>
#include <vector>

#include <iconv.h>

namespace orvane::engine {

namespace {

// The names glibc knows a code page by: CP437 … for the DOS pages, both forms for the Windows
// pages. Tables store code page 0 with the Roman-8 sort order (BLROM800): their text is HP Roman-8.
std::vector<std::string> converterNames(int number)
{
    if (number == 0)
        return {"HP-ROMAN8"};
    return {"CP" + std::to_string(number), "WINDOWS-" + std::to_string(number)};
}

iconv_t openConverter(int number, bool toCodePage)
{
    for (const std::string& name : converterNames(number)) {
        const iconv_t cd = toCodePage ? iconv_open(name.c_str(), "UTF-8") : iconv_open("UTF-8", name.c_str());
        if (cd != reinterpret_cast<iconv_t>(-1))
            return cd;
    }
    throw std::invalid_argument("Codepage " + std::to_string(number) + " ist unbekannt.");
}

// Converts all of `in`, or stops at the first byte it cannot convert and returns false with
// the converted part in `out` and the rest in `in`.
bool convert(iconv_t cd, std::string_view& in, std::string& out)
{
    iconv(cd, nullptr, nullptr, nullptr, nullptr);
    char buffer[256];
    auto* source = const_cast<char*>(in.data());
    std::size_t left = in.size();
    bool complete = true;
    for (;;) {
        char* target = buffer;
        std::size_t room = sizeof buffer;
        const bool flushing = left == 0;
        const std::size_t result = flushing ? iconv(cd, nullptr, nullptr, &target, &room) : iconv(cd, &source, &left, &target, &room);
        out.append(buffer, static_cast<std::size_t>(target - buffer));
        if (result == static_cast<std::size_t>(-1) && errno == E2BIG)
            continue;
        // A nonzero count means characters were replaced, which no conversion may do here.
        if (result != 0) {
            complete = false;
            break;
        }
        if (flushing)
            break;
    }
    in = std::string_view(source, left);
    return complete && left == 0;
}

} // namespace

struct CodePage::Converters {
    iconv_t toCodePage;
    iconv_t toUtf8;
};

CodePage::CodePage(int number) : number_(number)
{
    const iconv_t to = openConverter(number, true);
    iconv_t from;
    try {
        from = openConverter(number, false);
    } catch (...) {
        iconv_close(to);
        throw;
    }
    converters_ = std::make_unique<Converters>(Converters{to, from});
}

CodePage::~CodePage()
{
    iconv_close(converters_->toCodePage);
    iconv_close(converters_->toUtf8);
}

std::optional<std::string> CodePage::fromUtf8(std::string_view utf8) const
{
    // The same bytes both ways, as toUtf8() takes them.
    if (std::all_of(utf8.begin(), utf8.end(), [](char c) { return static_cast<unsigned char>(c) < 0x80; }))
        return std::string(utf8);
    std::string out;
    if (!convert(converters_->toCodePage, utf8, out))
        return std::nullopt;
    return out;
}

std::string CodePage::toUtf8(std::string_view bytes, std::size_t* undecodable) const
{
    // ASCII means the same in every code page tables are written in, and is most text.
    if (std::all_of(bytes.begin(), bytes.end(), [](char c) { return static_cast<unsigned char>(c) < 0x80; }))
        return std::string(bytes);
    std::string out;
    while (!convert(converters_->toUtf8, bytes, out) && !bytes.empty()) {
        out += "\xEF\xBF\xBD";
        bytes.remove_prefix(1);
        if (undecodable)
            ++*undecodable;
    }
    return out;
}

} // namespace orvane::engine
