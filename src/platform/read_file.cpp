#include "platform/read_file.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>

#include <fmt/format.h>

namespace larkfetch {

namespace {

class Descriptor {
  public:
    explicit Descriptor(int fd) : fd_(fd) {}
    Descriptor(const Descriptor&) = delete;
    Descriptor& operator=(const Descriptor&) = delete;
    ~Descriptor() {
        if (fd_ >= 0)
            ::close(fd_);
    }
    int get() const { return fd_; }

  private:
    int fd_;
};

}  // namespace

Expected<std::string, IoError> read_regular_file(const std::filesystem::path& path,
                                                 std::size_t max_bytes) {
    const Descriptor fd(::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC));
    if (fd.get() < 0)
        return unexpected(IoError::from_errno(errno));
    struct stat st {};
    if (::fstat(fd.get(), &st) != 0)
        return unexpected(IoError::from_errno(errno));
    if (S_ISDIR(st.st_mode))
        return unexpected(IoError::from_errno(EISDIR));
    if (!S_ISREG(st.st_mode))
        return unexpected(IoError::made(IoError::Kind::InvalidData, "not a regular file"));
    const auto too_large = [&] {
        return unexpected(IoError::made(IoError::Kind::InvalidData,
                                        fmt::format("larger than {} bytes", max_bytes)));
    };
    if (static_cast<std::uintmax_t>(st.st_size) > max_bytes)
        return too_large();
    std::string content;
    content.reserve(static_cast<std::size_t>(st.st_size));
    char buffer[64 * 1024];
    // The file may grow while it is read: one byte past the limit is enough to know.
    for (;;) {
        const std::size_t room = max_bytes - content.size();
        const std::size_t want = room < sizeof buffer ? room + 1 : sizeof buffer;
        const ssize_t n = ::read(fd.get(), buffer, want);
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0)
            return unexpected(IoError::from_errno(errno));
        if (n == 0)
            return content;
        if (content.size() + static_cast<std::size_t>(n) > max_bytes)
            return too_large();
        content.append(buffer, static_cast<std::size_t>(n));
    }
}

}  // namespace larkfetch
