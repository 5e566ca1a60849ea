// The item's _files.xml document, as the server sends it. Every record of a document that
// parses gets a download address under /download/<item>/ of the service host and a local path
// the path rules accept.

#include "archive_metadata.hpp"
#include "plan_checks.hpp"
#include "selection/item_url.hpp"
#include "selection/plan.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace larkfetch;
    const auto files = parse_files_xml(fuzz::as_text(data, size));
    if (!files)
        return 0;
    static const auto metadata = Url::parse(metadata_url(ItemUrl::details("item")));
    for (const XmlFile& file : *files) {
        (void)is_private(file);
        fuzz::check_download_url(file_download_url(*metadata, file.name), "item");
        fuzz::check_local_path(sanitize_relative_path(file.name).path);
    }
    return 0;
}
