#pragma once
// Runs part of a test in a forked child, for steps the test process itself must not take:
// entering a mount namespace of its own, or giving up root for good. The child's answer comes
// back as text through a pipe; nothing else it does reaches the parent.

#include <grp.h>
#include <poll.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace larkfetch::testing {

// An answer that starts with this asks the test to skip; the rest says why.
inline constexpr std::string_view kSkipAnswer = "skip: ";

// Runs `body` in a child process and returns its answer. Nothing comes back when the child
// does not exit normally within a minute (it is killed then).
inline std::optional<std::string> run_in_child(const std::function<std::string()>& body) {
    int fds[2];
    if (::pipe(fds) != 0)
        return std::nullopt;
    const pid_t pid = ::fork();
    if (pid < 0) {
        ::close(fds[0]);
        ::close(fds[1]);
        return std::nullopt;
    }
    if (pid == 0) {
        ::close(fds[0]);
        std::string answer;
        try {
            answer = body();
        } catch (...) {
            ::_exit(2);
        }
        std::string_view rest = answer;
        while (!rest.empty()) {
            const ssize_t n = ::write(fds[1], rest.data(), rest.size());
            if (n < 0 && errno == EINTR)
                continue;
            if (n <= 0)
                ::_exit(3);
            rest.remove_prefix(static_cast<std::size_t>(n));
        }
        ::_exit(0);  // no exit handlers: they belong to the parent
    }
    ::close(fds[1]);
    std::string answer;
    bool ended = false;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (!ended) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
            deadline - std::chrono::steady_clock::now());
        if (left.count() <= 0)
            break;
        pollfd readable{fds[0], POLLIN, 0};
        const int ready = ::poll(&readable, 1, static_cast<int>(left.count()));
        if (ready < 0 && errno == EINTR)
            continue;
        if (ready <= 0)
            break;
        char buffer[4096];
        const ssize_t n = ::read(fds[0], buffer, sizeof buffer);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0) {
            ended = n == 0;
            break;
        }
        answer.append(buffer, static_cast<std::size_t>(n));
    }
    ::close(fds[0]);
    if (!ended)
        ::kill(pid, SIGKILL);
    int status = 0;
    while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    if (!ended || !WIFEXITED(status) || WEXITSTATUS(status) != 0)
        return std::nullopt;
    return answer;
}

inline constexpr uid_t kNobody = 65534;

// In a child only: gives up root for good and becomes the user and group `nobody`, without
// supplementary groups. False when any step fails.
inline bool become_nobody() {
    return ::setgroups(0, nullptr) == 0 && ::setgid(kNobody) == 0 && ::setuid(kNobody) == 0;
}

// Runs `body` as `nobody` in a child (run_in_child), once every directory of `write_only` is
// nobody's with mode 0333 (write and search, no listing) and `searchable` (the directory
// above them) may be searched by anyone. Needs root.
inline std::optional<std::string> run_as_nobody(const std::string& searchable,
                                                const std::vector<std::string>& write_only,
                                                const std::function<std::string()>& body) {
    if (::chmod(searchable.c_str(), 0711) != 0)
        return "cannot open '" + searchable + "' for search";
    for (const std::string& dir : write_only)
        if (::chown(dir.c_str(), kNobody, kNobody) != 0 || ::chmod(dir.c_str(), 0333) != 0)
            return "cannot hand '" + dir + "' to nobody";
    return run_in_child([&] {
        if (!become_nobody())
            return std::string(kSkipAnswer) + "cannot become nobody";
        return body();
    });
}

}  // namespace larkfetch::testing
