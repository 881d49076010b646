#pragma once

#include <stdexcept>
#include <string>

namespace orvane::engine {

// What went wrong, for callers that act on it (ask again for a password, keep a record in
// edit, offer to free disk space) rather than only show the message.
enum class ErrorKind {
    NotATable,    // not a Paradox table, or a version or field type we do not know
    Password,     // password missing, wrong or not given
    Damaged,      // the files contradict themselves (bad links, references, lengths)
    ReadOnly,     // the table may be read but not changed; the message says why
    KeyViolation, // another record has the same key
    InvalidValue, // a value does not fit its field
    Io,           // the system refused a read or write
    DiskFull,     // no room left on the disk (or over the allowed file size)
    NotDurable,   // a commit passed its commit point, so its change stands, but the system did not
                  // make it durable: a power loss before that may still take it back
};

// Every failure of the engine is reported as an EngineError. Its message is a short German
// sentence in UTF-8 that names the file, field or record concerned, ready to be shown to a user.
class EngineError : public std::runtime_error {
public:
    EngineError(ErrorKind kind, const std::string& message) : std::runtime_error(message), kind_(kind) {}
    ErrorKind kind() const { return kind_; }

private:
    ErrorKind kind_;
};

} // namespace orvane::engine
