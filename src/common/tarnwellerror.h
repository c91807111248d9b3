#pragma once

#include <stdexcept>
#include <string>

namespace tarnwell {

// The one exception type of the program. what() is exactly the message the
// user sees in the error report ("Unable to open file \"...\"", "JPEG error"...).
// The named constructors spell each file message once.
class Error : public std::runtime_error {
public:
    explicit Error(const std::string& message) : std::runtime_error(message) {}

    static Error openFile(const std::string& path) {
        return Error("Unable to open file \"" + path + "\"");
    }
    static Error createFile(const std::string& path) {
        return Error("Unable to create file \"" + path + "\"");
    }
    // directory ends with its separator, as the user sees it.
    static Error createDirectory(const std::string& directory) {
        return Error("Could not create directory \"" + directory + "\"");
    }
    static Error streamWrite() { return Error("Stream write error"); }
    // A JPEG file or buffer that does not decode, or holds a picture the program refuses.
    static Error jpegError() { return Error("JPEG error"); }
    // A picture whose pixels cannot be written (no memory for its own copy of them).
    static Error canvasNotDrawable() { return Error("Canvas does not allow drawing"); }
    // The system cannot say where the running program's file is, so neither where its
    // settings file is.
    static Error executablePathUnknown() { return Error("Unable to find the program's own file"); }
};

} // namespace tarnwell
