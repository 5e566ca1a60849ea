#include "url/idna.hpp"
#include "utils/ascii.hpp"

#include <idn2.h>

#include <cstdlib>
#include <memory>

namespace larkfetch::url_detail {
namespace {

bool is_ascii(std::string_view s) {
    for (char c : s) {
        if (static_cast<unsigned char>(c) >= 0x80) {
            return false;
        }
    }
    return true;
}

bool starts_with_ace_prefix(std::string_view label) {
    return label.size() >= 4 && ascii_lower(label[0]) == 'x' && ascii_lower(label[1]) == 'n' &&
           label[2] == '-' && label[3] == '-';
}

// The three full stops other than U+002E that UTS #46 maps to a label separator.
std::string with_ascii_label_separators(std::string_view domain) {
    std::string out;
    out.reserve(domain.size());
    for (std::size_t i = 0; i < domain.size(); ++i) {
        std::string_view rest = domain.substr(i);
        if (rest.starts_with("\xE3\x80\x82") || rest.starts_with("\xEF\xBC\x8E") ||
            rest.starts_with("\xEF\xBD\xA1")) {
            out += '.';
            i += 2;
        } else {
            out += domain[i];
        }
    }
    return out;
}

struct FreeDeleter {
    void operator()(char* p) const { std::free(p); }
};

// One label through libidn2. libidn2 refuses whole names with empty labels, over-long
// labels or over-long names, all of which the URL Standard's non-strict processing accepts,
// so labels are handed over one at a time and plain ASCII labels never reach it.
bool append_converted_label(std::string_view label, std::string& out) {
    if (label.empty()) {
        return true;
    }
    if (is_ascii(label) && !starts_with_ace_prefix(label)) {
        out += ascii_lower(label);
        return true;
    }
    const std::string input = ascii_lower(label);
    char* raw = nullptr;
    int rc = idn2_to_ascii_8z(input.c_str(), &raw, IDN2_NONTRANSITIONAL | IDN2_NFC_INPUT);
    std::unique_ptr<char, FreeDeleter> converted(raw);
    if (rc != IDN2_OK || !converted) {
        return false;
    }
    out += ascii_lower(std::string_view(converted.get()));
    return true;
}

}  // namespace

std::optional<std::string> domain_to_ascii(std::string_view domain) {
    std::string result;
    // An all-ASCII name only needs lower-casing: the URL Standard leaves such names alone
    // (even "xn--" labels that would not decode), and most hosts take this path.
    if (is_ascii(domain)) {
        result = ascii_lower(domain);
    } else {
        std::string separated = with_ascii_label_separators(domain);
        std::string_view rest = separated;
        result.reserve(rest.size() + 8);
        while (true) {
            std::size_t dot = rest.find('.');
            if (!append_converted_label(rest.substr(0, dot), result)) {
                return std::nullopt;
            }
            if (dot == std::string_view::npos) {
                break;
            }
            result += '.';
            rest.remove_prefix(dot + 1);
        }
    }
    if (result.empty()) {
        return std::nullopt;
    }
    return result;
}

}  // namespace larkfetch::url_detail
