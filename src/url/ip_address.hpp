#pragma once
// IP address texts, as the proxy exclusion list and cookie domains name hosts.

#include <array>
#include <cstdint>
#include <optional>
#include <string_view>

namespace larkfetch {

struct IpAddress {
    bool v6 = false;
    std::array<std::uint8_t, 16> bytes{};  // IPv4 uses the first four

    friend bool operator==(const IpAddress&, const IpAddress&) = default;
};

// A dotted-decimal IPv4 address or an IPv6 address without brackets; none for anything else.
std::optional<IpAddress> parse_ip_address(std::string_view text);

// `text` without one enclosing pair of brackets ("[::1]" -> "::1"); unchanged otherwise.
std::string_view without_brackets(std::string_view text);

// Whether the first `prefix_bits` bits of two addresses of the same family agree.
bool same_network(const IpAddress& a, const IpAddress& b, unsigned prefix_bits);

}  // namespace larkfetch
