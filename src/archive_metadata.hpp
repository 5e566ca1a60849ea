#pragma once
// The item's file list: the records of its `_files.xml` document and the parser that reads them.

#include <cstdint>
#include <memory>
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

// parse_files_xml for a document that arrives in pieces, read as they come: feed the pieces
// in order, then finish. The records and the failure texts are those of parse_files_xml over
// the pieces joined, however the document is split. Once the reader has failed or has met the
// root's end tag, later pieces are only counted for the preview; of the document itself it
// keeps no more than a failure text can quote (the preview's first bytes, or a prolog that
// does not end).
class FilesXmlReader {
  public:
    // `expected_bytes`: the document's length when it is known beforehand, a hint for the
    // room the records will take.
    explicit FilesXmlReader(std::uint64_t expected_bytes = 0);
    ~FilesXmlReader();
    FilesXmlReader(FilesXmlReader&&) noexcept;
    FilesXmlReader& operator=(FilesXmlReader&&) noexcept;

    void feed(std::string_view piece);
    // After the last piece; the reader is spent.
    Result<std::vector<XmlFile>> finish() &&;

  private:
    struct Impl;
    std::unique_ptr<Impl> impl_;
};

// True when the record's `private` text, trimmed of white space, is "true" in any letter case
// or "1".
bool is_private(const XmlFile& file);

}  // namespace larkfetch
