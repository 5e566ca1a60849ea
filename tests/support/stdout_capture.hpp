#pragma once
// Standard output pointed at a pseudo-terminal (or a file) for the life of the object, with
// the environment pinned (TERM=xterm, LANG=C, NO_COLOR=1) so that glyphs and colours do not
// depend on the machine: the ASCII glyph set without colour.

#include <fcntl.h>
#include <pty.h>
#include <termios.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <optional>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

namespace larkfetch::testing {

class StdoutCapture {
  public:
    explicit StdoutCapture(bool terminal) {
        std::fflush(stdout);
        saved_stdout_ = ::dup(STDOUT_FILENO);
        for (const char* name : {"TERM", "LANG", "LC_ALL", "LC_CTYPE", "NO_COLOR"}) {
            const char* v = std::getenv(name);
            saved_env_.emplace_back(name, v ? std::optional<std::string>(v) : std::nullopt);
        }
        ::setenv("TERM", "xterm", 1);
        ::setenv("LANG", "C", 1);
        ::setenv("NO_COLOR", "1", 1);
        ::unsetenv("LC_ALL");
        ::unsetenv("LC_CTYPE");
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
        for (const auto& [name, value] : saved_env_) {
            if (value)
                ::setenv(name.c_str(), value->c_str(), 1);
            else
                ::unsetenv(name.c_str());
        }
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

  private:
    int saved_stdout_ = -1;
    int reader_ = -1;
    std::vector<std::pair<std::string, std::optional<std::string>>> saved_env_;
};

}  // namespace larkfetch::testing
