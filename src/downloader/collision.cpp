/*
 * Refuses a set of planned files when two of them would land in one place on disk. Exact keys of
 * all destination and staging paths are compared first, without the probe. Then the paths are
 * walked component by component, and names that differ as text are merged where the probe says the
 * destination treats them as one. The walk keeps its own stack of groups whose members share a
 * parent directory, and goes a level deeper only while different entries share a directory. The
 * first clash becomes a PathCollision error and ends the check.
 */
#include "downloader/collision.hpp"

#include <algorithm>
#include <cstdint>
#include <unordered_map>

#include <fmt/format.h>

#include "downloader/fs_safety.hpp"
#include "downloader/staging.hpp"
#include "platform/fs.hpp"
#include "utils/unicode.hpp"
#include "utils/utf8.hpp"

namespace larkfetch {

namespace {

constexpr std::string_view kSameDestination = "both entries map to the same destination path";
constexpr std::string_view kDestinationOnStaging =
    "destination path collides with staging '.part' path";
constexpr std::string_view kStagingOnDestination =
    "staging '.part' path collides with destination path";
constexpr std::string_view kSameStaging = "both entries map to the same staging '.part' path";
// The last placeholder follows the label directly, so a suffix has to bring its own leading space.
// With an empty suffix these two formats give the same wording as the exact phase.
constexpr std::string_view kSameRole = "both entries map to the same {}{}";
constexpr std::string_view kRolesCollide = "{} collides with {}{}";

// The values 0 and 1 matter: check_components casts its loop index over destination and staging
// path to this type.
enum class Role { Destination = 0, Staging = 1, Directory = 2 };

std::string_view role_label(Role role) {
    switch (role) {
        case Role::Destination:
            return "destination path";
        case Role::Staging:
            return "staging '.part' path";
        case Role::Directory:
            return "directory path";
    }
    return "";
}

// A path as the check compares it: the validated components when the path validates, else
// the text itself (which never equals a validated key).
struct PathKey {
    std::optional<ValidatedPath> validated;
    std::string raw;

    // The one-letter prefix keeps the two kinds of key apart in one map: the text "a" gives "va"
    // when it validates and "ra" when it does not.
    std::string map_key() const {
        return validated ? fmt::format("v{}", validated->text()) : fmt::format("r{}", raw);
    }
};

// A path that fails validation still gets a key instead of an error, so two identical ones are
// caught by the exact phase.
PathKey collision_key(std::string_view path) {
    auto validated = validate_relative_path(path);
    if (validated)
        return PathKey{std::move(*validated), {}};
    return PathKey{std::nullopt, std::string(path)};
}

// For messages only, never for comparing: two different names with broken bytes can come out as
// the same text.
std::string lossy_utf8(std::string_view text) {
    std::string out;
    for (std::size_t i = 0; i < text.size();) {
        const utf8::Scalar s = utf8::decode(text, i);
        if (s.valid)
            out.append(text.substr(i, s.length));
        else
            out.append(utf8::kReplacementText);
        // Broken input is stepped over by its decoded length too, so the loop ends only if that
        // length is at least 1.
        i += s.length;
    }
    return out;
}

std::string display_key(const PathKey& key) {
    if (!key.validated)
        return key.raw;
    std::string out;
    for (const std::string& c : key.validated->components) {
        if (!out.empty())
            out += '/';
        out += lossy_utf8(c);
    }
    return out;
}

// A path that yields nothing here takes no part in the component walk; the exact phase is its only
// check.
std::optional<std::vector<std::string>> component_texts(const PathKey& key) {
    if (!key.validated)
        return std::nullopt;
    for (const std::string& c : key.validated->components)
        if (!is_valid_utf8(c))
            return std::nullopt;
    return key.validated->components;
}

AppError collision(std::string local_path, std::string first, std::string second,
                   std::string reason) {
    return AppError::PathCollision{std::move(local_path), std::move(first), std::move(second),
                                   std::move(reason)};
}

// Phase 1: exact destination and staging keys, in entry order.
Result<void> check_exact_keys(const std::vector<CollisionEntry>& entries) {
    // The mapped pointers refer to names inside `entries`, which has to stay unchanged while the
    // maps live.
    std::unordered_map<std::string, const std::string*> destinations;
    std::unordered_map<std::string, const std::string*> stagings;
    for (const CollisionEntry& entry : entries) {
        const PathKey d = collision_key(entry.local_path);
        const PathKey s = collision_key(part_path(entry.local_path));
        const std::string dk = d.map_key();
        const std::string sk = s.map_key();
        const auto clash = [&](const PathKey& key, const std::string* first,
                               std::string_view reason) {
            return unexpected(collision(display_key(key), *first, entry.name, std::string(reason)));
        };
        // The order of the four lookups decides the reason when several apply: two entries with
        // one local path share destination and staging, and are reported as sharing the
        // destination.
        if (auto it = destinations.find(dk); it != destinations.end())
            return clash(d, it->second, kSameDestination);
        if (auto it = stagings.find(dk); it != stagings.end())
            return clash(d, it->second, kDestinationOnStaging);
        if (auto it = destinations.find(sk); it != destinations.end())
            return clash(s, it->second, kStagingOnDestination);
        if (auto it = stagings.find(sk); it != stagings.end())
            return clash(s, it->second, kSameStaging);
        // Stored only after all four lookups, so an entry is never compared with its own paths.
        destinations.emplace(dk, &entry.name);
        stagings.emplace(sk, &entry.name);
    }
    return {};
}

struct PathCandidate {
    std::vector<std::string> components;
    std::string display;
    const std::string* entry_name = nullptr;
    std::size_t entry_index = 0;
    Role kind = Role::Destination;

