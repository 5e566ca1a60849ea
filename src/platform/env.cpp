/*
 * Copies the name to end it with a NUL for getenv, and returns a copy.
 */
#include "platform/env.hpp"

#include <cstdlib>

namespace larkfetch {

std::optional<std::string> process_env(std::string_view name) {
    const char* value = std::getenv(std::string(name).c_str());
    if (!value)
        return std::nullopt;
    return std::string(value);
}

}  // namespace larkfetch
