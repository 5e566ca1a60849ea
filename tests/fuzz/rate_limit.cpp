// The --limit-rate value: any text either gives a rate of at least one byte per second or is
// refused with the whole input in the error.

#include <variant>

#include "fuzz_support.hpp"
#include "rate_limit.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace larkfetch;
    const std::string_view text = fuzz::as_text(data, size);
    const auto rate = parse_limit_rate(text);
    if (rate) {
        fuzz::check(rate->bytes_per_second() >= 1, "an accepted rate is at least 1 byte/s", text);
        return 0;
    }
    const auto* refused = std::get_if<AppError::InvalidRateLimit>(&rate.error().value());
    fuzz::check(refused != nullptr, "a refused rate is InvalidRateLimit", text);
    fuzz::check(refused->input == text, "a refused rate names the whole input", refused->input);
    return 0;
}
