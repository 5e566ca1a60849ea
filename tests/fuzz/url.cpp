// The URL module. Input: the URL text, optionally a line feed and a base address. A parsed
// URL's serialisation parses again to the same serialisation and the same components.

#include "url/url.hpp"
#include "fuzz_support.hpp"
#include "url/redact.hpp"

namespace {

using namespace larkfetch;

void check_same(const Url& a, const Url& b) {
    const std::string& href = a.href();
    fuzz::check(a.href() == b.href(), "a serialisation parses to itself", b.href());
    fuzz::check(a.scheme() == b.scheme() && a.username() == b.username() &&
                    a.password() == b.password() && a.host() == b.host() && a.port() == b.port() &&
                    a.path() == b.path() && a.query() == b.query() &&
                    a.fragment() == b.fragment() && a.has_opaque_path() == b.has_opaque_path() &&
                    a.is_special() == b.is_special(),
                "a serialisation parses to the same components", href);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const auto text = fuzz::as_text(data, size);
    const auto newline = text.find('\n');
    std::optional<Url> base;
    if (newline != std::string_view::npos)
        if (auto parsed = Url::parse(text.substr(newline + 1)))
            base = std::move(*parsed);
    const auto input = newline == std::string_view::npos ? text : text.substr(0, newline);

    const auto url = Url::parse(input, base ? &*base : nullptr);
    if (!url)
        return 0;
    const auto again = Url::parse(url->href());
    fuzz::check(again.has_value(), "a serialisation parses", url->href());
    check_same(*url, *again);
    (void)url->path_segments();
    (void)url->port_or_known_default();
    (void)redact_url_credentials(*url);
    (void)redact_url_text(input);
    if (!url->has_credentials())
        fuzz::check(redact_url_credentials(*url) == url->href(),
                    "an address without credentials is shown as it is", url->href());

    // The setters keep a URL that parses to itself.
    Url changed = *url;
    changed.set_username("user");
    changed.set_password("secret");
    changed.set_query(input);
    changed.set_fragment(input);
    const auto reparsed = Url::parse(changed.href());
    fuzz::check(reparsed.has_value(), "a URL changed by its setters parses", changed.href());
    check_same(changed, *reparsed);
    return 0;
}
