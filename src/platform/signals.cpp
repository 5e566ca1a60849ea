#include "platform/signals.hpp"

#include <fcntl.h>
#include <pthread.h>
#include <signal.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstring>
#include <system_error>
#include <thread>

#include <fmt/format.h>

#include "platform/output.hpp"

namespace larkfetch {
namespace {

std::atomic<int> g_interrupt_pipe_write{-1};
static_assert(std::atomic<int>::is_always_lock_free);

extern "C" void on_sigint(int) {
    const int saved = errno;
    const int fd = g_interrupt_pipe_write.load();
    if (fd >= 0) {
        const char byte = 1;
        // A full pipe means enough interrupts are already pending; dropping this one is fine.
        (void)!::write(fd, &byte, 1);
    }
    errno = saved;
}

void close_pipe(const int fds[2]) {
    ::close(fds[0]);
    ::close(fds[1]);
}

}  // namespace

bool ConsoleInterruptSource::wait_next() {
    for (;;) {
        char byte = 0;
        const ssize_t n = ::read(read_fd_, &byte, 1);
        if (n == 1)
            return true;
        // The signal may well be delivered to this very thread while it reads.
        if (n < 0 && errno == EINTR)
            continue;
        const std::string reason = n == 0 ? std::string("the interrupt pipe was closed")
                                          : std::string(std::strerror(errno));
        std::lock_guard lock(stderr_mutex());
        write_all(2, fmt::format("Critical system error while waiting for Ctrl-C: {}\n", reason));
        return false;
    }
}

bool start_console_interrupt_thread(std::function<void(ConsoleInterruptSource&)> body) {
    int fds[2];
    if (::pipe2(fds, O_CLOEXEC | O_NONBLOCK) != 0)
        return false;
    // Only the signal handler's end must never block; the thread blocks on its end.
    const int flags = ::fcntl(fds[0], F_GETFL);
    if (flags < 0 || ::fcntl(fds[0], F_SETFL, flags & ~O_NONBLOCK) != 0) {
        close_pipe(fds);
        return false;
    }
    g_interrupt_pipe_write.store(fds[1]);

    struct sigaction action {};
    action.sa_handler = on_sigint;
    sigemptyset(&action.sa_mask);
    // SA_RESTART: the rest of the program's system calls must not start failing with EINTR.
    action.sa_flags = SA_RESTART;
    struct sigaction previous {};
    if (::sigaction(SIGINT, &action, &previous) != 0) {
        g_interrupt_pipe_write.store(-1);
        close_pipe(fds);
        return false;
    }

    try {
        std::thread([read_fd = fds[0], body = std::move(body)] {
            pthread_setname_np(pthread_self(), "ctrl-c");
            ConsoleInterruptSource source(read_fd);
            body(source);
        }).detach();
    } catch (const std::system_error&) {
        // Without the thread nobody would ever read the pipe and Ctrl+C would do nothing at
        // all, so give the signal its previous meaning back.
        ::sigaction(SIGINT, &previous, nullptr);
        g_interrupt_pipe_write.store(-1);
        close_pipe(fds);
        return false;
    }
    return true;
}

}  // namespace larkfetch
