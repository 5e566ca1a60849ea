/*
 * Asks the terminal driver for the window size on each standard stream in turn, then on the
 * controlling terminal, which still answers when all three streams are redirected.
 */
#include "platform/console.hpp"

#include <fcntl.h>
#include <sys/ioctl.h>
#include <unistd.h>

namespace larkfetch {

std::optional<ConsoleSize> console_size_of(int fd) {
    struct winsize ws {};
    if (::ioctl(fd, TIOCGWINSZ, &ws) != 0)
        return std::nullopt;
    // A terminal without a set size may report zeros, which are passed on unchanged.
    return ConsoleSize{ws.ws_col, ws.ws_row};
}

std::optional<ConsoleSize> console_size() {
    for (int fd : {STDOUT_FILENO, STDERR_FILENO, STDIN_FILENO}) {
        if (auto size = console_size_of(fd))
            return size;
    }
    const int tty = ::open("/dev/tty", O_RDONLY | O_NOCTTY | O_CLOEXEC | O_NONBLOCK);
    if (tty < 0)
        return std::nullopt;
    auto size = console_size_of(tty);
    ::close(tty);
    return size;
}

}  // namespace larkfetch
