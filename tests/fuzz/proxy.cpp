// The proxy variables and the exclusion list. Input: "NAME=VALUE" lines for the eight proxy
// variables, and a "target=URL" line naming a request address for the exclusion list.
// A proxy password must never appear in an error text.

#include <map>
#include <string>
#include <variant>

#include "downloader/proxy.hpp"
#include "fuzz_support.hpp"
#include "url/redact.hpp"
#include "url/url.hpp"
#include "utils/ascii.hpp"

namespace {

using namespace larkfetch;

// The password of a proxy value written as "scheme://user:password@host", by the same reading
// of the text that redaction uses (up to the last '@'), whether or not the value parses.
std::string_view password_in(std::string_view value) {
    const auto scheme_end = value.find("://");
    const auto at = value.rfind('@');
    if (scheme_end == std::string_view::npos || at == std::string_view::npos || at < scheme_end)
        return {};
    const auto userinfo = value.substr(scheme_end + 3, at - scheme_end - 3);
    const auto colon = userinfo.find(':');
    return colon == std::string_view::npos ? std::string_view() : userinfo.substr(colon + 1);
}

bool is_proxy_variable(std::string_view name) {
    for (const std::string_view known : {"http_proxy", "HTTP_PROXY", "https_proxy", "HTTPS_PROXY",
                                         "all_proxy", "ALL_PROXY", "no_proxy", "NO_PROXY"})
        if (name == known)
            return true;
    return false;
}

// The address shown in the error is where a password could leak; the reason is one of the
// program's own texts (with at most the scheme in it).
void check_no_password(const AppError& error, const std::map<std::string, std::string>& env) {
    const auto* invalid = std::get_if<AppError::InvalidProxy>(&error.value());
    fuzz::check(invalid != nullptr, "a refused proxy setting is InvalidProxy",
                app_error_message(error));
    // Every value as it may be shown, and the stand-in for a value that is not UTF-8; in
    // lower case, since an address is shown with its host name folded to lower case.
    // A value that parses is shown as the address it parses to.
    std::string shown = "<non-utf-8>\n";
    for (const auto& [name, value] : env) {
        shown += ascii_lower(redact_url_text(value)) + '\n';
        if (auto parsed = Url::parse(value))
            shown += ascii_lower(redact_url_text(parsed->href())) + '\n';
    }
    const std::string text = ascii_lower(invalid->value);
    for (const auto& [name, value] : env) {
        // Only the proxy variables are read; another name's value never reaches a text.
        if (!is_proxy_variable(name))
            continue;
        const std::string password = ascii_lower(password_in(value));
        // A one-letter password is in every address; one that a value also spells where it
        // may be shown can appear with that value.
        if (password.size() < 2 || shown.find(password) != std::string::npos)
            continue;
        fuzz::check(text.find(password) == std::string::npos,
                    "a proxy password never appears in an error text", invalid->value);
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    std::map<std::string, std::string> env;
    std::string target = "https://archive.org/";
    std::string_view text = fuzz::as_text(data, size);
    while (!text.empty()) {
        const auto end = text.find('\n');
        const auto line = text.substr(0, end);
        text = end == std::string_view::npos ? std::string_view() : text.substr(end + 1);
        const auto eq = line.find('=');
        if (eq == std::string_view::npos)
            continue;
        if (line.substr(0, eq) == "target")
            target = std::string(line.substr(eq + 1));
        else
            env.emplace(std::string(line.substr(0, eq)), std::string(line.substr(eq + 1)));
    }
    const EnvLookup lookup = [&](std::string_view name) -> std::optional<std::string> {
        const auto found = env.find(std::string(name));
        if (found == env.end())
            return std::nullopt;
        return found->second;
    };

    auto config = proxy_config_from_env(lookup);
    if (!config) {
        check_no_password(config.error(), env);
        return 0;
    }
    auto proxies = build_proxies(*config);
    if (!proxies) {
        check_no_password(proxies.error(), env);
        return 0;
    }
    if (auto url = Url::parse(target)) {
        if (config->no_proxy)
            (void)no_proxy_matches(*config->no_proxy, *url);
        const std::string chosen = proxy_for_url(*proxies, *url);
        bool known = chosen.empty();
        for (const auto& proxy : *proxies)
            known = known || proxy.url == chosen;
        fuzz::check(known, "the chosen proxy is one of the configured ones", chosen);
    }
    return 0;
}
