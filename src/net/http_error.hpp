#pragma once
// The HTTP client's error type and the standard reason phrases.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace larkfetch {

// An error of the HTTP client layer. It never carries the request address.
struct HttpClientError {
    enum class Kind {
        Connect,   // name resolution, TCP connect, proxy tunnel or TLS handshake failed
        Timeout,   // a time limit of the client ran out
        Body,      // the body could not be read
        Builder,   // the request could not be built
        Redirect,  // a redirect was refused
        Other,
    };
    Kind kind = Kind::Other;
    std::optional<std::uint16_t> status;  // set when the client treated a status as the error
    std::string text;
};

// "404 Not Found"; "599 <unknown status code>" for a code without a standard reason phrase.
std::string status_text(std::uint16_t code);
// The standard reason phrase, or empty when the code has none.
std::string_view reason_phrase(std::uint16_t code);

}  // namespace larkfetch
