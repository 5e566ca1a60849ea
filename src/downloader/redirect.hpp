#pragma once
// Redirect following. The HTTP client follows no redirect itself; both request sites apply
// follow_redirect to every response: at most 10 hops, a usable Location, only http and https
// targets, no step down from https to http and no address twice in one chain.

#include <cstdint>
#include <optional>
#include <set>
#include <string>
#include <string_view>

#include "errors.hpp"
#include "url/url.hpp"

namespace larkfetch {

struct VerboseLogger;

inline constexpr std::string_view kRedirectLogTarget = "redirect";

// One chain of requests. A retry starts a fresh chain at the request's own address.
struct RedirectChain {
    Url current_url;
    std::uint64_t hops = 0;
    std::uint64_t max_redirects = 10;
    // Addresses of the chain without their fragments, as the URL parser writes them.
    std::set<std::string> visited;

    explicit RedirectChain(Url start);
};

// What one response means for the chain: not a redirect (nullopt: the caller handles the
// response), the next address (already the chain's current_url), or a Network error.
using RedirectOutcome = Result<std::optional<Url>>;

struct RedirectStep {
    RedirectOutcome outcome;
    std::optional<std::string> log_line;  // for kRedirectLogTarget
};

// `location` is the raw value of the response's Location header, when it has one.
RedirectStep next_redirect_step(RedirectChain& chain, std::uint16_t status,
                                std::optional<std::string_view> location);

// next_redirect_step, with its diagnostic line written to `logger`.
RedirectOutcome follow_redirect(RedirectChain& chain, std::uint16_t status,
                                std::optional<std::string_view> location,
                                const VerboseLogger& logger);

// Resolves a Location text against the address that sent it and refuses targets that are not
// http or https, or that step down from https.
Result<Url> resolve_redirect_location(const Url& current, std::string_view location);

}  // namespace larkfetch
