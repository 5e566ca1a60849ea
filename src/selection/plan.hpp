#pragma once
// From the parsed file list to the files a run works on: the single file of a download
// address, the private-file rule, and the download plan of addresses and local paths.

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "archive_metadata.hpp"
#include "errors.hpp"
#include "platform/logger.hpp"
#include "selection/item_url.hpp"
#include "url/url.hpp"

namespace larkfetch {

// For a details address the list comes back as it is; for a download address, the one record
// whose name (leading "/" removed) equals the address's file path, compared as written first
// and, only when nothing matched, percent-decoded. No match is `FileNotFound`.
// The result has no digest on the item's own listing record (see drop_summation_digests).
Result<std::vector<XmlFile>> select_direct_file(std::vector<XmlFile> files, const ItemUrl& item);

// The item lists its own `_files.xml`, and the digest it gives for it is a summation over the
// listing, never the digest of the bytes served. Such a record (named "{identifier}_files.xml",
// or marked by a `summation` child element) keeps its size but loses its md5, so that it is
// downloaded and checked by size alone instead of failing every whole-item run; it is marked
// as a summation record, since its size is no promise about the bytes served either.
void drop_summation_digests(std::vector<XmlFile>& files, std::string_view identifier);

struct PrivateSkip {
    std::vector<XmlFile> kept;         // metadata order
    std::vector<std::string> skipped;  // names of the skipped private files, metadata order
};

// Without cookies, private records cannot be fetched: they are set aside (one "metadata"
// diagnostic line each) unless that leaves nothing, which is `PrivateFilesOnly` with no line
// written. With cookies nothing is removed. Nothing is written to standard output: the notice
// there is the display's.
Result<PrivateSkip> skip_private_files(std::vector<XmlFile> files, bool cookies_supplied,
                                       const VerboseLogger& logger);

struct PlannedFile {
    std::optional<std::uint64_t> size;
    std::string url;         // absolute download address
    std::string local_path;  // sanitised, relative, "/"-separated
    std::optional<std::string> md5;
    // The item's own listing (see drop_summation_digests): neither its digest nor its size is
    // one of the bytes served.
    bool summation = false;

    friend bool operator==(const PlannedFile&, const PlannedFile&) = default;
};

struct DownloadPlan {
    std::vector<PlannedFile> files;  // metadata order; the position is the file's plan index
    // (metadata name, local path) for every file whose local path differs from its name.
    std::vector<std::pair<std::string, std::string>> renamed;
};

// The download address of the record `name`: the metadata address without its query,
// fragment and last segment, then each "/"-part of the name (leading "/" removed, "." and ".."
// parts left out) percent-encoded as one segment.
std::string file_download_url(const Url& metadata_url, std::string_view name);

// One planned file as the path collision check sees it.
struct CollisionEntry {
    std::string name;        // what messages show for the entry
    std::string local_path;  // the sanitised relative path, "/"-separated
};

// The check that no two entries land in the same place in a destination. The caller hands it
// in (find_collision_on_disk of downloader/collision in the program): the check lives with
// the engine, above the selection, and the selection does not reach up into it.
using PathCollisionCheck = std::function<Result<void>(std::string_view destination,
                                                      const std::vector<CollisionEntry>& entries)>;

// Gives every file its download address and sanitised local path, then refuses a plan in
// which two files would land in the same place in `output_dir` (`PathCollision`), also under
// the destination file system's own name rules, or whose names could not be told apart there
// (`FileSystem`): `find_collision` decides, given each file under its metadata name.
// `metadata_url` is the address the metadata request started from, so file addresses never
// depend on a redirect.
Result<DownloadPlan> plan_file_urls(std::vector<XmlFile> files, const Url& metadata_url,
                                    std::string_view output_dir,
                                    const PathCollisionCheck& find_collision);

}  // namespace larkfetch
