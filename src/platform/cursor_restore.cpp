#include "platform/cursor_restore.hpp"

#include <signal.h>
#include <unistd.h>

#include <array>
#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <exception>
#include <mutex>

#include "platform/output.hpp"

namespace larkfetch {
namespace {

std::atomic<long> g_hidden_count{0};
static_assert(std::atomic<long>::is_always_lock_free, "read from signal handlers");

// Every way through the hook ends the process, so the cursor is shown once: a terminate
// handler that aborts would otherwise write it again from the SIGABRT handler.
std::atomic<bool> g_restored{false};
static_assert(std::atomic<bool>::is_always_lock_free, "read from signal handlers");

std::atomic<std::uint16_t> g_rows_below{0};
static_assert(std::atomic<std::uint16_t>::is_always_lock_free, "read from signal handlers");

std::terminate_handler g_previous_terminate = nullptr;

constexpr std::array<int, 5> kFatalSignals = {SIGTERM, SIGHUP, SIGQUIT, SIGABRT, SIGSEGV};

// Line feeds move down a row and scroll when the frame sits on the screen's last rows; the
// carriage return first puts the cursor in column 0 even where the terminal does not add one.
constexpr std::string_view kLineFeeds = "\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n";

// Only async-signal-safe calls here: atomics and write_all, a write(2) loop. The standard
// output lock is not taken, since the thread that failed may hold it; short writes do not
// tear.
void show_cursor_if_hidden() {
    if (g_hidden_count.load() == 0 || g_restored.exchange(true))
        return;
    const int saved = errno;
    (void)write_all(STDOUT_FILENO, kShowCursor);
    std::size_t rows = g_rows_below.load();
    if (rows > 0 && write_all(STDOUT_FILENO, "\r")) {
        while (rows > 0) {
            const std::size_t step = rows < kLineFeeds.size() ? rows : kLineFeeds.size();
            if (!write_all(STDOUT_FILENO, kLineFeeds.substr(0, step)))
                break;
            rows -= step;
        }
    }
    errno = saved;
}

// Installed with SA_RESETHAND | SA_NODEFER, so the signal already has its default action
// again and raising it ends the process the way the signal would have without us.
extern "C" void on_fatal_signal(int sig) {
    show_cursor_if_hidden();
    ::raise(sig);
}

void on_terminate() {
    show_cursor_if_hidden();
    if (g_previous_terminate != nullptr)
        g_previous_terminate();
    std::abort();
}

extern "C" void show_cursor_at_exit() {
    show_cursor_if_hidden();
}

void install_signal_handler(int sig) {
    struct sigaction current {};
    if (::sigaction(sig, nullptr, &current) != 0 || current.sa_handler != SIG_DFL)
        return;
    struct sigaction action {};
    action.sa_handler = on_fatal_signal;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESETHAND | SA_NODEFER;
    (void)::sigaction(sig, &action, nullptr);
}

}  // namespace

void install_cursor_panic_hook() {
    static std::once_flag once;
    std::call_once(once, [] {
        g_previous_terminate = std::set_terminate(on_terminate);
        (void)std::atexit(show_cursor_at_exit);
        for (int sig : kFatalSignals)
            install_signal_handler(sig);
    });
}

void note_cursor_hidden() {
    g_hidden_count.fetch_add(1);
}

void note_cursor_shown() {
    g_hidden_count.fetch_sub(1);
}

long cursor_hidden_count() {
    return g_hidden_count.load();
}

void note_rows_below_frame_top(std::uint16_t rows) {
    g_rows_below.store(rows);
}

}  // namespace larkfetch
