// Redirect Location values. Input: the starting address, then one Location text per line for
// a chain of 301 answers. Every followed target is http or https, never steps down from https,
// is never visited twice, and the chain ends by its hop limit.

#include <string>

#include "downloader/redirect.hpp"
#include "fuzz_support.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace larkfetch;
    auto fields = fuzz::split_fields(fuzz::as_text(data, size), 16);
    auto start = Url::parse(fields[0]);
    if (!start)
        start = Url::parse("https://archive.org/download/item/item_files.xml");
    RedirectChain chain(*start);
    for (std::size_t i = 1; i < fields.size(); ++i) {
        const Url before = chain.current_url;
        auto step = next_redirect_step(chain, 301, fields[i]);
        if (!step.outcome)
            break;
        fuzz::check(step.outcome->has_value(), "a redirect status is followed or refused");
        const Url& next = **step.outcome;
        fuzz::check(next.scheme() == "http" || next.scheme() == "https",
                    "a redirect target is http or https", next.href());
        fuzz::check(before.scheme() != "https" || next.scheme() == "https",
                    "a redirect never steps down from https", next.href());
        fuzz::check(chain.hops <= chain.max_redirects, "a chain stops at its hop limit");
        fuzz::check(chain.visited.size() == chain.hops + 1, "every address of a chain is new",
                    next.href());
        auto again = Url::parse(next.href());
        fuzz::check(again && again->href() == next.href(), "a redirect target parses again",
                    next.href());
    }
    return 0;
}
