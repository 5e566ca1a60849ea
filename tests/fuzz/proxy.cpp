// The proxy variables and the exclusion list. Input: "NAME=VALUE" lines for the eight proxy
// variables, and a "target=URL" line naming a request address for the exclusion list.
// A proxy password must never appear in an error text.

#include <map>
#include <string>

#include "downloader/proxy.hpp"
#include "fuzz_support.hpp"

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

void check_no_password(const AppError& error, const std::map<std::string, std::string>& env) {
    const std::string text = app_error_message(error);
    for (const auto& [name, value] : env) {
        const auto password = password_in(value);
        // A short password may be a word of the message itself; one that is also written in the
        // public part of the value (after the '@') may be shown with it.
        if (password.size() < 6 ||
            value.substr(value.rfind('@')).find(password) != std::string::npos)
            continue;
        fuzz::check(text.find(password) == std::string::npos,
                    "a proxy password never appears in an error text", text);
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
