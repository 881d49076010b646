#pragma once

#include <cstddef>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

namespace orvane::engine {

// Converts text between UTF-8 and one of the DOS and Windows code pages tables are written in
// (or HP Roman-8, which tables call code page 0), through the system's iconv. Nothing is
// approximated: text the code page has no character for is refused.
class CodePage {
public:
    // Throws std::invalid_argument when the system knows no such code page.
    explicit CodePage(int number);
    ~CodePage();
    CodePage(const CodePage&) = delete;
    CodePage& operator=(const CodePage&) = delete;

    int number() const { return number_; }
    // nullopt when `utf8` is not valid UTF-8 or holds a character the code page lacks.
    std::optional<std::string> fromUtf8(std::string_view utf8) const;
    // The table's bytes as UTF-8; bytes that mean nothing in the code page become U+FFFD, and
    // `undecodable`, when given, grows by their count.
    std::string toUtf8(std::string_view bytes, std::size_t* undecodable = nullptr) const;

private:
    struct Converters;
    int number_;
    std::unique_ptr<Converters> converters_;
};

} // namespace orvane::engine
