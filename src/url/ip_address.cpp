/*
 * Turns address text into a family flag and bytes in network order, which same_network then
 * compares by prefix.
 */
#include "url/ip_address.hpp"

#include <arpa/inet.h>

#include <string>

namespace larkfetch {

std::optional<IpAddress> parse_ip_address(std::string_view text) {
    // inet_pton reads up to the first NUL: "1.2.3.4\0anything" must not pass as 1.2.3.4.
    if (text.find('\0') != std::string_view::npos)
        return std::nullopt;
    const std::string z(text);  // inet_pton wants a terminated string
    // Starts zeroed, as IPv4 fills only 4 bytes while the defaulted comparison looks at all 16.
    IpAddress ip;
    if (inet_pton(AF_INET, z.c_str(), ip.bytes.data()) == 1)
        return ip;
    ip.v6 = true;
    if (inet_pton(AF_INET6, z.c_str(), ip.bytes.data()) == 1)
        return ip;
    return std::nullopt;
}

std::string_view without_brackets(std::string_view text) {
    if (text.size() >= 2 && text.front() == '[' && text.back() == ']')
        return text.substr(1, text.size() - 2);
    return text;
}

bool same_network(const IpAddress& a, const IpAddress& b, unsigned prefix_bits) {
    if (a.v6 != b.v6 || prefix_bits > (a.v6 ? 128u : 32u))
        return false;
    std::size_t k = 0;
    for (; prefix_bits >= 8; prefix_bits -= 8, ++k)
        if (a.bytes[k] != b.bytes[k])
            return false;
    // Whole bytes have matched. Leaving here also keeps k inside the array at /128, where it has
    // reached 16.
    if (prefix_bits == 0)
        return true;
    // For /20 two bytes are done and 4 bits remain: 0xFF00 >> 4 is 0x0FF0, cut to the mask 0xF0.
    const auto mask = static_cast<std::uint8_t>(0xFF00u >> prefix_bits);
    return (a.bytes[k] & mask) == (b.bytes[k] & mask);
}

}  // namespace larkfetch
