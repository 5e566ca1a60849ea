// The item address on the command line. An accepted address has a valid identifier, a
// download address a clean relative path, and the metadata address is on the service host;
// a refused one never echoes a password.

#include "selection/item_url.hpp"

#include <variant>

#include "fuzz_support.hpp"
#include "url/redact.hpp"
#include "url/url.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace larkfetch;
    const std::string_view text = fuzz::as_text(data, size);
    (void)percent_decode_path(text);
    const auto item = parse_item_url(text);
    if (!item) {
        const auto* refused = std::get_if<AppError::UrlFormat>(&item.error().value());
        fuzz::check(refused != nullptr, "a refused address is UrlFormat",
                    app_error_message(item.error()));
        // The error shows the address (the rest of its text is the program's own). A password
        // that the rest of the address also spells may be shown with that rest.
        const auto parsed = Url::parse(text);
        if (parsed && parsed->password().size() >= 2 &&
            redact_url_credentials(*parsed).find(parsed->password()) == std::string::npos)
            fuzz::check(refused->text.find(parsed->password()) == std::string::npos,
                        "a refused address never shows its password", refused->text);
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
