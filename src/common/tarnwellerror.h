#pragma once

#include <stdexcept>
#include <string>

namespace tarnwell {

// The one exception type of the program. what() is exactly the message the
// user sees in the error report ("Unable to open file \"...\"", "JPEG error"...).
class Error : public std::runtime_error {
public:
    explicit Error(const std::string& message) : std::runtime_error(message) {}
};

} // namespace tarnwell
