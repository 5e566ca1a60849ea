/*
 * Parses address text into a Url and changes single parts of one, with the URL Standard's state
 * machine run over bytes. Url::parse cleans the input, run_parser fills a UrlBuilder with
 * separate, already encoded components, and build() joins them into one string plus offsets. The
 * string_view getters cut their answers out of that string, so a view ends with the next change to
 * the Url. Setters go the other way: they unpack the Url into a UrlBuilder, replace one component
 * and build the text anew, which keeps text and offsets in step. Hosts go through parse_host,
 * which yields a domain, IPv4, IPv6 or opaque form.
 */
#include "url/url.hpp"
#include "utils/ascii.hpp"

#include <array>
#include <charconv>

#include "url/idna.hpp"
#include "utils/utf8.hpp"

namespace larkfetch {

namespace {

// Parser failure descriptions, kept short: they end up inside other messages.
constexpr std::string_view kNoBase = "relative URL without a base";
constexpr std::string_view kOpaqueBase = "relative URL with a base that cannot have paths";
constexpr std::string_view kEmptyHost = "empty host";
constexpr std::string_view kBadPort = "invalid port number";
constexpr std::string_view kBadIpv6 = "invalid IPv6 address";
constexpr std::string_view kBadIpv4 = "invalid IPv4 address";
constexpr std::string_view kBadDomainChar = "invalid domain character";
constexpr std::string_view kBadHostChar = "invalid host character";
constexpr std::string_view kBadIdn = "invalid international domain name";

// The result converts to whichever Expected type the caller returns, so the host parsers and the
// state machine report failure in the same way.
Unexpected<UrlParseError> fail(std::string_view text) {
    return unexpected(UrlParseError{std::string(text)});
}

// --- Character classes -------------------------------------------------------------------

bool is_alpha(int c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
}
// These classes take an int so that the end marker -1 can be passed in directly: it lies outside
// each range and reads as "not in the class", which lets loops stop at the end without a bounds
// test.
bool is_digit(int c) {
    return c >= '0' && c <= '9';
}
bool is_hex(int c) {
    return is_digit(c) || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
}
int hex_value(int c) {
    if (is_digit(c)) {
        return c - '0';
    }
    // Needs a character that is_hex accepts. OR with 0x20 folds upper case to lower: 'F' (0x46)
    // becomes 'f' (0x66), and 'f' - 'a' + 10 gives 15.
    return (c | 0x20) - 'a' + 10;
}

// '%' is not in this set, so an opaque host may keep its percent-escapes. Domains add '%' in the
// next function.
bool is_forbidden_host_char(unsigned char c) {
    switch (c) {
        case 0x00:
        case '\t':
        case '\n':
        case '\r':
        case ' ':
        case '#':
        case '/':
        case ':':
        case '<':
        case '>':
        case '?':
        case '@':
        case '[':
        case '\\':
        case ']':
        case '^':
        case '|':
            return true;
        default:
            return false;
    }
}

// Applied to names that are already percent-decoded, so a '%' found here is a literal one, from
// "%25" or from a broken escape such as "%zz", and the domain is refused.
bool is_forbidden_domain_char(unsigned char c) {
    return is_forbidden_host_char(c) || c <= 0x1F || c == '%' || c == 0x7F;
}

// --- Percent-encode sets -----------------------------------------------------------------

enum class EncodeSet { C0Control, Fragment, Query, SpecialQuery, Path, Userinfo };

// Tells whether a byte must be percent-encoded in the given component. The sets build on each
// other: SpecialQuery and Path extend Query, and Userinfo extends Path, so a character added to
// Query reaches all of them. '%' is in none, which keeps existing escapes as they are instead of
// turning "%20" into "%2520".
constexpr bool in_set(unsigned char c, EncodeSet set) {
    if (c < 0x20 || c > 0x7E) {
        return true;
    }
    switch (set) {
        case EncodeSet::C0Control:
            return false;
        case EncodeSet::Fragment:
            return c == ' ' || c == '"' || c == '<' || c == '>' || c == '`';
        case EncodeSet::Query:
            return c == ' ' || c == '"' || c == '#' || c == '<' || c == '>';
        case EncodeSet::SpecialQuery:
            return in_set(c, EncodeSet::Query) || c == '\'';
        case EncodeSet::Path:
            return in_set(c, EncodeSet::Query) || c == '?' || c == '^' || c == '`' || c == '{' ||
                   c == '}';
        case EncodeSet::Userinfo:
            return in_set(c, EncodeSet::Path) || c == '/' || c == ':' || c == ';' || c == '=' ||
                   c == '@' || (c >= '[' && c <= '^') || c == '|';
    }
    return false;
}

// Writes the byte itself or its upper-case escape: a space (0x20) in a path gives '%', then
// kHex[2] and kHex[0], so "%20". The cast to unsigned comes first because a negative char would
// break both the range test and the table index.
void append_encoded(std::string& out, char ch, EncodeSet set) {
    auto c = static_cast<unsigned char>(ch);
    if (in_set(c, set)) {
        static constexpr char kHex[] = "0123456789ABCDEF";
        out += '%';
        out += kHex[c >> 4];
        out += kHex[c & 0xF];
    } else {
        out += ch;
    }
}

void append_encoded(std::string& out, std::string_view text, EncodeSet set) {
    for (char c : text) {
        append_encoded(out, c, set);
    }
}

// --- Input clean-up ----------------------------------------------------------------------

// The parser works on bytes; the standard works on scalar values. Replacing ill-formed
// sequences with U+FFFD first makes the two agree (every non-ASCII byte is percent-encoded
// or handed to IDNA, which refuses U+FFFD).
void repair_utf8(std::string& s) {
    std::string out;
    out.reserve(s.size() + 8);
    for (std::size_t i = 0; i < s.size();) {
        const utf8::Scalar c = utf8::decode(s, i);
        if (c.valid) {
            out.append(s, i, c.length);
        } else {
            out += utf8::kReplacementText;
        }
        // The step is the length that decode reports, for ill-formed input too, so each reported
        // stretch of bad bytes leaves exactly one replacement character.
        i += c.length;
    }
    s = std::move(out);
}

// Strips leading and trailing C0 controls and spaces and removes tabs and newlines. The
// common case (nothing to remove, all ASCII) is a view of the input, without a copy.
std::string_view clean_input(std::string_view input, std::string& storage) {
    // `storage` must be empty on entry and must outlive the returned view, which points into it
    // whenever a copy was needed. Trimming moves only the ends of the view and copies nothing.
    while (!input.empty() && static_cast<unsigned char>(input.front()) <= 0x20) {
        input.remove_prefix(1);
    }
    while (!input.empty() && static_cast<unsigned char>(input.back()) <= 0x20) {
        input.remove_suffix(1);
    }
    bool needs_copy = false, non_ascii = false;
    for (char c : input) {
        needs_copy |= (c == '\t' || c == '\n' || c == '\r');
        non_ascii |= static_cast<unsigned char>(c) >= 0x80;
    }
    // Pure ASCII is valid UTF-8 by definition, so the costlier check runs only when a high byte
    // was seen.
    if (non_ascii && !is_valid_utf8(input)) {
        needs_copy = true;
    }
    if (!needs_copy) {
        return input;
    }
    storage.reserve(input.size());
    for (char c : input) {
        if (c != '\t' && c != '\n' && c != '\r') {
            storage += c;
        }
    }
    if (non_ascii) {
        repair_utf8(storage);
    }
    return storage;
}

// --- Schemes -----------------------------------------------------------------------------

// Default port of a special scheme; -1 for "file" and non-special schemes.
int special_default_port(std::string_view scheme) {
    if (scheme == "http" || scheme == "ws") {
        return 80;
    }
    if (scheme == "https" || scheme == "wss") {
        return 443;
    }
    if (scheme == "ftp") {
        return 21;
    }
    return -1;
}

// "file" is special but has no default port, so the port lookup alone would miss it.
bool is_special_scheme(std::string_view scheme) {
    return special_default_port(scheme) != -1 || scheme == "file";
}

// --- Hosts -------------------------------------------------------------------------------

// Parses one IPv4 number ("0x1f", "017", "31"); none when it is not one. Values too large for
// any address saturate, which callers reject.
std::optional<std::uint64_t> parse_ipv4_number(std::string_view s) {
    if (s.empty()) {
        return std::nullopt;
    }
    // The prefix picks the base: "0x1f" is hexadecimal 31, "017" is octal 15, and a lone "0" stays
    // decimal because the octal case needs two characters. "0x" with nothing after it leaves an
    // empty rest and counts as 0, while "08" is no number, since 8 is not an octal digit.
    int radix = 10;
    if (s.size() >= 2 && s[0] == '0' && (s[1] == 'x' || s[1] == 'X')) {
        s.remove_prefix(2);
        radix = 16;
    } else if (s.size() >= 2 && s[0] == '0') {
        s.remove_prefix(1);
        radix = 8;
    }
    std::uint64_t value = 0;
    for (char ch : s) {
        int digit;
        if (radix == 16 && is_hex(ch)) {
            digit = hex_value(ch);
        } else if (is_digit(ch) && ch - '0' < radix) {
            digit = ch - '0';
        } else {
            return std::nullopt;
        }
        value = value * static_cast<std::uint64_t>(radix) + static_cast<std::uint64_t>(digit);
        // The cap of 2^40 lies above the largest IPv4 address (2^32 - 1), so a capped value still
        // fails the range checks in parse_ipv4. It also keeps the next multiplication by at most
        // 16 far below the 64-bit limit, however many digits follow.
        if (value > (std::uint64_t{1} << 40)) {
            value = std::uint64_t{1} << 40;
        }
    }
    return value;
}

// Whether the host's last label makes it an IPv4 address rather than a domain.
bool ends_in_number(std::string_view host) {
    // One trailing dot is ignored, so "127.0.0.1." is still judged by its label "1". A host of
    // just "." has no label left and is not a number.
    if (!host.empty() && host.back() == '.') {
        host.remove_suffix(1);
        if (host.empty()) {
            return false;
        }
    }
    std::size_t dot = host.rfind('.');
    std::string_view last = dot == std::string_view::npos ? host : host.substr(dot + 1);
    if (last.empty()) {
        return false;
    }
    bool all_digits = true;
    for (char c : last) {
        all_digits &= is_digit(c);
    }
    if (all_digits) {
        return true;
    }
    return last.size() >= 2 && last[0] == '0' && (last[1] == 'x' || last[1] == 'X') &&
           parse_ipv4_number(last).has_value();
}

Expected<std::string, UrlParseError> parse_ipv4(std::string_view host) {
    if (!host.empty() && host.back() == '.') {
        host.remove_suffix(1);
    }
    std::array<std::uint64_t, 4> numbers{};
    std::size_t count = 0;
    while (true) {
        std::size_t dot = host.find('.');
        // Tested before the store below, so a fifth part is refused instead of being written past
        // the end of the array.
        if (count == 4) {
            return fail(kBadIpv4);
        }
        auto number = parse_ipv4_number(host.substr(0, dot));
        if (!number) {
            return fail(kBadIpv4);
        }
        numbers[count++] = *number;
        if (dot == std::string_view::npos) {
            break;
        }
        host.remove_prefix(dot + 1);
    }
    for (std::size_t i = 0; i + 1 < count; ++i) {
        if (numbers[i] > 255) {
            return fail(kBadIpv4);
        }
    }
    std::uint64_t last = numbers[count - 1];
    // With `count` parts the last one covers 5 - count bytes. A single part may go up to 2^32 - 1,
    // the last of two up to 2^24 - 1, and the last of four up to 255. So "1.256" is valid and
    // means 1.0.1.0.
    if (last >= (std::uint64_t{1} << (8 * (5 - count)))) {
        return fail(kBadIpv4);
    }
    std::uint64_t address = last;
    for (std::size_t i = 0; i + 1 < count; ++i) {
        // Part i is byte i counted from the top: part 0 shifts by 24 bits, part 1 by 16, part 2 by
        // 8. The range checks above make sure these bytes do not overlap the last part.
        address += numbers[i] << (8 * (3 - i));
    }
    std::string out;
    for (int shift = 24; shift >= 0; shift -= 8) {
        out += std::to_string((address >> shift) & 0xFF);
        if (shift != 0) {
            out += '.';
        }
    }
    return out;
}

// The dotted IPv4 tail of an IPv6 address, from `p` to the end, into the pieces from `piece`
// on; false when it is not one.
template <typename At>
bool parse_ipv4_tail(const At& at, std::size_t& p, std::array<std::uint16_t, 8>& address,
                     int& piece) {
    // The caller guarantees that two pieces are free from `piece` on, since four numbers fill two
    // 16-bit pieces.
    int numbers_seen = 0;
    while (at(p) != -1) {
        int ipv4_piece = -1;
        if (numbers_seen > 0) {
            // A dot is required between numbers and is accepted only while fewer than four have
            // been read, so "1.2.3.4.5" fails at the fourth dot.
            if (at(p) == '.' && numbers_seen < 4) {
                ++p;
            } else {
                return false;
            }
        }
        if (!is_digit(at(p))) {
            return false;
        }
        while (is_digit(at(p))) {
            int number = at(p) - '0';
            if (ipv4_piece == -1) {
                ipv4_piece = number;
            } else if (ipv4_piece == 0) {
                // A digit after a leading zero is refused, so "01" fails while a plain "0" is
                // fine. This form has no octal reading, unlike parse_ipv4_number.
                return false;
            } else {
                ipv4_piece = ipv4_piece * 10 + number;
            }
            if (ipv4_piece > 255) {
                return false;
            }
            ++p;
        }
        // Two numbers share a piece, the first in the high byte: 192 and then 168 give 192 * 256 +
        // 168 = 0xC0A8. The piece index moves on after the second and the fourth number.
        address[piece] = static_cast<std::uint16_t>(address[piece] * 0x100 + ipv4_piece);
        ++numbers_seen;
        if (numbers_seen == 2 || numbers_seen == 4) {
            ++piece;
        }
    }
    // Running out of text early, as in "1.2.3", ends the loop with fewer than four numbers and is
    // refused here.
    return numbers_seen == 4;
}

// The bracketed form of an address, compressing the first longest run of two or more zero
// pieces.
std::string serialize_ipv6(const std::array<std::uint16_t, 8>& address) {
    // Starting the best length at 1 means that a single zero piece is never compressed, and the
    // strict comparison below keeps the first of two equally long runs.
    int best_start = -1, best_len = 1;
    for (int i = 0; i < 8;) {
        if (address[i] != 0) {
            ++i;
            continue;
        }
        int j = i;
        while (j < 8 && address[j] == 0) {
            ++j;
        }
        if (j - i > best_len) {
            best_start = i;
            best_len = j - i;
        }
        i = j;
    }
    std::string out = "[";
    bool ignore0 = false;
    for (int i = 0; i < 8; ++i) {
        if (ignore0 && address[i] == 0) {
            continue;
        }
        ignore0 = false;
        if (i == best_start) {
            // A run in the middle needs only one ':' because the piece before it has already
            // written its own. For 1,0,0,0,0,0,0,2 the output grows as "1:", then "1::", then
            // "1::2". A run at the start has nothing before it and writes both colons.
            out += i == 0 ? "::" : ":";
            ignore0 = true;
            continue;
        }
        // A 16-bit piece has at most four hex digits, so the buffer cannot run out. to_chars
        // writes lower case without leading zeros, which gives equal addresses equal text.
        char buf[8];
        auto r = std::to_chars(buf, buf + sizeof buf, address[i], 16);
        out.append(buf, r.ptr);
        if (i != 7) {
            out += ':';
        }
    }
    out += ']';
    return out;
}

// Takes the text between the brackets. `piece` is the next of eight 16-bit pieces to fill, and
// `compress` is the piece index just after a "::", or -1 while none was seen.
Expected<std::string, UrlParseError> parse_ipv6(std::string_view in) {
    std::array<std::uint16_t, 8> address{};
    int piece = 0;
    int compress = -1;
    std::size_t p = 0;
    auto at = [&](std::size_t i) -> int { return i < in.size() ? in[i] : -1; };
    // A leading ':' is valid only as part of "::". Both characters are consumed here, because the
    // loop below expects the first colon of a later "::" to have been taken along with the piece
    // before it.
    if (at(p) == ':') {
        if (at(p + 1) != ':') {
            return fail(kBadIpv6);
        }
        p += 2;
        compress = ++piece;
    }
    while (at(p) != -1) {
        if (piece == 8) {
            return fail(kBadIpv6);
        }
        // A colon at the start of a round is the second one of a "::". Only one such gap can be
        // resolved, so another makes the address ambiguous and is refused.
        if (at(p) == ':') {
            if (compress != -1) {
                return fail(kBadIpv6);
            }
            ++p;
            compress = ++piece;
            continue;
        }
        int value = 0, length = 0;
        while (length < 4 && is_hex(at(p))) {
            value = value * 16 + hex_value(at(p));
            ++p;
            ++length;
        }
        if (at(p) == '.') {
            if (length == 0) {
                return fail(kBadIpv6);
            }
            p -= static_cast<std::size_t>(length);
            // The tail needs two pieces, so it may start at piece 6 at the latest.
            if (piece > 6) {
                return fail(kBadIpv6);
            }
            if (!parse_ipv4_tail(at, p, address, piece)) {
                return fail(kBadIpv6);
            }
            break;
        } else if (at(p) == ':') {
            ++p;
            // A single colon needs something after it, so "1:" fails. In "1::" the second colon is
            // still there, and the next round handles it.
            if (at(p) == -1) {
                return fail(kBadIpv6);
            }
        } else if (at(p) != -1) {
            return fail(kBadIpv6);
        }
        address[piece++] = static_cast<std::uint16_t>(value);
    }
    if (compress != -1) {
        // The pieces read after the "::" move to the end, last one first. For "1::2" the array is
        // 1,0,2 with piece 3 and compress 2, so one swap exchanges pieces 2 and 7 and leaves zeros
        // in between. Without a "::", all eight pieces must have been given.
        int swaps = piece - compress;
        piece = 7;
        while (piece != 0 && swaps > 0) {
            std::swap(address[piece], address[compress + swaps - 1]);
            --piece;
            --swaps;
        }
    } else if (piece != 8) {
        return fail(kBadIpv6);
    }

    return serialize_ipv6(address);
}

// Host of a non-special scheme: neither percent-decoded nor lower-cased, only checked and encoded.
// Empty text passes and gives an empty host.
Expected<std::string, UrlParseError> parse_opaque_host(std::string_view in) {
    for (char c : in) {
        if (is_forbidden_host_char(static_cast<unsigned char>(c))) {
            return fail(kBadHostChar);
        }
    }
    std::string out;
    out.reserve(in.size());
    append_encoded(out, in, EncodeSet::C0Control);
    return out;
}

// The host parser; `special` selects domain processing over an opaque host. `in` is not
// empty for special schemes.
Expected<std::string, UrlParseError> parse_host(std::string_view in, bool special) {
    // A leading '[' commits the host to being an IPv6 address for all schemes. Without the closing
    // bracket it fails and is not tried as a name.
    if (!in.empty() && in.front() == '[') {
        if (in.back() != ']' || in.size() < 2) {
            return fail(kBadIpv6);
        }
        return parse_ipv6(in.substr(1, in.size() - 2));
    }
    if (!special) {
        return parse_opaque_host(in);
    }
    // Decoding comes before the ASCII conversion, and the forbidden characters are tested on the
    // converted result. A delimiter hidden as an escape, such as "a%2Fb", therefore turns into '/'
    // and is refused below.
    std::string decoded = percent_decode(in);
    auto ascii = url_detail::domain_to_ascii(decoded);
    if (!ascii) {
        // Name the usual culprit when it is plain to see.
        for (char c : decoded) {
            if (is_forbidden_domain_char(static_cast<unsigned char>(c))) {
                return fail(kBadDomainChar);
            }
        }
        return fail(kBadIdn);
    }
    for (char c : *ascii) {
        if (is_forbidden_domain_char(static_cast<unsigned char>(c))) {
            return fail(kBadDomainChar);
        }
    }
    // The number test needs the converted name, since digits and dots may have been written as
    // escapes or as other code points that only become ASCII in the conversion.
    if (ends_in_number(*ascii)) {
        return parse_ipv4(*ascii);
    }
    return std::move(*ascii);
}

// --- Paths -------------------------------------------------------------------------------

bool is_windows_drive_letter(std::string_view s) {
    // '|' is accepted as an older spelling of ':'. The Path state rewrites it when the drive
    // becomes the first segment of a file path.
    return s.size() == 2 && is_alpha(s[0]) && (s[1] == ':' || s[1] == '|');
}
bool is_normalized_windows_drive_letter(std::string_view s) {
    return s.size() == 2 && is_alpha(s[0]) && s[1] == ':';
}
// The two characters must be a whole segment: "C:", "C:/x" and "C|?q" match, "C:x" does not.
bool starts_with_windows_drive_letter(std::string_view s) {
    return s.size() >= 2 && is_windows_drive_letter(s.substr(0, 2)) &&
           (s.size() == 2 || s[2] == '/' || s[2] == '\\' || s[2] == '?' || s[2] == '#');
}

bool ieq(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) {
        return false;
    }
    for (std::size_t i = 0; i < a.size(); ++i) {
        if (ascii_lower(a[i]) != ascii_lower(b[i])) {
            return false;
        }
    }
    return true;
}
// Escaped dots count as dots. The path encoder leaves "%2e" as written, so without these spellings
// "/a/%2e%2e/b" would keep a segment that other programs may resolve as "..".
bool is_single_dot(std::string_view s) {
    return s == "." || ieq(s, "%2e");
}
bool is_double_dot(std::string_view s) {
    return s == ".." || ieq(s, ".%2e") || ieq(s, "%2e.") || ieq(s, "%2e%2e");
}

}  // namespace

