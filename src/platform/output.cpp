/*
 * Provides the two process-wide output locks and the write loop; write_all takes no lock itself,
 * so callers hold the matching one around it.
 */
#include "platform/output.hpp"

#include <unistd.h>

#include <cerrno>

namespace larkfetch {

std::mutex& stdout_mutex() {
    static auto* m = new std::mutex;  // never destroyed: detached threads may write at exit
    return *m;
}

std::mutex& stderr_mutex() {
    static auto* m = new std::mutex;
    return *m;
}

bool write_all(int fd, std::string_view data) {
    while (!data.empty()) {
        const ssize_t n = ::write(fd, data.data(), data.size());
        if (n < 0) {
            if (errno == EINTR)
                continue;
            return false;
        }
        // After a short write of 3 out of 10 bytes, the next pass offers the remaining 7.
        data.remove_prefix(static_cast<std::size_t>(n));
    }
    return true;
}

bool is_terminal(int fd) {
    return ::isatty(fd) == 1;
}

}  // namespace larkfetch
