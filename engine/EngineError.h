#pragma once

#include <stdexcept>
#include <string>

namespace orvane::engine {

// Every failure of the engine is reported as an EngineError. Its message is a short German
// sentence in UTF-8 that names the file, field or record concerned, ready to be shown to a user.
class EngineError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

} // namespace orvane::engine