// The URL record while it is being parsed or changed. A list path is kept in its serialised
// form ("/a/b", "" for no segments); an opaque path is kept as it is.
struct UrlBuilder {
    // The text components hold their final, percent-encoded form, and build() copies them without
    // encoding again. Whoever fills one must encode it first.
    std::string scheme;
    std::string username, password;
    std::optional<std::string> host;
    std::optional<std::uint16_t> port;
    std::string path;
    bool opaque_path = false;
    // Unset and empty are different here: an empty query still writes its '?', an unset one writes
    // nothing. The same goes for the fragment and its '#'.
    std::optional<std::string> query, fragment;

    // Copies each component out of the Url, so the builder stays valid when that Url is changed or
    // assigned over.
    static UrlBuilder from(const Url& url) {
        UrlBuilder b;
        b.scheme = url.scheme();
        b.username = url.username();
        b.password = url.password();
        if (auto h = url.host()) {
            b.host = std::string(*h);
        }
        b.port = url.port_;
        b.path = url.path();
        b.opaque_path = url.opaque_path_;
        if (auto q = url.query()) {
            b.query = std::string(*q);
        }
        if (auto f = url.fragment()) {
            b.fragment = std::string(*f);
        }
        return b;
    }

    bool special() const { return is_special_scheme(scheme); }

