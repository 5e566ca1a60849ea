#include "net/proxy_check.hpp"

// The proxy check is kept apart from the client's engine: it is plain libcurl URL parsing, with
// no network thread and no coroutine, so the proxy settings can be checked (and tested) alone.

#include <memory>
#include <string_view>

#include <curl/curl.h>
#include <fmt/format.h>

namespace larkfetch {

namespace {

bool is_ascii(std::string_view text) {
    for (char c : text)
        if (static_cast<unsigned char>(c) >= 0x80)
            return false;
    return true;
}

}  // namespace

Expected<void, HttpClientError> check_proxy_address(const std::string& address) {
    auto refuse = [](std::string_view why) {
        return unexpected(HttpClientError{HttpClientError::Kind::Builder, std::nullopt,
                                          fmt::format("Unsupported proxy syntax: {}", why)});
    };
    const std::unique_ptr<CURLU, decltype(&curl_url_cleanup)> url(curl_url(), &curl_url_cleanup);
    if (!url)
        return refuse(curl_url_strerror(CURLUE_OUT_OF_MEMORY));
    // The flags and the parts libcurl itself reads a proxy address with.
    if (const CURLUcode uc = curl_url_set(url.get(), CURLUPART_URL, address.c_str(),
                                          CURLU_NON_SUPPORT_SCHEME | CURLU_GUESS_SCHEME))
        return refuse(curl_url_strerror(uc));
    for (const CURLUPart part : {CURLUPART_USER, CURLUPART_PASSWORD, CURLUPART_HOST}) {
        char* text = nullptr;
        const CURLUcode uc = curl_url_get(url.get(), part, &text, CURLU_URLDECODE);
        const std::unique_ptr<char, decltype(&curl_free)> owned(text, &curl_free);
        if (uc == CURLUE_NO_USER || uc == CURLUE_NO_PASSWORD)
            continue;
        if (uc)
            return refuse(curl_url_strerror(uc));
        // libcurl would convert such a host by the rules of the locale, which may well fail.
        if (part == CURLUPART_HOST && !is_ascii(text))
            return refuse("the host name is not ASCII");
    }
    return {};
}

}  // namespace larkfetch
