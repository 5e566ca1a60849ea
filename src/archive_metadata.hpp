#pragma once
// The item's file list: the records of its `_files.xml` document and the parser that reads them.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "errors.hpp"

namespace larkfetch {

// One file of the item, as the metadata document describes it. Texts are kept exactly as the
// document spells them (entities resolved, nothing trimmed).
struct XmlFile {
    std::string name;                   // path inside the item, "/"-separated
    std::optional<std::uint64_t> size;  // bytes
    std::optional<std::string> md5;
    std::optional<std::string> private_;  // the `private` element's text; read it via is_private
    // The record's `file` element has a `summation` child: its md5 is a digest over the
    // listing, not over the bytes served, so it must not be used to verify a download.
    bool summation = false;

    friend bool operator==(const XmlFile&, const XmlFile&) = default;
};

// The whole document: its `file` records in document order.
struct XmlFiles {
    std::vector<XmlFile> file;
};

// Reads the metadata document into its file records, in document order. Any root element is
// accepted; a well-formed document without `file` children gives an empty list. Failures are
// `XmlParsing` errors that carry the reason and a preview of the document. DTD entity
// declarations are refused and external entities are never loaded. Pure: no I/O, no logging.
Result<std::vector<XmlFile>> parse_files_xml(std::string_view document);

// True when the record's `private` text, trimmed of white space, is "true" in any letter case
// or "1".
bool is_private(const XmlFile& file);

}  // namespace larkfetch
