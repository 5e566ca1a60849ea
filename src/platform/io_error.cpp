/*
 * Builds I/O errors from an errno value or from a kind and message; only the errno path fills
 * os_code, which text() tests to choose its format.
 */
#include "platform/io_error.hpp"

#include <cstring>

#include <fmt/format.h>

namespace larkfetch {

IoError IoError::from_errno(int code) {
    IoError e;
    e.kind = Kind::Os;
    e.os_code = code;
    e.message = std::strerror(code);
    return e;
}

IoError IoError::made(Kind kind, std::string message) {
    IoError e;
    e.kind = kind;
    e.message = std::move(message);
    return e;
}

std::string IoError::text() const {
    if (os_code)
        return fmt::format("{} (os error {})", message, *os_code);
    return message;
}

}  // namespace larkfetch
