#pragma once

#include <memory>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

namespace orvane::engine {

// A Paradox picture: the template a field's text must fit.
//
//   #  a digit                 ?  a letter                &  a letter in upper case
//   ~  a letter in lower case  @  any character           !  any character, letters in upper case
//   ;x the character x itself  *n x  exactly n times x    *x  x any number of times (also none)
//   [..] what is inside, or nothing                       {a,b,..} one of the alternatives
//   a,b,..  at the outermost level too: one of the alternatives
// Any other character stands for itself. A value that was typed into the engines has its letters
// converted already, so a lower-case letter where the picture converts to upper case does not fit.
class Picture {
public:
    // Throws std::invalid_argument naming the fault when `pattern` (UTF-8) is no picture.
    explicit Picture(std::string_view pattern);
    ~Picture();
    Picture(Picture&&) noexcept;
    Picture& operator=(Picture&&) noexcept;

    // Whether all of `text` (UTF-8) fits.
    bool matches(std::string_view text) const;

    struct Node;

private:
    std::vector<std::vector<Node>> alternatives_;
};

} // namespace orvane::engine
