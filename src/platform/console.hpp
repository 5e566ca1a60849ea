#pragma once
// The console's size, as the terminal driver reports it.

#include <cstdint>
#include <optional>

namespace larkfetch {

struct ConsoleSize {
    std::uint16_t columns = 0;
    std::uint16_t rows = 0;
};

// The size of the terminal on this descriptor, when it is one and its size can be read.
std::optional<ConsoleSize> console_size_of(int fd);
// The console's size: from standard output, standard error, standard input or the
// controlling terminal, the first that answers.
std::optional<ConsoleSize> console_size();

}  // namespace larkfetch
