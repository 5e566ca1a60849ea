#pragma once
// Environment variables set or unset for the life of the object; what was there before is put
// back afterwards. Tests that depend on what the environment says about the terminal pin it
// with this instead of taking whatever the machine has.

#include <cstdlib>
#include <initializer_list>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace larkfetch::testing {

class ScopedEnv {
  public:
    // A value of nullopt unsets the variable.
    using Setting = std::pair<std::string, std::optional<std::string>>;

    explicit ScopedEnv(std::initializer_list<Setting> settings) {
        for (const auto& [name, value] : settings) {
            const char* was = std::getenv(name.c_str());
            saved_.emplace_back(name, was ? std::optional<std::string>(was) : std::nullopt);
            apply(name, value);
        }
    }
    ScopedEnv(const ScopedEnv&) = delete;
    ScopedEnv& operator=(const ScopedEnv&) = delete;
    ~ScopedEnv() {
        for (auto it = saved_.rbegin(); it != saved_.rend(); ++it)
            apply(it->first, it->second);
    }

  private:
    static void apply(const std::string& name, const std::optional<std::string>& value) {
        if (value)
            ::setenv(name.c_str(), value->c_str(), 1);
        else
            ::unsetenv(name.c_str());
    }

    std::vector<Setting> saved_;
};

}  // namespace larkfetch::testing
