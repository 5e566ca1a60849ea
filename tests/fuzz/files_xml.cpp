// The item's _files.xml document, as the server sends it. Every record of a document that
// parses gets a download address under /download/<item>/ of the service host and a local path
// the path rules accept. The document read in pieces, as it arrives from the network, gives
// what the whole gives: the same records or the same failure text.

#include <algorithm>
#include <string_view>
#include <utility>
#include <vector>

#include "archive_metadata.hpp"
#include "errors.hpp"
#include "fuzz_support.hpp"
#include "plan_checks.hpp"
#include "selection/item_url.hpp"
#include "selection/plan.hpp"

namespace {

// The document fed in pieces whose lengths cycle through 1, 2, ... `longest` bytes, so that the
// cuts fall at every kind of place some input will put them.
larkfetch::Result<std::vector<larkfetch::XmlFile>> read_in_pieces(std::string_view doc,
                                                                  std::size_t longest) {
    larkfetch::FilesXmlReader reader(doc.size());
    for (std::size_t n = 1; !doc.empty(); n = n % longest + 1) {
        const std::size_t len = std::min(n, doc.size());
        reader.feed(doc.substr(0, len));
        doc.remove_prefix(len);
    }
    return std::move(reader).finish();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace larkfetch;
    const std::string_view doc = fuzz::as_text(data, size);
    const auto files = parse_files_xml(doc);
    const auto pieces = read_in_pieces(doc, size % 7 + 1);
    fuzz::check(files.has_value() == pieces.has_value(), "pieces agree with the whole", doc);
    if (!files) {
        fuzz::check(app_error_message(files.error()) == app_error_message(pieces.error()),
                    "pieces fail as the whole fails", app_error_message(pieces.error()));
        return 0;
    }
    fuzz::check(*files == *pieces, "pieces give the whole's records", doc);
    static const auto metadata = Url::parse(metadata_url(ItemUrl::details("item")));
    for (const XmlFile& file : *files) {
        (void)is_private(file);
        fuzz::check_download_url(file_download_url(*metadata, file.name), "item");
        fuzz::check_local_path(sanitize_relative_path(file.name).path);
    }
    return 0;
}
