#pragma once
// Reading a small file whole, safely whatever sits at its path.

#include <cstddef>
#include <filesystem>
#include <string>

#include "platform/io_error.hpp"
#include "utils/result.hpp"

namespace larkfetch {

// The whole content of the regular file at `path`. The file is opened without blocking and
// judged by its descriptor before a byte is read, so that a FIFO, device or socket found there
// is refused (kind InvalidData, "not a regular file") and can never hang the program or feed
// it without end; a directory is refused with the system's "Is a directory". A file of more
// than `max_bytes` bytes is refused too (kind InvalidData).
Expected<std::string, IoError> read_regular_file(const std::filesystem::path& path,
                                                 std::size_t max_bytes);

}  // namespace larkfetch
