#pragma once
// The error of an operating-system call, or of a file operation the program itself refused.

#include <optional>
#include <string>

namespace larkfetch {

// An I/O error: either from the operating system (with its error number) or made by the
// program with a kind and a message of its own.
struct IoError {
    enum class Kind { Os, Interrupted, NotFound, InvalidData, TimedOut, Other };
    Kind kind = Kind::Other;
    std::optional<int> os_code;
    std::string message;

    static IoError from_errno(int code);
    static IoError made(Kind kind, std::string message);
    // "No such file or directory (os error 2)" for an OS error, the message alone otherwise.
    std::string text() const;
};

}  // namespace larkfetch
