/*
 * Decides, for each response in a redirect chain, whether to stop there, go on to a new address or
 * fail. follow_redirect gets the decision and its log line from next_redirect_step, writes the
 * line and returns the outcome. The chain holds the current address, the hop count and the
 * addresses seen; it changes only when a redirect is accepted, so a refusal leaves it as it was.
 * Addresses enter messages and log lines in redacted form.
 */
#include "downloader/redirect.hpp"

#include <fmt/format.h>

#include "platform/logger.hpp"
#include "url/redact.hpp"
#include "utils/ascii.hpp"
#include "utils/text.hpp"

namespace larkfetch {

namespace {

// Fragment-free text of an address, the key of the loop check.
std::string visit_key(Url url) {
    // A fragment is not sent to the server, so "/a#x" and "/a#y" are the same request and must
    // count as one visit.
    url.set_fragment(std::nullopt);
    return url.href();
}

// Other 3xx answers, such as 304, are not followed; the caller gets an empty address for them, as
// for a 200.
bool is_redirect_status(std::uint16_t status) {
    return status == 301 || status == 302 || status == 303 || status == 307 || status == 308;
}

AppError network_error(std::string text) {
    return AppError::Network{std::move(text)};
}

RedirectStep refuse(AppError error, std::string log_line) {
    return RedirectStep{unexpected(std::move(error)), std::move(log_line)};
}

}  // namespace

// The start address counts as visited, so a chain A -> B -> A is caught on its return to A.
RedirectChain::RedirectChain(Url start) : current_url(std::move(start)) {
    visited.insert(visit_key(current_url));
}

Result<Url> resolve_redirect_location(const Url& current, std::string_view location) {
    const auto text = trim_white_space(location);
    if (text.empty())
        return unexpected(network_error(fmt::format("Redirect from {} has empty Location header",
                                                    redact_url_credentials(current))));
    auto target = Url::parse(text, &current);
    if (!target)
        return unexpected(network_error(
            fmt::format("Invalid redirect Location '{}' from {}: {}", redact_url_text(text),
                        redact_url_credentials(current), target.error().text)));
    const auto scheme = target->scheme();
    if (scheme != "http" && scheme != "https")
        return unexpected(network_error(
            fmt::format("Unsupported redirect scheme '{}' in Location '{}' from {}", scheme,
                        redact_url_credentials(*target), redact_url_credentials(current))));
    // Once a chain runs over https it stays there: a step down would expose the request (and any
    // cookie chosen for it) on the wire.
    if (current.scheme() == "https" && scheme != "https")
        return unexpected(network_error(
            fmt::format("Refusing HTTPS-to-{} redirect downgrade from {} to {}", scheme,
                        redact_url_credentials(current), redact_url_credentials(*target))));
    return std::move(*target);
}

RedirectStep next_redirect_step(RedirectChain& chain, std::uint16_t status,
                                std::optional<std::string_view> location) {
    if (!is_redirect_status(status))
        return RedirectStep{std::optional<Url>(), std::nullopt};
    const auto current = redact_url_credentials(chain.current_url);
    // The limit comes first: an eleventh redirect ends the chain whatever its Location says.
    if (chain.hops >= chain.max_redirects)
        return refuse(
            network_error(
                fmt::format("Too many redirects (maximum {} exceeded) while requesting {}",
                            chain.max_redirects, current)),
            fmt::format("limit exceeded ({}) while requesting {}", chain.max_redirects, current));
    const auto code = status_text(status);
    if (!location)
        return refuse(network_error(fmt::format("HTTP {} redirect from {} missing Location header",
                                                code, current)),
                      fmt::format("{} {} missing Location header", code, current));
    if (!is_visible_ascii_or_blank(*location))
        return refuse(network_error(fmt::format(
                          "HTTP {} redirect from {} has non-UTF-8 Location header", code, current)),
                      fmt::format("{} {} has non-UTF-8 Location header", code, current));
    auto target = resolve_redirect_location(chain.current_url, *location);
    if (!target) {
        // Formatted before the error is moved out on the next line; the other order would print a
        // moved-from value.
        auto line = fmt::format("error: {}", target.error());
        return refuse(std::move(target).error(), std::move(line));
    }
    const auto next = redact_url_credentials(*target);
    // The insertion is both the test and the record. A redirect to the very address just requested
    // is refused too, even if a cookie set on the way would change the answer.
    if (!chain.visited.insert(visit_key(*target)).second)
        return refuse(network_error(fmt::format(
                          "Redirect loop detected while following redirect to {}", next)),
                      fmt::format("loop detected {} -> {}", current, next));
    ++chain.hops;
    auto line = fmt::format("{} {} -> {} (hop {}/{})", code, current, next, chain.hops,
                            chain.max_redirects);
    // Copied here and moved only afterwards, because both the chain and the caller need the
    // address; the next relative Location is resolved against this one.
    chain.current_url = *target;
    return RedirectStep{std::optional<Url>(std::move(*target)), std::move(line)};
}

RedirectOutcome follow_redirect(RedirectChain& chain, std::uint16_t status,
                                std::optional<std::string_view> location,
                                const VerboseLogger& logger) {
    auto step = next_redirect_step(chain, status, location);
    // Refusals carry a line as well and are logged before the error is returned; a response that
    // is no redirect has none.
    if (step.log_line)
        write_verbose_line(logger, kRedirectLogTarget, std::move(*step.log_line));
    return std::move(step.outcome);
}

}  // namespace larkfetch
