#pragma once
// The process environment. Every part of the program reads it through process_env; code with
// rules of its own about variables takes an EnvLookup, so that tests can hand in their own.

#include <functional>
#include <optional>
#include <string>
#include <string_view>

namespace larkfetch {

// Looks up one environment variable by its exact name: none when it does not exist, its raw
// bytes otherwise (which need not be UTF-8, and may be empty).
using EnvLookup = std::function<std::optional<std::string>(std::string_view name)>;

// The process environment.
std::optional<std::string> process_env(std::string_view name);

}  // namespace larkfetch