    // Each segment of a list path brings exactly one '/', so counting slashes counts segments:
    // "/a/b" has 2 and "/" has 1, the empty one.
    std::size_t segment_count() const {
        std::size_t n = 0;
        for (char c : path) {
            n += c == '/';
        }
        return n;
    }
    void append_segment(std::string_view segment) {
        path += '/';
        path += segment;
    }
    // Drops the last segment, and does nothing on an empty path. For file URLs a lone drive such
    // as "/C:" stays, so no number of ".." segments can climb above the drive.
    void shorten_path() {
        if (scheme == "file" && segment_count() == 1 &&
            is_normalized_windows_drive_letter(std::string_view(path).substr(1))) {
            return;
        }
        std::size_t slash = path.rfind('/');
        if (slash != std::string::npos) {
            path.erase(slash);
        }
    }

    // Writes the text once and notes each offset at the moment its component ends. The getters
    // rely on these exact positions, so a change to the order or the delimiters here must be
    // matched there.
    Url build() const {
        Url url;
        std::string& h = url.href_;
        h.reserve(scheme.size() + username.size() + password.size() + (host ? host->size() : 0) +
                  path.size() + (query ? query->size() + 1 : 0) +
                  (fragment ? fragment->size() + 1 : 0) + 16);
        h += scheme;
        url.scheme_end_ = static_cast<std::uint32_t>(h.size());
        h += ':';
        if (host) {
            h += "//";
            if (!username.empty() || !password.empty()) {
                h += username;
                // Taken before the ':' of the password, so the character at username_end_ tells
                // the getters whether a password follows (':') or not ('@'). Without credentials
                // the offset equals host_start_.
                url.username_end_ = static_cast<std::uint32_t>(h.size());
                if (!password.empty()) {
                    h += ':';
                    h += password;
                }
                h += '@';
            } else {
                url.username_end_ = static_cast<std::uint32_t>(h.size());
            }
            url.host_start_ = static_cast<std::uint32_t>(h.size());
            h += *host;
            url.host_end_ = static_cast<std::uint32_t>(h.size());
            if (port) {
                h += ':';
                h += std::to_string(*port);
            }
        } else {
            url.username_end_ = url.host_start_ = url.host_end_ =
                static_cast<std::uint32_t>(h.size());
        }
        url.port_end_ = static_cast<std::uint32_t>(h.size());
        // A path starting with an empty segment would read as a host on the next parse.
        if (!host && !opaque_path && path.size() > 1 && path[0] == '/' && path[1] == '/') {
            h += "/.";
        }
        // Noted after the "/." above, so that the guard is part of the text but not of path().
        // With scheme "a" and path "//b" the text is "a:/.//b", while path() still returns "//b".
        url.path_start_ = static_cast<std::uint32_t>(h.size());
        h += path;
        url.path_end_ = static_cast<std::uint32_t>(h.size());
        if (query) {
            h += '?';
            h += *query;
        }
        url.query_end_ = static_cast<std::uint32_t>(h.size());
        if (fragment) {
            h += '#';
            h += *fragment;
        }
        url.port_ = port;
        url.has_host_ = host.has_value();
        url.opaque_path_ = opaque_path;
        url.has_query_ = query.has_value();
        url.has_fragment_ = fragment.has_value();
        return url;
    }
};

