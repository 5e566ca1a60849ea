// Download addresses and local paths for the names of an item. Input: the item identifier,
// then one file name per line. Every planned file's address stays under the item's directory
// on the service host, its local path is one the path rules accept, and no two files of an
// accepted plan share a local path.

#include <cstdlib>
#include <set>
#include <string>
#include <vector>

#include "downloader/collision.hpp"
#include "plan_checks.hpp"
#include "selection/item_url.hpp"
#include "selection/plan.hpp"
#include "support/temp_dir.hpp"

namespace {

// A fresh empty output directory for the collision check's probe, made on first use and
// removed with what it holds when the process ends. libFuzzer ends every mode (fuzzing,
// replaying a corpus, running single inputs) through exit(), which destroys this static.
const std::string& output_dir() {
    static const larkfetch::testing::TempDir dir;
    if (dir.path().empty())
        std::abort();
    return dir.path();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace larkfetch;
    auto fields = fuzz::split_fields(fuzz::as_text(data, size), 64);
    std::string identifier(fields[0]);
    if (!is_valid_identifier(identifier))
        identifier = "item";
    const auto metadata = Url::parse(metadata_url(ItemUrl::details(identifier)));
    fuzz::check(metadata.has_value(), "the metadata address parses", identifier);

    std::vector<XmlFile> files;
    for (std::size_t i = 1; i < fields.size(); ++i)
        files.push_back(XmlFile{std::string(fields[i]), std::nullopt, std::nullopt, std::nullopt});
    const auto plan = plan_file_urls(files, *metadata, output_dir(), find_collision_on_disk);
    if (!plan)
        return 0;
    std::set<std::string> paths;
    for (const PlannedFile& file : plan->files) {
        fuzz::check_download_url(file.url, identifier);
        fuzz::check_local_path(file.local_path);
        fuzz::check(paths.insert(file.local_path).second,
                    "no two files of a plan share a local path", file.local_path);
    }
    return 0;
}