    // For a/b/c the depths 0 and 1 are directories, and depth 2 has the role of the path itself,
    // destination or staging.
    Role role_at(std::size_t depth) const {
        return components.size() > depth + 1 ? Role::Directory : kind;
    }
};

// One step of the walk: paths whose components above `depth` lead to the same directory, to be
// compared by their component at `depth`.
struct GroupFrame {
    std::vector<std::size_t> members;  // candidate numbers, ascending
    // Where the probe is run: the real directory itself, or the nearest known one when the group's
    // directory does not exist yet.
    std::optional<std::string> probe_parent;
    // Set only while the group's directory is known to exist; once it is missing, it stays missing
    // for all deeper groups.
    std::optional<std::string> existing_dir;
    std::size_t depth = 0;
    // The probe's suffix from the nearest level above where differing names were merged, kept so
    // that a clash further down can still explain itself.
    std::optional<std::string> inherited_suffix;
};

// What one class of equivalent names holds at the current depth. Destination and staging seats
// block other entries, while directories may be shared and are collected for the next level.
struct ClassSlot {
    std::optional<std::size_t> destination, staging, directory;  // first occupant of each role
    std::vector<std::size_t> directory_members;
    std::vector<std::size_t> directory_names;  // distinct-name numbers, each once
};

// Which classes the members fall into; a clash between two entries ends the classification.
// `owners` gives each distinct name's class by the number of the name that owns it.
Expected<std::vector<ClassSlot>, AppError> classify_group(
    const std::vector<PathCandidate>& candidates, const std::vector<std::size_t>& members,
    const std::vector<std::size_t>& member_names, std::size_t depth,
    const std::vector<std::size_t>& owners, std::string_view suffix,
    const std::optional<std::string>& inherited_suffix) {
    // One slot per class, in the order of the names that own them.
    std::vector<std::size_t> slot_of_owner(owners.size(), SIZE_MAX);
    std::size_t slot_count = 0;
    // With owners {0, 0, 2}, names 0 and 2 own themselves and get slots 0 and 1, and name 1
    // reaches slot 0 through its owner. Each owner must own itself, or its number stays SIZE_MAX
    // and is no valid slot.
    for (std::size_t n = 0; n < owners.size(); ++n)
        if (owners[n] == n)
            slot_of_owner[n] = slot_count++;
    std::vector<ClassSlot> slots(slot_count);

    // Explains why two paths count as one. Differing names at this depth take the current suffix;
    // equal names below differing parents take the inherited one, as the merge happened higher up;
    // paths equal so far need no explanation.
    const auto suffix_text = [&](const PathCandidate& a, const PathCandidate& b) -> std::string {
        if (a.components[depth] != b.components[depth])
            return std::string(suffix);
        for (std::size_t k = 0; k < depth; ++k)
            if (a.components[k] != b.components[k])
                return inherited_suffix ? *inherited_suffix : std::string(suffix);
        return {};
    };

    for (std::size_t m = 0; m < members.size(); ++m) {
        const PathCandidate& member = candidates[members[m]];
        ClassSlot& slot = slots[slot_of_owner[owners[member_names[m]]]];
        const Role role = member.role_at(depth);
        // One occupant per role is enough: a second destination or staging path from another entry
        // is already an error, and the first directory stands for the others.
        for (const auto& occupant : {slot.destination, slot.staging, slot.directory}) {
            if (!occupant)
                continue;
            const PathCandidate& other = candidates[*occupant];
            const Role other_role = other.role_at(depth);
            // An entry's own two paths may share directories, and two directories of different
            // entries are no clash yet; their contents are compared one level deeper.
            if (other.entry_index == member.entry_index ||
                (role == Role::Directory && other_role == Role::Directory))
                continue;
            const std::string tail = suffix_text(member, other);
            std::string reason = role == other_role ? fmt::format(kSameRole, role_label(role), tail)
                                                    : fmt::format(kRolesCollide, role_label(role),
                                                                  role_label(other_role), tail);
            std::string local_path = member.display;
            // A directory is reported by its path down to this depth, not by the whole file path:
            // for x against x/y the clash is at x.
            if (role == Role::Directory) {
                local_path.clear();
                for (std::size_t k = 0; k <= depth; ++k)
                    local_path += (k == 0 ? "" : "/") + member.components[k];
            }
            return unexpected(collision(std::move(local_path), *other.entry_name,
                                        *member.entry_name, std::move(reason)));
        }
        if (role == Role::Directory) {
            if (!slot.directory)
                slot.directory = members[m];
            slot.directory_members.push_back(members[m]);
            const std::size_t name = member_names[m];
            if (std::find(slot.directory_names.begin(), slot.directory_names.end(), name) ==
                slot.directory_names.end())
                slot.directory_names.push_back(name);
        } else {
            std::optional<std::size_t>& seat =
                role == Role::Destination ? slot.destination : slot.staging;
            if (!seat)
                seat = members[m];
        }
    }
    return slots;
}

// A failed lookup counts as no directory, so callers fall back instead of reporting an error.
bool is_real_directory(const std::string& path, bool follow) {
    auto info = stat_path(path, follow);
    return info && info->kind == EntryKind::Directory;
}

// Compares whole components: /data/out does not lie under /data/o, because the character after the
// root's length is neither the end nor a slash.
bool starts_with_components(std::string_view path, std::string_view root) {
    if (!path.starts_with(root))
        return false;
    return path.size() == root.size() || root.ends_with('/') || path[root.size()] == '/';
}

// Where the probe runs for the first group, and the real directory its names live in (only
// when the destination exists already).
void find_starting_places(std::string_view destination, GroupFrame& frame) {
    if (destination.empty())
        return;
    const std::string text(destination);
    // Only this branch sets existing_dir, so a destination still to be created has no containment
    // root and no subdirectories are looked up in it.
    if (is_real_directory(text, true)) {
        auto canonical = canonical_path(text);
        frame.existing_dir = canonical ? *canonical : text;
        frame.probe_parent = frame.existing_dir;
        return;
    }
    std::string absolute = text;
    if (!absolute.starts_with('/')) {
        auto cwd = current_directory();
        // Both places stay unset, and the probe is then called without a parent.
        if (!cwd)
            return;
        absolute = join_under(*cwd, {text}, 1);
    }
    // The destination itself, then each ancestor, nearest first.
    std::string candidate = absolute;
    // With only /data present, /data/new/x is tried as /data/new/x, /data/new and then /data,
    // which becomes the probe's parent.
    while (true) {
        while (candidate.size() > 1 && candidate.ends_with('/'))
            candidate.pop_back();
        if (!candidate.empty() && is_real_directory(candidate, true)) {
            auto canonical = canonical_path(candidate);
            frame.probe_parent = canonical ? *canonical : candidate;
            return;
        }
        const auto slash = candidate.rfind('/');
        if (slash == std::string::npos || candidate == "/")
            return;
        // A slash at position 0 is kept, so /data is followed by / and not by an empty path.
        candidate.resize(slash == 0 ? 1 : slash);
    }
}

// The directory below `frame.existing_dir` that the first of the slot's names leads to, when
// it exists as a real directory inside the containment root.
std::optional<std::string> existing_subdirectory(const GroupFrame& frame, const ClassSlot& slot,
                                                 const std::vector<std::string>& names,
                                                 const std::optional<std::string>& root) {
    if (!frame.existing_dir)
        return std::nullopt;
    // All these names belong to one class, so whichever of them exists on disk stands for the
    // directory the group shares.
    for (const std::size_t n : slot.directory_names) {
        const std::string joined = join_under(*frame.existing_dir, {names[n]}, 1);
        if (!is_real_directory(joined, false))
            continue;
        // The canonical form is compared, so a directory that resolves to a place outside the root
        // is passed over, as is one that cannot be resolved.
        if (root) {
            auto canonical = canonical_path(joined);
            if (!canonical || !starts_with_components(*canonical, *root))
                continue;
        }
        return joined;
    }
    return std::nullopt;
}

// Phase 2: component by component, under the destination's own lookup rules.
Result<void> check_components(std::string_view destination,
                              const std::vector<CollisionEntry>& entries,
                              const LookupProbe& probe) {
    std::vector<PathCandidate> candidates;
    for (std::size_t i = 0; i < entries.size(); ++i) {
        // Both paths of an entry are added before the next entry's, so entry numbers never fall as
        // candidate numbers rise. The tests on the first and last member below rely on that.
        const std::string paths[] = {entries[i].local_path, part_path(entries[i].local_path)};
        for (std::size_t k = 0; k < 2; ++k) {
            const PathKey key = collision_key(paths[k]);
            if (auto texts = component_texts(key))
                candidates.push_back(PathCandidate{std::move(*texts), display_key(key),
                                                   &entries[i].name, i, static_cast<Role>(k)});
        }
    }
    if (candidates.size() < 2)
        return {};

    GroupFrame start;
    for (std::size_t c = 0; c < candidates.size(); ++c)
        start.members.push_back(c);
    find_starting_places(destination, start);
    // Copied before `start` is moved onto the stack; it stays the same for the whole walk while
    // each frame's existing_dir changes.
    const std::optional<std::string> containment_root = start.existing_dir;

    std::vector<GroupFrame> stack;
    stack.push_back(std::move(start));
    while (!stack.empty()) {
        GroupFrame frame = std::move(stack.back());
        stack.pop_back();
        // Members are in ascending order, so equal entry numbers at both ends mean that the whole
        // group belongs to one entry, which cannot clash with itself.
        if (frame.members.empty() || candidates[frame.members.front()].entry_index ==
                                         candidates[frame.members.back()].entry_index)
            continue;

        // The distinct texts at this depth, numbered in order of first appearance (the map's
        // views point into the candidates, which stay put).
        std::vector<std::string> names;
        std::unordered_map<std::string_view, std::size_t> name_numbers;
        std::vector<std::size_t> member_names;
        for (const std::size_t c : frame.members) {
            // The component exists for every member: only paths with a directory at the previous
            // depth, and so at least one more component, were passed down.
            const std::string& text = candidates[c].components[frame.depth];
            const auto [it, added] = name_numbers.emplace(text, names.size());
            if (added)
                names.push_back(text);
            member_names.push_back(it->second);
        }
        std::vector<std::size_t> identity(names.size());
        for (std::size_t n = 0; n < names.size(); ++n)
            identity[n] = n;

        // This first pass gives each text its own class, so a clash between equal names is
        // reported before the probe is asked.
        auto slots = classify_group(candidates, frame.members, member_names, frame.depth, identity,
                                    "", frame.inherited_suffix);
        if (!slots)
            return unexpected(std::move(slots).error());
        std::string frame_suffix;
        if (names.size() >= 2) {
            // A single name has nothing to be merged with, so the probe runs only for two or more.
            // Its failure ends the check, since the names cannot then be told apart reliably.
            auto classes = probe(frame.probe_parent, names);
            if (!classes)
                return unexpected(std::move(classes).error());
            // Owners equal to the identity mean that no two names are one, and the first
            // classification stands. For A/x and a/x on a volume that ignores case, owners {0, 0}
            // put both directories in one slot, and the two x files clash at the next depth.
            if (classes->owners != identity) {
                auto merged =
                    classify_group(candidates, frame.members, member_names, frame.depth,
                                   classes->owners, classes->suffix, frame.inherited_suffix);
                if (!merged)
                    return unexpected(std::move(merged).error());
                slots = std::move(merged);
                frame_suffix = classes->suffix;
            }
        }

        std::vector<GroupFrame> deeper;
        for (const ClassSlot& slot : *slots) {
            if (slot.directory_members.empty() ||
                candidates[slot.directory_members.front()].entry_index ==
                    candidates[slot.directory_members.back()].entry_index)
                continue;
            GroupFrame next;
            next.members = slot.directory_members;
            next.existing_dir = existing_subdirectory(frame, slot, names, containment_root);
            // A directory that does not exist yet is judged by the lookup rules of the nearest
            // parent known to exist.
            next.probe_parent = next.existing_dir ? next.existing_dir : frame.probe_parent;
            next.depth = frame.depth + 1;
            // Two or more names in one slot mean that this level merged them, so its suffix
            // replaces the inherited one; otherwise the older explanation is passed on.
            next.inherited_suffix = slot.directory_names.size() >= 2 ? std::optional(frame_suffix)
                                                                     : frame.inherited_suffix;
            deeper.push_back(std::move(next));
        }
        // The first slot's group is worked off next: depth first, in slot order.
        for (auto it = deeper.rbegin(); it != deeper.rend(); ++it)
            stack.push_back(std::move(*it));
    }
    return {};
}

}  // namespace

Result<void> find_path_collision(std::string_view destination,
                                 const std::vector<CollisionEntry>& entries,
                                 const LookupProbe& probe) {
    // Has to come first: paths that do not validate or are not valid UTF-8 are compared nowhere
    // else.
    if (auto exact = check_exact_keys(entries); !exact)
        return exact;
    // A single entry cannot clash with another, so the destination is not looked at.
    if (entries.size() < 2)
        return {};
    return check_components(destination, entries, probe);
}

Result<void> find_collision_on_disk(std::string_view destination,
                                    const std::vector<CollisionEntry>& entries) {
    // The probe is left to its default argument. Default arguments are not part of a function's
    // type, so a callback with two parameters needs this separate function.
    return find_path_collision(destination, entries);
}

Result<void> check_path_collisions(std::string_view destination,
                                   const std::vector<PlannedFile>& files) {
    std::vector<CollisionEntry> entries;
    entries.reserve(files.size());
    // The local path serves as name and as path, so an error identifies both files by their paths.
    for (const PlannedFile& f : files)
        entries.push_back(CollisionEntry{f.local_path, f.local_path});
    return find_path_collision(destination, entries);
}

}  // namespace larkfetch
