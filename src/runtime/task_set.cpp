/*
 * Turns the exception that ended a task into the join failure its set hands out.
 */
#include "runtime/task_set.hpp"

#include <fmt/format.h>

namespace larkfetch::detail {

JoinError join_error_from(std::exception_ptr error, bool aborted) {
    // An abort takes precedence: whatever the task threw is then not examined.
    if (aborted)
        return JoinError{JoinError::Kind::Cancelled, "task was cancelled"};
    // Stays in place when the thrown object does not derive from std::exception.
    std::string what = "unknown exception";
    try {
        std::rethrow_exception(error);
    } catch (const std::exception& e) {
        what = e.what();
    } catch (...) {
    }
    return JoinError{JoinError::Kind::Failed, fmt::format("task failed: {}", what)};
}

}  // namespace larkfetch::detail
