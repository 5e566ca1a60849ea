#pragma once
// Descriptors 0, 1 and 2 of a process started with some of them closed.

namespace larkfetch {

// Opens /dev/null on each of descriptors 0, 1 and 2 that is closed. Otherwise the next file or
// socket the program opens would take that number, and what is meant for standard output or
// error would be written into it. Call first thing in main, before any other thread runs.
// False when /dev/null cannot be opened.
bool open_closed_standard_descriptors();

}  // namespace larkfetch
