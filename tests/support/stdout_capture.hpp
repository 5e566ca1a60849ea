#pragma once
// Standard output pointed at a pseudo-terminal (or a file) for the life of the object, with
// the environment pinned (TERM=xterm, LANG=C, NO_COLOR=1) so that glyphs and colours do not
// depend on the machine: the ASCII glyph set without colour.

#include <fcntl.h>
#include <pty.h>
#include <termios.h>
#include <unistd.h>

#include <chrono>
#include <cstddef>
#include <cstdio>
#include <cstdlib>
#include <optional>
#include <stdexcept>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "support/scoped_env.hpp"

namespace larkfetch::testing {

class StdoutCapture {
  public:
    explicit StdoutCapture(bool terminal)
        : env_({{"TERM", "xterm"},
                {"LANG", "C"},
                {"NO_COLOR", "1"},
                {"LC_ALL", std::nullopt},
                {"LC_CTYPE", std::nullopt}}) {
        std::fflush(stdout);
        saved_stdout_ = ::dup(STDOUT_FILENO);
        terminal_ = terminal;
        if (terminal) {
            struct winsize ws {};
            ws.ws_col = 40;
            ws.ws_row = 10;
            int slave = -1;
            if (::openpty(&reader_, &slave, nullptr, nullptr, &ws) != 0)
                throw std::runtime_error("openpty failed");
            struct termios raw {};
            ::tcgetattr(slave, &raw);
            ::cfmakeraw(&raw);
            ::tcsetattr(slave, TCSANOW, &raw);
            ::dup2(slave, STDOUT_FILENO);
            ::close(slave);
            ::fcntl(reader_, F_SETFL, ::fcntl(reader_, F_GETFL) | O_NONBLOCK);
        } else {
            char path[] = "/tmp/larkfetch-status-XXXXXX";
            const int fd = ::mkstemp(path);
            if (fd < 0)
                throw std::runtime_error("mkstemp failed");
            ::unlink(path);
            reader_ = ::dup(fd);
            ::dup2(fd, STDOUT_FILENO);
            ::close(fd);
        }
    }

    ~StdoutCapture() {
        ::dup2(saved_stdout_, STDOUT_FILENO);
        ::close(saved_stdout_);
        ::close(reader_);
    }

    // Everything written so far.
    std::string output() {
        std::string out;
        char buf[4096];
        ::lseek(reader_, 0, SEEK_SET);  // a file; fails harmlessly on a terminal
        for (int rounds = 0; rounds < 1000; ++rounds) {
            const ssize_t n = ::read(reader_, buf, sizeof buf);
            if (n <= 0)
                break;
            out.append(buf, static_cast<std::size_t>(n));
        }
        return out;
    }

    // What was written, waiting up to ten seconds for at least `bytes` of it: a terminal hands
    // what was written to its reader a moment later.
    std::string output_of_at_least(std::size_t bytes) {
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
        std::string out;
        for (;;) {
            if (terminal_)
                out += output();
            else
                out = output();
            if (out.size() >= bytes || std::chrono::steady_clock::now() > deadline)
                return out;
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
    }

  private:
    ScopedEnv env_;
    bool terminal_ = false;
    int saved_stdout_ = -1;
    int reader_ = -1;
};

}  // namespace larkfetch::testing
