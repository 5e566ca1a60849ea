#pragma once
// The few Unicode properties the program tests by hand.

namespace larkfetch {

// The Unicode White_Space property (25 code points).
bool is_white_space(char32_t c);

}  // namespace larkfetch
