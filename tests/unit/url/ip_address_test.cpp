#include "url/ip_address.hpp"

#include <gtest/gtest.h>

namespace larkfetch {
namespace {

IpAddress v4(std::uint8_t a, std::uint8_t b, std::uint8_t c, std::uint8_t d) {
    IpAddress ip;
    ip.bytes = {a, b, c, d};
    return ip;
}

IpAddress parsed(std::string_view text) {
    const auto ip = parse_ip_address(text);
    EXPECT_TRUE(ip) << text;
    return ip.value_or(IpAddress{});
}

TEST(IpAddress, ParsesDottedDecimalAndIpv6) {
    EXPECT_EQ(parse_ip_address("192.168.0.1"), v4(192, 168, 0, 1));
    EXPECT_EQ(parse_ip_address("0.0.0.0"), v4(0, 0, 0, 0));
    EXPECT_EQ(parse_ip_address("255.255.255.255"), v4(255, 255, 255, 255));

    const IpAddress loopback = parsed("::1");
    EXPECT_TRUE(loopback.v6);
    EXPECT_EQ(loopback.bytes[15], 1);
    EXPECT_EQ(parsed("0:0:0:0:0:0:0:1"), loopback);
    EXPECT_EQ(parsed("2001:DB8::1"), parsed("2001:db8:0::1"));
    const IpAddress mapped = parsed("::ffff:10.1.2.3");
    EXPECT_TRUE(mapped.v6);
    EXPECT_EQ(mapped.bytes[10], 0xFF);
    EXPECT_EQ(mapped.bytes[15], 3);
    EXPECT_NE(mapped, v4(10, 1, 2, 3));  // families never compare equal
}

// Only the plain forms are addresses: a host name that merely looks numeric is a name.
TEST(IpAddress, RefusesEverythingElse) {
    const std::string_view refused[] = {
        "",
        "1.2.3",
        "1.2.3.4.5",
        "256.1.1.1",
        "01.2.3.4",  // no octal
        "0x7f.0.0.1",
        "127.1",
        " 1.2.3.4",
        "1.2.3.4 ",
        "1.2.3.4.",
        "[::1]",  // brackets belong to URLs; see without_brackets
        "fe80::1%eth0",
        "1::2::3",
        "::g",
        "example.com",
        std::string_view("1.2.3.4\0.evil", 13),
        std::string_view("::1\0", 4),
    };
    for (const auto text : refused)
        EXPECT_FALSE(parse_ip_address(text)) << testing::PrintToString(text);
}

TEST(IpAddress, WithoutBracketsTakesOneEnclosingPair) {
    const std::pair<std::string_view, std::string_view> cases[] = {
        {"[::1]", "::1"}, {"[[::1]]", "[::1]"}, {"[]", ""},       {"[", "["},
        {"]", "]"},       {"[::1", "[::1"},     {"::1]", "::1]"}, {"1.2.3.4", "1.2.3.4"},
    };
    for (const auto& [in, want] : cases)
        EXPECT_EQ(without_brackets(in), want) << in;
}

TEST(IpAddress, SameNetworkComparesThePrefixBits) {
    struct Case {
        const char* a;
        const char* b;
        unsigned bits;
        bool same;
    };
    const Case cases[] = {
        {"10.1.2.3", "10.200.0.1", 8, true},
        {"10.1.2.3", "11.1.2.3", 8, false},
        {"172.16.0.1", "172.31.255.255", 12, true},
        {"172.16.0.1", "172.32.0.1", 12, false},
        {"192.168.1.7", "192.168.1.7", 32, true},
        {"192.168.1.7", "192.168.1.6", 32, false},
        {"192.168.1.7", "192.168.1.6", 31, true},
        {"1.2.3.4", "200.0.0.1", 0, true},
        {"1.2.3.4", "1.2.3.4", 33, false},  // past the family's width
        {"2001:db8::1", "2001:db8:ffff::2", 32, true},
        {"2001:db8::1", "2001:db9::1", 32, false},
        {"fe80::1", "febf::1", 10, true},
        {"fe80::1", "fec0::1", 10, false},
        {"::1", "::1", 128, true},
        {"::1", "::1", 129, false},
        {"::ffff:1.2.3.4", "1.2.3.4", 0, false},  // families never share a network
        {"1.2.3.4", "::ffff:1.2.3.4", 0, false},
    };
    for (const auto& c : cases)
        EXPECT_EQ(same_network(parsed(c.a), parsed(c.b), c.bits), c.same)
            << c.a << " " << c.b << "/" << c.bits;
}

}  // namespace
}  // namespace larkfetch
