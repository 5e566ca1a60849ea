// The -f/--filter globs. Input: the pattern, then a name. A pattern compiles or is refused with
// one of the compiler's own texts; a pattern without special characters matches exactly
// itself; matching ends quickly whatever the input (libFuzzer's -timeout guards that, and the
// lengths are bounded to what a command line and a file name hold).

#include "selection/glob.hpp"
#include "fuzz_support.hpp"

namespace {

constexpr std::string_view kDescriptions[] = {
    "unclosed character class; missing ']'",
    "invalid range; '",
    "unopened alternate group; missing '{' (maybe escape '}' with '[}]'?)",
    "unclosed alternate group; missing '}' (maybe escape '{' with '[{]'?)",
    "nested alternate groups are not allowed",
    "dangling '\\'",
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace larkfetch;
    const auto fields = fuzz::split_fields(fuzz::as_text(data, size), 2);
    const std::string_view pattern = fields[0], name = fields[1];
    if (pattern.size() > 1024 || name.size() > 4096)
        return 0;
    const auto glob = Glob::compile(pattern);
    if (!glob) {
        const GlobError& error = glob.error();
        bool known = false;
        for (const auto description : kDescriptions)
            known = known || error.description.starts_with(description);
        fuzz::check(known, "a refused glob gives one of the compiler's texts", error.description);
        fuzz::check(error.glob == pattern, "a refused glob names the pattern", error.glob);
        (void)error.text();
        return 0;
    }
    const bool matched = glob->is_match(name);
    if (pattern.find_first_of("?*[]{}\\") == std::string_view::npos)
        fuzz::check(matched == (name == pattern), "a plain pattern matches exactly itself", name);
    return 0;
}
