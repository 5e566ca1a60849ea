#include "downloader/fs_probe.hpp"

#include <array>
#include <cerrno>
#include <memory>
#include <random>
#include <span>
#include <unordered_map>

#include <fmt/format.h>

#include "downloader/fs_safety.hpp"
#include "platform/fs.hpp"
#include "utils/ascii.hpp"
#include "utils/paths.hpp"
#include "utils/text.hpp"
#include "utils/unicode.hpp"
#include "utils/utf8.hpp"

namespace larkfetch {

namespace {

constexpr std::string_view kNoParent =
    "Destination path collision check could not verify whether candidate paths are distinct in "
    "the destination directory";
constexpr std::string_view kUnverified =
    "Destination path collision check could not verify whether candidate paths are distinct in "
    "'{}'";
constexpr std::size_t kNameAttempts = 65536;
constexpr std::size_t kRandomChars = 6;
// Far more than a number needs, as a 64-bit value has at most 20 decimal digits. Content that
// fills the whole buffer may be cut off, so parse_owner rejects it.
constexpr std::size_t kReadBackLimit = 64;
constexpr std::size_t kFallbackEntries = 32;

bool is_ascii(std::string_view text) {
    for (const char c : text)
        if (static_cast<unsigned char>(c) >= 0x80)
            return false;
    return true;
}

bool has_ascii_letter(std::string_view text) {
    for (const char c : text)
        if ((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'))
            return true;
    return false;
}

// In ASCII the two cases of a letter lie 32 apart ('A' is 65, 'a' is 97). Other bytes stay as they
// are, so UTF-8 sequences survive intact.
std::string invert_ascii_case(std::string_view text) {
    std::string out(text);
    for (char& c : out) {
        if (c >= 'A' && c <= 'Z')
            c = static_cast<char>(c + 32);
        else if (c >= 'a' && c <= 'z')
            c = static_cast<char>(c - 32);
    }
    return out;
}

bool drops_from_stem(char32_t c) {
    return c == U'.' || is_white_space(c);
}

// A probe file is created under exactly this name, so it must be one plain component, and not
// a name that Windows would take for a device.
bool can_probe(const std::string& name) {
    // Only the part before the first dot counts as a device name: "CON .txt" gives the stem "CON
    // ", which is trimmed to "CON" and refused. Without a dot, find returns npos and the whole
    // name is the stem.
    const std::string_view stem = std::string_view(name).substr(0, name.find('.'));
    if (is_windows_device_name(trim_end_if(stem, drops_from_stem)))
        return false;
    // Comparing the component with the name also refuses spellings that validation shortens: "a/"
    // yields the single component "a", which differs from the name.
    auto validated = validate_relative_path(name);
    return validated && validated->components.size() == 1 && validated->components[0] == name;
}

// The content of a probe file: the decimal number of the name that created it.
std::optional<std::size_t> parse_owner(std::string_view content) {
    if (content.size() >= kReadBackLimit || !is_valid_utf8(content))
        return std::nullopt;
    content = trim_white_space(content);
    if (content.starts_with('+'))
        content.remove_prefix(1);
    if (content.empty())
        return std::nullopt;
    // Builds the number digit by digit with overflow checks: "12" goes 0, 1, 12, and a value too
    // large for size_t gives no owner instead of wrapping.
    std::size_t value = 0;
    for (const char c : content) {
        if (c < '0' || c > '9' || __builtin_mul_overflow(value, 10, &value) ||
            __builtin_add_overflow(value, static_cast<std::size_t>(c - '0'), &value))
            return std::nullopt;
    }
    return value;
}

std::string random_probe_name(std::mt19937_64& rng) {
    static constexpr std::string_view kChars =
        "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";
    std::uniform_int_distribution<std::size_t> pick(0, kChars.size() - 1);
    std::string name(kProbeDirPrefix);
    for (std::size_t i = 0; i < kRandomChars; ++i)
        name += kChars[pick(rng)];
    return name;
}

// How a probe failed: tolerable failures (no permission to create the probe directory, a
// read-only file system) still allow the fallback test of the parent's own entries.
struct ProbeFailure {
    bool tolerable = false;
};

bool tolerable_creation_failure(const IoError& e) {
    const int code = os_error_code(e);
    return code == EACCES || code == EPERM || code == EROFS;
}

// The probe directory, removed with everything in it when this goes out of scope: on
// success, on every failure and when an exception unwinds.
class ProbeDirectory {
  public:
    ProbeDirectory(int parent, std::string name, UniqueFd fd)
        : parent_(parent), name_(std::move(name)), fd_(std::move(fd)) {}
    ProbeDirectory(const ProbeDirectory&) = delete;
    ProbeDirectory& operator=(const ProbeDirectory&) = delete;
    // Runs before the members are destroyed, so fd_ is still open while the tree is removed.
    // parent_ is only borrowed and must still be open here.
    ~ProbeDirectory() { (void)remove_tree_at(parent_, name_); }
    int fd() const { return fd_.get(); }

  private:
    int parent_;
    std::string name_;
    UniqueFd fd_;
};

Expected<std::unique_ptr<ProbeDirectory>, ProbeFailure> make_probe_directory(int parent) {
    std::mt19937_64 rng(std::random_device{}());
    for (std::size_t attempt = 0; attempt < kNameAttempts; ++attempt) {
        std::string name = random_probe_name(rng);
        auto made = make_directory_at(parent, name);
        if (!made) {
            // A taken name only costs another try with fresh random characters; a different error
            // ends the attempts at once.
            if (is_already_exists(made.error()))
                continue;
            return unexpected(ProbeFailure{tolerable_creation_failure(made.error())});
        }
        auto fd = open_directory_at(parent, name);
        // No ProbeDirectory owns the new directory yet, so it has to be removed by hand.
        if (!fd) {
            (void)remove_tree_at(parent, name);
            return unexpected(ProbeFailure{false});
        }
        return std::make_unique<ProbeDirectory>(parent, std::move(name), std::move(*fd));
    }
    return unexpected(ProbeFailure{false});
}

// Which earlier name the file system mapped `name` onto, read back from the file found there.
std::optional<std::size_t> read_back_owner(int probe, const std::string& name) {
    auto file = open_read_at(probe, name);
    if (!file)
        return std::nullopt;
    auto info = stat_fd(file->get());
    if (!info || info->kind != EntryKind::Regular)
        return std::nullopt;
    std::array<std::byte, kReadBackLimit> buffer;
    std::size_t filled = 0;
    // A read may return fewer bytes than asked for, so this goes on until the end of the file or a
    // full buffer.
    while (filled < buffer.size()) {
        auto n = read_some(file->get(), std::span(buffer).subspan(filled));
        if (!n)
            return std::nullopt;
        if (*n == 0)
            break;
        filled += *n;
    }
    return parse_owner(std::string_view(reinterpret_cast<const char*>(buffer.data()), filled));
}

Expected<std::vector<std::size_t>, ProbeFailure> run_probe(
    const std::string& parent_path, const std::vector<std::string>& names,
    const std::vector<std::size_t>& probe_list) {
    for (const std::size_t i : probe_list)
        if (!can_probe(names[i]))
            return unexpected(ProbeFailure{false});
    auto parent = open_directory(parent_path);
    if (!parent)
        return unexpected(ProbeFailure{tolerable_creation_failure(parent.error())});
    auto probe = make_probe_directory(parent->get());
    if (!probe)
        return unexpected(probe.error());

    std::vector<std::size_t> owners(names.size());
    for (std::size_t i = 0; i < names.size(); ++i)
        owners[i] = i;
    for (const std::size_t i : probe_list) {
        auto created = open_write_at((*probe)->fd(), names[i], CreateMode::CreateNew);
        if (created) {
            if (!write_fully_at(created->get(), fmt::format("{}", i), 0))
                return unexpected(ProbeFailure{false});
            continue;
        }
        if (!is_already_exists(created.error()))
            return unexpected(ProbeFailure{false});
        const auto j = read_back_owner((*probe)->fd(), names[i]);
        if (!j || *j >= i)
            return unexpected(ProbeFailure{false});
        owners[i] = owners[*j];
    }
    return owners;
}

// When no probe directory can be made: an existing entry whose case-inverted name is not found
// while its own name is proves the directory case-sensitive.
bool parent_is_case_sensitive(const std::string& parent_path) {
    auto parent = open_directory(parent_path);
    if (!parent)
        return false;
    auto entries = list_directory(parent->get(), kFallbackEntries);
    if (!entries)
        return false;
    for (const std::string& entry : *entries) {
        // Without an ASCII letter the inverted name equals the entry itself and would prove
        // nothing.
        if (!is_valid_utf8(entry) || !has_ascii_letter(entry))
            continue;
        auto inverted = stat_at(parent->get(), invert_ascii_case(entry));
        if (inverted || !is_not_found(inverted.error()))
            continue;
        // Looks for the entry under its own name again, since one deleted after the listing would
        // also leave the inverted name missing.
        if (stat_at(parent->get(), entry))
            return true;
    }
    return false;
}

LookupClasses all_distinct(std::size_t count) {
    LookupClasses out;
    for (std::size_t i = 0; i < count; ++i)
        out.owners.push_back(i);
    return out;
}

}  // namespace

// "Foo. ." and "foo" share the key "foo": trailing dots and spaces go in any mix, inner ones stay.
// A name made only of dots and spaces gives an empty key.
std::string simple_key(std::string_view name) {
    while (!name.empty() && (name.back() == '.' || name.back() == ' '))
        name.remove_suffix(1);
    return ascii_lower(name);
}

Result<LookupClasses> probe_lookup_rules(const std::optional<std::string>& probe_parent,
                                         const std::vector<std::string>& names) {
    std::vector<std::size_t> probe_list;
    bool all_ascii = true;
    for (const std::string& n : names)
        all_ascii = all_ascii && is_ascii(n);
    // One non-ASCII name sends the whole group through the probe, since simple keys lower only
    // ASCII letters and cannot foresee how a file system folds or normalises the others.
    if (all_ascii) {
        std::vector<std::string> keys;
        std::unordered_map<std::string_view, std::size_t> key_count;
        keys.reserve(names.size());  // the map's views point into it
        for (const std::string& n : names)
            ++key_count[keys.emplace_back(simple_key(n))];
        for (std::size_t i = 0; i < keys.size(); ++i)
            if (key_count[keys[i]] > 1)
                probe_list.push_back(i);
    } else {
        for (std::size_t i = 0; i < names.size(); ++i)
            probe_list.push_back(i);
    }
    if (probe_list.empty())
        return all_distinct(names.size());
    if (!probe_parent)
        return unexpected(AppError::FileSystem{std::string(kNoParent)});

    std::string parent_path = *probe_parent;
    bool tolerable = false;
    if (!parent_path.starts_with('/')) {
        auto cwd = current_directory();
        if (!cwd) {
            tolerable = tolerable_creation_failure(cwd.error());
            parent_path.clear();
        } else {
            parent_path = join_under(*cwd, {parent_path}, 1);
        }
    }
    if (!parent_path.empty()) {
        auto owners = run_probe(parent_path, names, probe_list);
        if (owners)
            return LookupClasses{std::move(*owners), std::string(kLookupRuleSuffix)};
        tolerable = owners.error().tolerable;
    }

    bool fallback_allowed = tolerable;
    // Case sensitivity says nothing about non-ASCII spellings or about trailing dots and spaces
    // being dropped, so one such name in the list rules the fallback out.
    for (const std::size_t i : probe_list) {
        const std::string& n = names[i];
        if (!is_ascii(n) || n.ends_with('.') || n.ends_with(' '))
            fallback_allowed = false;
    }
    if (fallback_allowed && parent_is_case_sensitive(parent_path))
        return all_distinct(names.size());
    return unexpected(AppError::FileSystem{fmt::format(kUnverified, *probe_parent)});
}

}  // namespace larkfetch
