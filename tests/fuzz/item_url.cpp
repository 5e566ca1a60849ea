// The item address on the command line. An accepted address has a valid identifier, a
// download address a clean relative path, and the metadata address is on the service host;
// a refused one never echoes a password.

#include "selection/item_url.hpp"
#include "fuzz_support.hpp"
#include "url/url.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace larkfetch;
    const std::string_view text = fuzz::as_text(data, size);
    (void)percent_decode_path(text);
    const auto item = parse_item_url(text);
    if (!item) {
        const auto parsed = Url::parse(text);
        if (parsed && parsed->password().size() >= 6)
            fuzz::check(
                app_error_message(item.error()).find(parsed->password()) == std::string::npos,
                "a refused address never shows its password", text);
        return 0;
    }
    fuzz::check(is_valid_identifier(item->identifier), "an accepted identifier is valid",
                item->identifier);
    if (item->is_download()) {
        const std::string& path = item->path;
        fuzz::check(!path.empty() && !path.starts_with('/') && !path.ends_with('/') &&
                        path.find("//") == std::string::npos,
                    "a file path is relative, without empty parts", path);
    }
    const auto metadata = Url::parse(metadata_url(*item));
    fuzz::check(metadata && metadata->host() == "archive.org" && metadata->scheme() == "https" &&
                    metadata->path().starts_with("/download/" + item->identifier + "/"),
                "the metadata address is the item's own on the service host", metadata_url(*item));
    return 0;
}
