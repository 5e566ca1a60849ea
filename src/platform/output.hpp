#pragma once
// Process-wide output locks and a write that never fails loudly.

#include <mutex>
#include <string_view>

namespace larkfetch {

// Every writer of standard output (standard error) takes this lock, so that lines from
// different threads never mix.
std::mutex& stdout_mutex();
std::mutex& stderr_mutex();

// Writes all of `data` to `fd`, retrying short writes and EINTR. Errors (a closed pipe, a full
// disk) end the write quietly: output is best effort and never changes the run's result.
// False when not everything was written, for the rare caller whose next step depends on it.
bool write_all(int fd, std::string_view data);

// True when `fd` is a terminal.
bool is_terminal(int fd);

}  // namespace larkfetch