namespace {

// Position within the grammar of a URL. A state looks at one byte at a time and either consumes it
// or steps back, so that the state it selects sees the same byte again.
enum class State {
    SchemeStart,
    Scheme,
    NoScheme,
    SpecialRelativeOrAuthority,
    PathOrAuthority,
    Relative,
    RelativeSlash,
    SpecialAuthoritySlashes,
    SpecialAuthorityIgnoreSlashes,
    Authority,
    Host,
    Port,
    File,
    FileSlash,
    FileHost,
    PathStart,
    Path,
    OpaquePath,
    Query,
    Fragment,
};

// Passed through the states as if it were a last character. Input bytes are widened as unsigned
// values from 0 to 255, so none can be mistaken for it.
constexpr int kEof = -1;

// Expects input that clean_input has already prepared. `base` may be null and is only read during
// the call; the returned record holds copies.
Expected<UrlBuilder, UrlParseError> run_parser(std::string_view in, const Url* base) {
    UrlBuilder url;
    std::string buffer;
    State state = State::SchemeStart;
    bool at_sign_seen = false, inside_brackets = false, password_token_seen = false;
    const auto n = static_cast<std::ptrdiff_t>(in.size());
    std::optional<UrlBuilder> base_record;
    // The base is unpacked on first use only, since an absolute URL never needs it. Each caller
    // must already know that `base` is not null.
    auto base_url = [&]() -> const UrlBuilder& {
        if (!base_record) {
            base_record = UrlBuilder::from(*base);
        }
        return *base_record;
    };
    // Looks at the byte after position p, not at p itself, and is false at the end of the input.
    auto remaining_starts_with = [&](std::ptrdiff_t p, char c) {
        return p + 1 < n && in[static_cast<std::size_t>(p + 1)] == c;
    };
    auto copy_authority_from_base = [&] {
        const UrlBuilder& b = base_url();
        url.username = b.username;
        url.password = b.password;
        url.host = b.host;
        url.port = b.port;
    };
    // emplace() replaces a query copied from the base with an empty one, so "?x" against a base
    // with "?q" gives "?x" and not "?qx".
    auto begin_query = [&] {
        url.query.emplace();
        state = State::Query;
    };
    auto begin_fragment = [&] {
        url.fragment.emplace();
        state = State::Fragment;
    };
    auto rest_from = [&](std::ptrdiff_t p) {
        return p < n ? in.substr(static_cast<std::size_t>(p)) : std::string_view{};
    };

    // The position is signed because states move it back below the byte to be read next, down to
    // -1, and the increment then brings it to the right place. The loop has no condition of its
    // own, as the end marker must also pass through the states.
    for (std::ptrdiff_t p = 0;; ++p) {
        const int c = p < n ? static_cast<unsigned char>(in[static_cast<std::size_t>(p)]) : kEof;
        const bool special = url.special();
        switch (state) {
            case State::SchemeStart:
                if (is_alpha(c)) {
                    buffer += ascii_lower(static_cast<char>(c));
                    state = State::Scheme;
                } else {
                    state = State::NoScheme;
                    --p;
                }
                break;

            case State::Scheme:
                if (is_alpha(c) || is_digit(c) || c == '+' || c == '-' || c == '.') {
                    buffer += ascii_lower(static_cast<char>(c));
                } else if (c == ':') {
                    url.scheme = std::move(buffer);
                    buffer.clear();
                    if (url.scheme == "file") {
                        // special() is asked again here because the constant `special` was
                        // computed before the scheme was stored in this round.
                        state = State::File;
                    } else if (url.special() && base && base->scheme() == url.scheme) {
                        state = State::SpecialRelativeOrAuthority;
                    } else if (url.special()) {
                        state = State::SpecialAuthoritySlashes;
                    } else if (remaining_starts_with(p, '/')) {
                        state = State::PathOrAuthority;
                        // The slash just looked at is consumed here, so PathOrAuthority starts on
                        // the character after it: another '/' begins an authority, anything else a
                        // path.
                        ++p;
                    } else {
                        url.opaque_path = true;
                        state = State::OpaquePath;
                    }
                } else {
                    // What was collected is no scheme after all, as in "path/to" or "abc". Setting
                    // the position to -1 restarts from the first character, this time as a
                    // relative reference.
                    buffer.clear();
                    state = State::NoScheme;
                    p = -1;
                }
                break;

            case State::NoScheme:
                if (!base) {
                    return fail(kNoBase);
                }
                if (base->has_opaque_path()) {
                    // Such a base has no path to resolve against, so only a new fragment can be
                    // applied. "#x" works with "mailto:a", while even empty input fails.
                    if (c != '#') {
                        return fail(kOpaqueBase);
                    }
                    const UrlBuilder& b = base_url();
                    url.scheme = b.scheme;
                    url.path = b.path;
                    url.opaque_path = true;
                    url.query = b.query;
                    begin_fragment();
                } else if (base->scheme() != "file") {
                    state = State::Relative;
                    --p;
                } else {
                    state = State::File;
                    --p;
                }
                break;

            case State::SpecialRelativeOrAuthority:
                if (c == '/' && remaining_starts_with(p, '/')) {
                    state = State::SpecialAuthorityIgnoreSlashes;
                    ++p;
                } else {
                    state = State::Relative;
                    --p;
                }
                break;

            case State::PathOrAuthority:
                if (c == '/') {
                    state = State::Authority;
                } else {
                    state = State::Path;
                    --p;
                }
                break;

            case State::Relative:
                url.scheme = base_url().scheme;
                // Uses url.special() because the scheme was assigned one line up, whereas
                // `special` still describes the record before that.
                if (c == '/' || (url.special() && c == '\\')) {
                    state = State::RelativeSlash;
                } else {
                    copy_authority_from_base();
                    url.path = base_url().path;
                    // Empty input ends here with the base's path and query and without its
                    // fragment. A leading '?' or '#' keeps the path as well.
                    url.query = base_url().query;
                    if (c == '?') {
                        begin_query();
                    } else if (c == '#') {
                        begin_fragment();
                    } else if (c != kEof) {
                        // A new path drops the base's query and its last segment: "c" against
                        // "/a/b?q" shortens the path to "/a", and the Path state then adds "/c".
                        url.query.reset();
                        url.shorten_path();
                        state = State::Path;
                        --p;
                    }
                }
                break;

            case State::RelativeSlash:
                if (special && (c == '/' || c == '\\')) {
                    // For special schemes two slashes in either direction start a new authority,
                    // so "\\\\h" against an http base names another host and not a path.
                    state = State::SpecialAuthorityIgnoreSlashes;
                } else if (c == '/') {
                    state = State::Authority;
                } else {
                    copy_authority_from_base();
                    state = State::Path;
                    --p;
                }
                break;

            case State::SpecialAuthoritySlashes:
                state = State::SpecialAuthorityIgnoreSlashes;
                if (c == '/' && remaining_starts_with(p, '/')) {
                    ++p;
                } else {
                    --p;
                }
                break;

            case State::SpecialAuthorityIgnoreSlashes:
                if (c != '/' && c != '\\') {
                    state = State::Authority;
                    --p;
                }
                break;

            case State::Authority:
                if (c == '@') {
                    // Only the last '@' separates the credentials from the host. An earlier one
                    // turns out to be part of them and is put back in escaped form: "a@b@h" gives
                    // the user name "a%40b".
                    if (at_sign_seen) {
                        buffer.insert(0, "%40");
                    }
                    at_sign_seen = true;
                    for (char ch : buffer) {
                        // The first ':' splits user name from password and is dropped. Later ones
                        // belong to the password and get encoded. The flag survives further '@'
                        // signs, so "u:p@q@h" adds "%40q" to the password.
                        if (ch == ':' && !password_token_seen) {
                            password_token_seen = true;
                            continue;
                        }
                        append_encoded(password_token_seen ? url.password : url.username, ch,
                                       EncodeSet::Userinfo);
                    }
                    buffer.clear();
                } else if (c == kEof || c == '/' || c == '?' || c == '#' ||
                           (special && c == '\\')) {
                    if (at_sign_seen && buffer.empty()) {
                        return fail(kEmptyHost);
                    }
                    // The text since the last '@' was the host and port, and has to be read again
                    // by the Host state. With "h:80" in the buffer the position moves back 5, and
                    // the loop's increment lands on 'h'. This works because the buffer holds the
                    // unchanged input bytes since then.
                    p -= static_cast<std::ptrdiff_t>(buffer.size()) + 1;
                    buffer.clear();
                    state = State::Host;
                } else {
                    buffer += static_cast<char>(c);
                }
                break;

            case State::Host:
                // Colons inside brackets belong to an IPv6 address, so in "[::1]:80" only the
                // colon after ']' starts the port.
                if (c == ':' && !inside_brackets) {
                    if (buffer.empty()) {
                        return fail(kEmptyHost);
                    }
                    auto host = parse_host(buffer, special);
                    if (!host) {
                        return unexpected(std::move(host.error()));
                    }
                    url.host = std::move(*host);
                    buffer.clear();
                    state = State::Port;
                } else if (c == kEof || c == '/' || c == '?' || c == '#' ||
                           (special && c == '\\')) {
                    --p;
                    if (special && buffer.empty()) {
                        return fail(kEmptyHost);
                    }
                    auto host = parse_host(buffer, special);
                    if (!host) {
                        return unexpected(std::move(host.error()));
                    }
                    url.host = std::move(*host);
                    buffer.clear();
                    state = State::PathStart;
                } else {
                    if (c == '[') {
                        inside_brackets = true;
                    } else if (c == ']') {
                        inside_brackets = false;
                    }
                    buffer += static_cast<char>(c);
                }
                break;

            case State::Port:
                if (is_digit(c)) {
                    buffer += static_cast<char>(c);
                } else if (c == kEof || c == '/' || c == '?' || c == '#' ||
                           (special && c == '\\')) {
                    if (!buffer.empty()) {
                        std::uint32_t value = 0;
                        for (char d : buffer) {
                            value = value * 10 + static_cast<std::uint32_t>(d - '0');
                            // Checked after each digit, so the value is refused long before a run
                            // of digits could overflow 32 bits. Leading zeros do no harm: "0080"
                            // is 80.
                            if (value > 65535) {
                                return fail(kBadPort);
                            }
                        }
                        // The lookup returns -1 for schemes without a default port, which no
                        // parsed value can equal.
                        if (static_cast<int>(value) == special_default_port(url.scheme)) {
                            url.port.reset();
                        } else {
                            url.port = static_cast<std::uint16_t>(value);
                        }
                        buffer.clear();
                    }
                    state = State::PathStart;
                    --p;
                } else {
                    return fail(kBadPort);
                }
                break;

            case State::File:
                url.scheme = "file";
                url.host.emplace();
                if (c == '/' || c == '\\') {
                    state = State::FileSlash;
                } else if (base && base->scheme() == "file") {
                    url.host = base_url().host;
                    url.path = base_url().path;
                    url.query = base_url().query;
                    if (c == '?') {
                        begin_query();
                    } else if (c == '#') {
                        begin_fragment();
                    } else if (c != kEof) {
                        url.query.reset();
                        if (!starts_with_windows_drive_letter(rest_from(p))) {
                            url.shorten_path();
                        } else {
                            url.path.clear();
                        }
                        state = State::Path;
                        --p;
                    }
                } else {
                    state = State::Path;
                    --p;
                }
                break;

            case State::FileSlash:
                if (c == '/' || c == '\\') {
                    state = State::FileHost;
                } else {
                    if (base && base->scheme() == "file") {
                        const UrlBuilder& b = base_url();
                        url.host = b.host;
                        if (!starts_with_windows_drive_letter(rest_from(p))) {
                            std::string_view bp = b.path;
                            std::string_view first =
                                bp.empty() ? bp : bp.substr(1, bp.find('/', 1) - 1);
                            if (is_normalized_windows_drive_letter(first)) {
                                url.append_segment(first);
                            }
                        }
                    }
                    state = State::Path;
                    --p;
                }
                break;

            case State::FileHost:
                if (c == kEof || c == '/' || c == '\\' || c == '?' || c == '#') {
                    --p;
                    if (is_windows_drive_letter(buffer)) {
                        // The drive letter stays in the buffer and becomes the first segment.
                        state = State::Path;
                    } else if (buffer.empty()) {
                        url.host.emplace();
                        state = State::PathStart;
                    } else {
                        auto host = parse_host(buffer, true);
                        if (!host) {
                            return unexpected(std::move(host.error()));
                        }
                        // "localhost" and no host mean the same for files, so both are stored as
                        // the empty host. The comparison follows parse_host, which lower-cases the
                        // name.
                        if (*host == "localhost") {
                            host->clear();
                        }
                        url.host = std::move(*host);
                        buffer.clear();
                        state = State::PathStart;
                    }
                } else {
                    buffer += static_cast<char>(c);
                }
                break;

            case State::PathStart:
                if (special) {
                    state = State::Path;
                    if (c != '/' && c != '\\') {
                        --p;
                    }
                } else if (c == '?') {
                    begin_query();
                } else if (c == '#') {
                    begin_fragment();
                } else if (c != kEof) {
                    state = State::Path;
                    if (c != '/') {
                        --p;
                    }
                }
                break;

            case State::Path:
                if (c == kEof || c == '/' || (special && c == '\\') || c == '?' || c == '#') {
                    const bool slash = c == '/' || (special && c == '\\');
                    // Dot segments are resolved as each segment ends, against the path built so
                    // far, so the stored path never needs a second pass.
                    if (is_double_dot(buffer)) {
                        url.shorten_path();
                        // A dot segment at the end stands for a directory and leaves a trailing
                        // slash: "/a/b/.." first becomes "/a" and then "/a/". When a slash
                        // follows, the next segment writes that slash itself.
                        if (!slash) {
                            url.append_segment("");
                        }
                    } else if (is_single_dot(buffer)) {
                        if (!slash) {
                            url.append_segment("");
                        }
                    } else {
                        // Only the first segment of a file path can be a drive. "C|" becomes "C:"
                        // there, the one spelling that shorten_path and the FileSlash state
                        // recognise.
                        if (url.scheme == "file" && url.path.empty() &&
                            is_windows_drive_letter(buffer)) {
                            buffer[1] = ':';
                        }
                        url.append_segment(buffer);
                    }
                    buffer.clear();
                    if (c == '?') {
                        begin_query();
                    } else if (c == '#') {
                        begin_fragment();
                    }
                } else {
                    // Segments are encoded while they are collected, so the dot and drive tests
                    // above see encoded text. Neither '.', ':', '|' nor '%' is changed by the Path
                    // set.
                    append_encoded(buffer, static_cast<char>(c), EncodeSet::Path);
                }
                break;

            case State::OpaquePath:
                if (c == '?') {
                    begin_query();
                } else if (c == '#') {
                    begin_fragment();
                } else if (c == ' ') {
                    // A space before the query or fragment would be lost to the trailing-space
                    // trim of a later parse of the serialisation.
                    if (remaining_starts_with(p, '?') || remaining_starts_with(p, '#')) {
                        url.path += "%20";
                    } else {
                        url.path += ' ';
                    }
                } else if (c != kEof) {
                    append_encoded(url.path, static_cast<char>(c), EncodeSet::C0Control);
                }
                break;

            case State::Query:
                if (c == '#') {
                    begin_fragment();
                } else if (c != kEof) {
                    // Special schemes also encode the apostrophe in a query, other schemes leave
                    // it as written.
                    append_encoded(*url.query, static_cast<char>(c),
                                   special ? EncodeSet::SpecialQuery : EncodeSet::Query);
                }
                break;

            case State::Fragment:
                if (c != kEof) {
                    append_encoded(*url.fragment, static_cast<char>(c), EncodeSet::Fragment);
                }
                break;
        }
        if (p >= n) {
            break;
        }
    }
    return url;
}

}  // namespace

