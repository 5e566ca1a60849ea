/*
 * Opens the path once, checks type and size through that descriptor, then reads to end of file
 * while enforcing the limit again.
 */
#include "platform/read_file.hpp"

#include <fcntl.h>

#include <cerrno>
#include <span>

#include <fmt/format.h>

#include "platform/fs.hpp"

namespace larkfetch {

Expected<std::string, IoError> read_regular_file(const std::filesystem::path& path,
                                                 std::size_t max_bytes) {
    const UniqueFd fd(::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC));
    if (!fd.valid())
        return unexpected(IoError::from_errno(errno));
    auto entry = stat_fd(fd.get());
    if (!entry)
        return unexpected(std::move(entry).error());
    if (entry->kind == EntryKind::Directory)
        return unexpected(IoError::from_errno(EISDIR));
    if (entry->kind != EntryKind::Regular)
        return unexpected(IoError::made(IoError::Kind::InvalidData, "not a regular file"));
    const auto too_large = [&] {
        return unexpected(IoError::made(IoError::Kind::InvalidData,
                                        fmt::format("larger than {} bytes", max_bytes)));
    };
    // This refuses a big file before reading it; the loop below still checks, since the size may
    // be out of date by then.
    if (entry->size > max_bytes)
        return too_large();
    std::string content;
    content.reserve(static_cast<std::size_t>(entry->size));
    std::byte buffer[64 * 1024];
    // The file may grow while it is read: one byte past the limit is enough to know.
    for (;;) {
        const std::size_t room = max_bytes - content.size();
        // With max_bytes 10 and 10 bytes held, room is 0 and one byte is requested: getting it
        // proves the file too large, getting none ends the read. Comparing before adding 1 also
        // keeps a huge limit from overflowing.
        const std::size_t want = room < sizeof buffer ? room + 1 : sizeof buffer;
        auto n = read_some(fd.get(), std::span(buffer, want));
        if (!n)
            return unexpected(std::move(n).error());
        if (*n == 0)
            return content;
        // Checked before appending, so content never exceeds max_bytes and the subtraction for
        // room cannot wrap.
        if (content.size() + *n > max_bytes)
            return too_large();
        content.append(reinterpret_cast<const char*>(buffer), *n);
    }
}

}  // namespace larkfetch
