#pragma once
// A URL following the WHATWG URL Standard (parsing, serialisation, the components and setters
// the program uses). Hosts are kept in their ASCII (IDNA) form.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "url/url_error.hpp"
#include "utils/result.hpp"

namespace larkfetch {

class Url {
  public:
    // Parses `input` against an optional base, as the standard's basic URL parser does.
    static Expected<Url, UrlParseError> parse(std::string_view input, const Url* base = nullptr);

    // The serialisation ("href").
    const std::string& href() const { return href_; }
    std::string_view scheme() const;    // "https", without the colon
    std::string_view username() const;  // percent-encoded, may be empty
    std::string_view password() const;  // percent-encoded, may be empty
    bool has_credentials() const { return !username().empty() || !password().empty(); }
    // Serialised host ("archive.org", "127.0.0.1", "[::1]"); none when the URL has no host.
    std::optional<std::string_view> host() const;
    // The port when one is given and it is not the scheme's default.
    std::optional<std::uint16_t> port() const;
    // The port, else the scheme's default port (http 80, https 443, ws 80, wss 443, ftp 21).
    std::optional<std::uint16_t> port_or_known_default() const;
    bool is_special() const;
    bool has_opaque_path() const;
    std::string_view path() const;                     // serialised path, e.g. "/a/b%20c"
    std::vector<std::string> path_segments() const;    // percent-encoded segments of a list path
    std::optional<std::string_view> query() const;     // without the "?"
    std::optional<std::string_view> fragment() const;  // without the "#"

    // Setters, with the standard's setter semantics (ignored where the standard ignores them).
    // Credentials and the port are ignored for URLs without a host, with an empty host, or of
    // the file scheme; a scheme's default port is stored as no port. For the query and the
    // fragment, none or an empty text removes the component, one leading "?" or "#" is
    // dropped, and the rest is percent-encoded as the parser would.
    void set_username(std::string_view value);
    void set_password(std::string_view value);
    void set_port(std::optional<std::uint16_t> port);
    void set_query(std::optional<std::string_view> query);
    void set_fragment(std::optional<std::string_view> fragment);

    friend bool operator==(const Url& a, const Url& b) { return a.href_ == b.href_; }

  private:
    // The serialisation plus offsets into it, so the getters are views without copies:
    // scheme [0, scheme_end_) ":" ["//" username [":" password] "@"] host [host_start_,
    // host_end_) [":" port] ("/." when needed) path [path_start_, path_end_) ["?" query]
    // [query_end_ "#" fragment].
    std::string href_;
    std::uint32_t scheme_end_ = 0, username_end_ = 0, host_start_ = 0, host_end_ = 0, port_end_ = 0,
                  path_start_ = 0, path_end_ = 0, query_end_ = 0;
    std::optional<std::uint16_t> port_;
    bool has_host_ = false, opaque_path_ = false, has_query_ = false, has_fragment_ = false;

    bool cannot_have_credentials_or_port() const;
    friend struct UrlBuilder;
};

// Percent-decodes bytes ("%41" -> "A"); invalid escapes are kept as they are.
std::string percent_decode(std::string_view text);

}  // namespace larkfetch
