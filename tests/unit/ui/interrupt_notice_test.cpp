#include "ui/interrupt_notice.hpp"

#include <string>

#include <gtest/gtest.h>

#include "support/capture_fd.hpp"

namespace larkfetch {
namespace {

TEST(InterruptNoticeTest, OneLineAfterAnEmptyOneWithAnUncolouredMark) {
    EXPECT_EQ(interrupt_notice("x"), "\nx Received Ctrl+C, finishing current operation...\n");
    const std::string written = testing::capture_fd(1, [] { print_interrupt_notice(); });
    // Standard output is not a terminal here: no colour, and the glyph set decides the mark.
    EXPECT_TRUE(written == interrupt_notice("✗") || written == interrupt_notice("x")) << written;
}

}  // namespace
}  // namespace larkfetch
