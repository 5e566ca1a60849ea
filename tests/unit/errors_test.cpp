#include "errors.hpp"

#include <gtest/gtest.h>

namespace larkfetch {
namespace {

TEST(AppErrorTest, PlaceholderUntilTheTableLands) {
    EXPECT_EQ(app_error_message(AppError::Interrupted{}), "Download interrupted by user");
}

}  // namespace
}  // namespace larkfetch
