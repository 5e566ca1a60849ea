#pragma once
// Runs a body with a file descriptor (1 or 2) sent to a temporary file and returns what was
// written to it.

#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>

namespace larkfetch::testing {

template <typename F>
std::string capture_fd(int target, F body) {
    char path[] = "/tmp/larkfetch-capture-XXXXXX";
    const int fd = mkstemp(path);
    const int saved = dup(target);
    dup2(fd, target);
    body();
    dup2(saved, target);
    close(saved);
    close(fd);
    std::ifstream in(path, std::ios::binary);
    std::stringstream ss;
    ss << in.rdbuf();
    unlink(path);
    return ss.str();
}

}  // namespace larkfetch::testing