// `storage` backs the cleaned view and has to live until run_parser returns. The Url built
// afterwards owns its text and refers neither to the input nor to the base.
Expected<Url, UrlParseError> Url::parse(std::string_view input, const Url* base) {
    std::string storage;
    std::string_view in = clean_input(input, storage);
    auto record = run_parser(in, base);
    if (!record) {
        return unexpected(std::move(record.error()));
    }
    return record->build();
}

std::string_view Url::scheme() const {
    return std::string_view(href_).substr(0, scheme_end_);
}

std::string_view Url::username() const {
    if (!has_host_) {
        return {};
    }
    // Skips "://", which build() always writes between the scheme and the user name when there is
    // a host.
    std::size_t start = scheme_end_ + 3;
    return std::string_view(href_).substr(start, username_end_ - start);
}

std::string_view Url::password() const {
    if (!has_host_ || username_end_ == host_start_ || href_[username_end_] != ':') {
        return {};
    }
    return std::string_view(href_).substr(username_end_ + 1, host_start_ - username_end_ - 2);
}

std::optional<std::string_view> Url::host() const {
    if (!has_host_) {
        return std::nullopt;
    }
    return std::string_view(href_).substr(host_start_, host_end_ - host_start_);
}

std::optional<std::uint16_t> Url::port() const {
    return port_;
}

