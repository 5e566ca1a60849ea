/*
 * Checks the line shown while an XML metadata request waits for its next attempt, with and without
 * colour.
 */
#include "ui/metadata_status.hpp"

#include <chrono>
#include <string>

#include <gtest/gtest.h>

namespace larkfetch {
namespace {

using namespace std::chrono_literals;

TEST(MetadataStatusTest, RetryTextCountsTheRetryAndRoundsTheWait) {
    const AttemptFailure failure = AttemptFailure::Status{503, "5"};
    const TerminalCaps plain{false, false, ColourLevel::None};
    // The reason printed is the separate text argument; the notice's own last field does not
    // appear.
    const RetryNotice first{failure, 1, 3, {5s, kDelayFromRetryAfter}, "HTTP 503"};
    EXPECT_EQ(metadata_retry_text(first, "HTTP 503 Service Unavailable", plain),
              "! Retrying XML metadata (1/3) after HTTP 503 Service Unavailable in 5.0s...");
    // 1.25 s lies exactly between two tenths and is shown as 1.2, not 1.3.
    const RetryNotice second{failure, 2, 3, {1'250'000'000ns, kDelayFromBackoff}, ""};
    EXPECT_EQ(metadata_retry_text(second, "Connection failed: refused", plain),
              "! Retrying XML metadata (2/3) after Connection failed: refused in 1.2s...");

    // In colour only the mark is painted.
    const TerminalCaps colour{false, false, ColourLevel::Basic};
    const std::string painted = metadata_retry_text(first, "HTTP 503", colour);
    // The unbroken ending below shows that no escape follows the mark.
    EXPECT_NE(painted.find("\x1b["), std::string::npos);
    EXPECT_TRUE(painted.ends_with(" Retrying XML metadata (1/3) after HTTP 503 in 5.0s..."))
        << painted;
}

}  // namespace
}  // namespace larkfetch
