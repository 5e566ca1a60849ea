#include "downloader/redirect.hpp"

#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <sstream>
#include <string>

#include <gtest/gtest.h>

#include "platform/logger.hpp"
#include "support/parsed_url.hpp"

namespace larkfetch {
namespace {

using testing::parsed_url;

constexpr std::string_view kStart = "https://archive.org/download/abc/abc_files.xml";

// The outcome as one text: "next <href>", "none", or the error's text.
std::string outcome_text(const RedirectOutcome& outcome) {
    if (!outcome)
        return app_error_message(outcome.error());
    return *outcome ? "next " + (*outcome)->href() : "none";
}

TEST(RedirectTest, OneStepFromTheStart) {
    const std::string s(kStart);
    struct Case {
        std::uint16_t status;
        std::optional<std::string_view> location;
        std::string outcome;
        std::optional<std::string> log;
    } cases[] = {
        {302, "https://ia800100.us.archive.org/7/items/abc/abc_files.xml",
         "next https://ia800100.us.archive.org/7/items/abc/abc_files.xml",
         "302 Found " + s +
             " -> https://ia800100.us.archive.org/7/items/abc/abc_files.xml (hop 1/10)"},
        {301, " /download/abc/other.xml\t", "next https://archive.org/download/abc/other.xml",
         "301 Moved Permanently " + s +
             " -> https://archive.org/download/abc/other.xml (hop 1/10)"},
        {303, "x.xml", "next https://archive.org/download/abc/x.xml",
         "303 See Other " + s + " -> https://archive.org/download/abc/x.xml (hop 1/10)"},
        {307, "//ia1.us.archive.org/y", "next https://ia1.us.archive.org/y",
         "307 Temporary Redirect " + s + " -> https://ia1.us.archive.org/y (hop 1/10)"},
        {308, "?q=1", "next " + s + "?q=1",
         "308 Permanent Redirect " + s + " -> " + s + "?q=1 (hop 1/10)"},
        {301, std::nullopt,
         "Network error: HTTP 301 Moved Permanently redirect from " + s +
             " missing Location header",
         "301 Moved Permanently " + s + " missing Location header"},
        {302, "https://archive.org/\xc3\xa9",
         "Network error: HTTP 302 Found redirect from " + s + " has non-UTF-8 Location header",
         "302 Found " + s + " has non-UTF-8 Location header"},
        {302, "https://archive.org/\x01",
         "Network error: HTTP 302 Found redirect from " + s + " has non-UTF-8 Location header",
         "302 Found " + s + " has non-UTF-8 Location header"},
        {302, "   ", "Network error: Redirect from " + s + " has empty Location header",
         "error: Network error: Redirect from " + s + " has empty Location header"},
        {302, "http://archive.org/x",
         "Network error: Refusing HTTPS-to-http redirect downgrade from " + s +
             " to http://archive.org/x",
         "error: Network error: Refusing HTTPS-to-http redirect downgrade from " + s +
             " to http://archive.org/x"},
        {302, "ftp://files.example/y",
         "Network error: Unsupported redirect scheme 'ftp' in Location 'ftp://files.example/y' "
         "from " +
             s,
         "error: Network error: Unsupported redirect scheme 'ftp' in Location "
         "'ftp://files.example/y' from " +
             s},
        {302, "#top",
         "Network error: Redirect loop detected while following redirect to " + s + "#top",
         "loop detected " + s + " -> " + s + "#top"},
        {302, "https://ARCHIVE.org:443/download/abc/abc_files.xml",
         "Network error: Redirect loop detected while following redirect to " + s,
         "loop detected " + s + " -> " + s},
        // Not redirects: the caller's status handling takes them.
        {300, "https://elsewhere.example/", "none", std::nullopt},
        {304, "https://elsewhere.example/", "none", std::nullopt},
        {305, "https://elsewhere.example/", "none", std::nullopt},
        {306, "https://elsewhere.example/", "none", std::nullopt},
        {200, std::nullopt, "none", std::nullopt},
    };
    for (const auto& c : cases) {
        RedirectChain chain(parsed_url(kStart));
        auto step = next_redirect_step(chain, c.status, c.location);
        EXPECT_EQ(outcome_text(step.outcome), c.outcome)
            << c.status << " " << c.location.value_or("-");
        EXPECT_EQ(step.log_line, c.log) << c.status << " " << c.location.value_or("-");
        const bool followed = step.outcome && *step.outcome;
        EXPECT_EQ(chain.hops, followed ? 1u : 0u);
        EXPECT_EQ(chain.current_url.href(), followed ? (*step.outcome)->href() : s);
    }
}

TEST(RedirectTest, TenHopsAreFollowedAndTheEleventhFails) {
    RedirectChain chain(parsed_url(kStart));
    for (int hop = 1; hop <= 10; ++hop) {
        const auto target = "https://ia" + std::to_string(hop) + ".us.archive.org/x";
        auto step = next_redirect_step(chain, 302, target);
        ASSERT_EQ(outcome_text(step.outcome), "next " + target);
        EXPECT_TRUE(step.log_line->ends_with("(hop " + std::to_string(hop) + "/10)"));
    }
    // The limit is checked before the Location is looked at.
    auto step = next_redirect_step(chain, 301, std::nullopt);
    EXPECT_EQ(outcome_text(step.outcome),
              "Network error: Too many redirects (maximum 10 exceeded) while requesting "
              "https://ia10.us.archive.org/x");
    EXPECT_EQ(step.log_line, "limit exceeded (10) while requesting https://ia10.us.archive.org/x");

    // A retry starts a fresh chain, which counts from hop 1 again.
    RedirectChain retry(parsed_url(kStart));
    step = next_redirect_step(retry, 302, "https://ia1.us.archive.org/x");
    EXPECT_EQ(step.log_line,
              "302 Found " + std::string(kStart) + " -> https://ia1.us.archive.org/x (hop 1/10)");
}

TEST(RedirectTest, LoopCheckIgnoresFragmentsButCurrentUrlKeepsThem) {
    RedirectChain chain(parsed_url(kStart));
    auto step = next_redirect_step(chain, 302, "https://ia1.us.archive.org/x#part");
    ASSERT_EQ(outcome_text(step.outcome), "next https://ia1.us.archive.org/x#part");
    EXPECT_EQ(chain.current_url.href(), "https://ia1.us.archive.org/x#part");
    step = next_redirect_step(chain, 302, "https://ia2.us.archive.org/y");
    ASSERT_TRUE(step.outcome);
    step = next_redirect_step(chain, 307, "https://ia1.us.archive.org/x");
    EXPECT_EQ(outcome_text(step.outcome),
              "Network error: Redirect loop detected while following redirect to "
              "https://ia1.us.archive.org/x");
    EXPECT_EQ(step.log_line,
              "loop detected https://ia2.us.archive.org/y -> https://ia1.us.archive.org/x");
}

TEST(RedirectTest, PlainHttpChainsMayStayOrUpgrade) {
    RedirectChain chain(parsed_url("http://mirror.example/a"));
    EXPECT_EQ(outcome_text(next_redirect_step(chain, 302, "http://mirror.example/b").outcome),
              "next http://mirror.example/b");
    EXPECT_EQ(outcome_text(next_redirect_step(chain, 302, "https://mirror.example/c").outcome),
              "next https://mirror.example/c");
    EXPECT_EQ(outcome_text(next_redirect_step(chain, 302, "http://mirror.example/d").outcome),
              "Network error: Refusing HTTPS-to-http redirect downgrade from "
              "https://mirror.example/c to http://mirror.example/d");

    RedirectChain plain(parsed_url("http://mirror.example/a"));
    EXPECT_EQ(outcome_text(next_redirect_step(plain, 302, "ftp://mirror.example/b").outcome),
              "Network error: Unsupported redirect scheme 'ftp' in Location "
              "'ftp://mirror.example/b' from http://mirror.example/a");
}

TEST(RedirectTest, CredentialsNeverShown) {
    RedirectChain chain(parsed_url("https://user:secret@archive.org/x"));
    auto step = next_redirect_step(chain, 302, "https://u2:hidden@ia1.us.archive.org/y");
    ASSERT_TRUE(step.outcome);
    EXPECT_EQ(
        step.log_line,
        "302 Found https://<redacted>@archive.org/x -> https://<redacted>@ia1.us.archive.org/y "
        "(hop 1/10)");

    RedirectChain other(parsed_url("https://user:secret@archive.org/x"));
    auto bad = resolve_redirect_location(other.current_url, " https://u:hidden@[::1 ");
    ASSERT_FALSE(bad);
    const auto text = app_error_message(bad.error());
    EXPECT_TRUE(
        text.starts_with("Network error: Invalid redirect Location "
                         "'https://<redacted>@[::1' from https://<redacted>@archive.org/x: "))
        << text;
    EXPECT_EQ(text.find("secret"), std::string::npos);
    EXPECT_EQ(text.find("hidden"), std::string::npos);
}

TEST(RedirectTest, FollowRedirectWritesItsLineUnderRedirect) {
    char path[] = "/tmp/larkfetch-redirect-XXXXXX";
    const int fd = mkstemp(path);
    const int saved = dup(2);
    dup2(fd, 2);
    RedirectChain chain(parsed_url(kStart));
    const VerboseLogger on{LogSink::Stderr, nullptr};
    auto next = follow_redirect(chain, 302, "https://ia1.us.archive.org/x", on);
    auto none = follow_redirect(chain, 200, std::nullopt, on);
    auto quiet = follow_redirect(chain, 302, "https://ia2.us.archive.org/x", VerboseLogger{});
    dup2(saved, 2);
    close(saved);
    close(fd);
    std::ifstream in(path);
    std::stringstream written;
    written << in.rdbuf();
    unlink(path);

    EXPECT_EQ(outcome_text(next), "next https://ia1.us.archive.org/x");
    EXPECT_EQ(outcome_text(none), "none");
    EXPECT_EQ(outcome_text(quiet), "next https://ia2.us.archive.org/x");
    EXPECT_EQ(written.str(), "[verbose] redirect: 302 Found " + std::string(kStart) +
                                 " -> https://ia1.us.archive.org/x (hop 1/10)\n");
}

}  // namespace
}  // namespace larkfetch