// port() is unset for a default port, so code that needs the actual number should ask here. The
// result is none for "file" and for non-special schemes without a written port.
std::optional<std::uint16_t> Url::port_or_known_default() const {
    if (port_) {
        return port_;
    }
    int port = special_default_port(scheme());
    if (port < 0) {
        return std::nullopt;
    }
    return static_cast<std::uint16_t>(port);
}

bool Url::is_special() const {
    return is_special_scheme(scheme());
}

bool Url::has_opaque_path() const {
    return opaque_path_;
}

std::string_view Url::path() const {
    return std::string_view(href_).substr(path_start_, path_end_ - path_start_);
}

// Returns the segments still encoded and as copies. "/a//b/" gives "a", "", "b" and "", and "/"
// gives one empty segment. Empty and opaque paths give no segments.
std::vector<std::string> Url::path_segments() const {
    std::vector<std::string> segments;
    std::string_view p = path();
    if (opaque_path_ || p.empty()) {
        return segments;
    }
    p.remove_prefix(1);
    while (true) {
        std::size_t slash = p.find('/');
        segments.emplace_back(p.substr(0, slash));
        if (slash == std::string_view::npos) {
            break;
        }
        p.remove_prefix(slash + 1);
    }
    return segments;
}

std::optional<std::string_view> Url::query() const {
    if (!has_query_) {
        return std::nullopt;
    }
    return std::string_view(href_).substr(path_end_ + 1, query_end_ - path_end_ - 1);
}

std::optional<std::string_view> Url::fragment() const {
    if (!has_fragment_) {
        return std::nullopt;
    }
    return std::string_view(href_).substr(query_end_ + 1);
}

// A URL without a host, with an empty host, or of the file scheme has no place for
// credentials or a port.
bool Url::cannot_have_credentials_or_port() const {
    return !has_host_ || host_start_ == host_end_ || scheme() == "file";
}

namespace {

// Encodes the whole value, so a ':' or '@' in it cannot end the component early. When both
// credentials end up empty, build() leaves out the '@' too.
Url with_userinfo_part(const Url& url, std::string UrlBuilder::*part, std::string_view value) {
    UrlBuilder b = UrlBuilder::from(url);
    (b.*part).clear();
    append_encoded(b.*part, value, EncodeSet::Userinfo);
    return b.build();
}

// The query and fragment setters: one leading '?' or '#' is dropped, an empty text removes
// the component, and tabs and newlines are removed as the parser does.
Url with_suffix_part(const Url& url, std::optional<std::string> UrlBuilder::*part,
                     std::optional<std::string_view> value, char introducer) {
    // `value` may be a view into `url` itself, such as the result of one of its getters. The
    // setters assign the finished result only after the value has been read, so the old text is
    // still there.
    UrlBuilder b = UrlBuilder::from(url);
    if (value && value->starts_with(introducer)) {
        value->remove_prefix(1);
    }
    if (!value || value->empty()) {
        (b.*part).reset();
        // Once neither a query nor a fragment follows an opaque path, its trailing spaces
        // would be trimmed by the next parse of the text, so they go now.
        if (b.opaque_path && !b.query && !b.fragment) {
            while (!b.path.empty() && b.path.back() == ' ') {
                b.path.pop_back();
            }
        }
        return b.build();
    }
    EncodeSet set = introducer == '#' ? EncodeSet::Fragment
                    : b.special()     ? EncodeSet::SpecialQuery
                                      : EncodeSet::Query;
    // The emptiness test above ran before tabs and newlines are dropped here, so a value made up
    // only of those leaves a component that is present but empty.
    std::string& out = (b.*part).emplace();
    for (char c : *value) {
        if (c != '\t' && c != '\n' && c != '\r') {
            append_encoded(out, c, set);
        }
    }
    return b.build();
}

}  // namespace

// Has no effect, and reports nothing, on a URL that cannot carry credentials. The same holds for
// the password and port setters.
void Url::set_username(std::string_view value) {
    if (!cannot_have_credentials_or_port()) {
        *this = with_userinfo_part(*this, &UrlBuilder::username, value);
    }
}

void Url::set_password(std::string_view value) {
    if (!cannot_have_credentials_or_port()) {
        *this = with_userinfo_part(*this, &UrlBuilder::password, value);
    }
}

void Url::set_port(std::optional<std::uint16_t> port) {
    if (cannot_have_credentials_or_port()) {
        return;
    }
    UrlBuilder b = UrlBuilder::from(*this);
    // Keeps the rule that a default port is stored as unset: setting 443 on an https URL removes
    // the port from the text.
    if (port && static_cast<int>(*port) == special_default_port(b.scheme)) {
        port.reset();
    }
    b.port = port;
    *this = b.build();
}

void Url::set_query(std::optional<std::string_view> query) {
    *this = with_suffix_part(*this, &UrlBuilder::query, query, '?');
}

void Url::set_fragment(std::optional<std::string_view> fragment) {
    *this = with_suffix_part(*this, &UrlBuilder::fragment, fragment, '#');
}

// Decodes in a single pass, so "%2541" becomes "%41" and not "A". The result is raw bytes, which
// may include NUL and need not be valid UTF-8.
std::string percent_decode(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    for (std::size_t i = 0; i < text.size(); ++i) {
        // A '%' without two hex digits after it is copied as it stands, at the end of the text as
        // well, so decoding never fails.
        if (text[i] == '%' && i + 2 < text.size() && is_hex(text[i + 1]) && is_hex(text[i + 2])) {
            out += static_cast<char>(hex_value(text[i + 1]) * 16 + hex_value(text[i + 2]));
            i += 2;
        } else {
            out += text[i];
        }
    }
    return out;
}

}  // namespace larkfetch
