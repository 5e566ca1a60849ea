#include "archive_metadata.hpp"

#include <expat.h>

#include <algorithm>
#include <charconv>
#include <limits>
#include <memory>

#include <fmt/format.h>

#include "utils/ascii.hpp"
#include "utils/text.hpp"
#include "utils/utf8.hpp"

namespace larkfetch {

namespace {

// The reader's own texts. They name the record rules the document broke, so that a user who
// sees one can tell a wrong server answer from a transport problem.
constexpr std::string_view kEofText = "unexpected `Event::Eof`";
constexpr std::string_view kInvalidTypeText = "invalid type: string {}, expected {}";
constexpr std::string_view kMissingFieldText = "missing field `{}`";
constexpr std::string_view kDuplicateFieldText = "duplicate field `{}`";
constexpr std::string_view kMixedContentText =
    "cannot deserialize primitive type from mixed content, found unexpected tag <{}>";
constexpr std::string_view kFilesRecord = "struct XmlFiles";
constexpr std::string_view kSizeType = "u64";
constexpr std::string_view kFailureText =
    "Failed to parse _files.xml metadata: {}. Content preview: {}{}";

constexpr std::size_t kPreviewBytes = 1000;
// A record of the service's listings takes some hundreds of bytes (a name, a format, dates,
// sizes, three digests); a smaller one is rare enough that its list may grow by copying.
constexpr std::uint64_t kLeastRecordBytes = 128;
constexpr std::uint64_t kMaxExpectedBytes = std::uint64_t{1} << 30;
constexpr std::string_view kXsiNamespace = "http://www.w3.org/2001/XMLSchema-instance";

constexpr std::string_view kXmlSpace = " \t\n\r";

bool is_xml_space(char c) {
    return kXmlSpace.find(c) != std::string_view::npos;
}

bool is_control(char32_t c) {
    return c < 0x20 || (c >= 0x7f && c <= 0x9f);
}

// Appends `text`, writing control characters as escapes such as \u{1b}. Bytes that are not
// UTF-8 are written as \x{..}. With `keep_breaks`, LF, CR and TAB stay as they are; otherwise
// they take their short escapes, as in a quoted string.
void append_escaped(std::string& out, std::string_view text, bool keep_breaks) {
    std::size_t i = 0;
    while (i < text.size()) {
        const std::size_t start = i;
        const utf8::Scalar s = utf8::decode(text, i);
        i += s.length;
        if (!s.valid) {
            out += fmt::format("\\x{{{:02x}}}", static_cast<unsigned char>(text[start]));
            continue;
        }
        const char32_t c = s.value;
        if (!is_control(c)) {
            out.append(text.substr(start, s.length));
        } else if (c == '\n' || c == '\r' || c == '\t') {
            if (keep_breaks)
                out += static_cast<char>(c);
            else
                out += c == '\n' ? "\\n" : c == '\r' ? "\\r" : "\\t";
        } else if (c == 0 && !keep_breaks) {
            out += "\\0";
        } else {
            out += fmt::format("\\u{{{:x}}}", static_cast<std::uint32_t>(c));
        }
    }
}

// A text as a quoted string literal: quotes, backslashes and controls escaped.
std::string quoted(std::string_view text) {
    std::string out = "\"";
    for (std::size_t i = 0; i < text.size();) {
        const std::size_t next = text.find_first_of("\"\\", i);
        append_escaped(out, text.substr(i, next - i), false);
        if (next == std::string_view::npos)
            break;
        out += '\\';
        out += text[next];
        i = next + 1;
    }
    out += '"';
    return out;
}

std::string invalid_type(std::string_view text, std::string_view expected) {
    return fmt::format(kInvalidTypeText, quoted(text), expected);
}

// Decimal u64 after trimming SP, TAB, LF and CR; one leading "+" allowed.
std::optional<std::uint64_t> parse_size(std::string_view text) {
    std::string_view digits = trim_ascii(text, kXmlSpace);
    if (!digits.empty() && digits.front() == '+')
        digits.remove_prefix(1);
    if (digits.empty() ||
        !std::all_of(digits.begin(), digits.end(), [](char c) { return c >= '0' && c <= '9'; }))
        return std::nullopt;
    std::uint64_t value = 0;
    const auto [end, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), value);
    if (ec != std::errc() || end != digits.data() + digits.size())
        return std::nullopt;
    return value;
}

std::string_view local_name(std::string_view qname) {
    const auto colon = qname.find(':');
    return colon == std::string_view::npos ? qname : qname.substr(colon + 1);
}

// Attribute keys drop a namespace prefix, except the reserved "xml" and "xmlns" prefixes.
std::string_view attribute_key(std::string_view qname) {
    if (qname.starts_with("xml:") || qname.starts_with("xmlns:"))
        return qname;
    return local_name(qname);
}

// Skips the prolog the way the reader does and returns the first text that is not white space
// and not markup, or none when the root element (or the end) comes first. Only consulted after
// the XML reader has refused something before the root element.
std::optional<std::string_view> text_before_root(std::string_view doc) {
    std::size_t i = doc.starts_with("\xEF\xBB\xBF") ? 3 : 0;
    auto skip_past = [&](std::string_view end) {
        const auto at = doc.find(end, i);
        i = at == std::string_view::npos ? doc.size() : at + end.size();
    };
    while (i < doc.size()) {
        if (is_xml_space(doc[i])) {
            ++i;
        } else if (doc.substr(i).starts_with("<?")) {
            skip_past("?>");
        } else if (doc.substr(i).starts_with("<!--")) {
            skip_past("-->");
        } else if (doc.substr(i).starts_with("<!")) {
            // A document type declaration: quoted texts and an internal subset may hold ">".
            char quote = 0;
            int brackets = 0;
            for (++i; i < doc.size(); ++i) {
                const char c = doc[i];
                if (quote) {
                    if (c == quote)
                        quote = 0;
                } else if (c == '"' || c == '\'') {
                    quote = c;
                } else if (c == '[') {
                    ++brackets;
                } else if (c == ']') {
                    --brackets;
                } else if (c == '>' && brackets <= 0) {
                    ++i;
                    break;
                }
            }
        } else if (doc[i] == '<') {
            return std::nullopt;
        } else {
            const auto end = doc.find('<', i);
            return trim_ascii(doc.substr(i, end == std::string_view::npos ? end : end - i),
                              kXmlSpace);
        }
    }
    return std::nullopt;
}

// The first N <= 1000 bytes of the document at a character boundary, controls escaped.
// `head` holds the document's first kPreviewBytes + 1 bytes (all of it when it is shorter);
// `length` is the whole document's.
std::string preview_of(std::string_view head, std::uint64_t length, std::string_view& ellipsis) {
    std::string_view cut = head;
    ellipsis = "";
    if (length > kPreviewBytes) {
        std::size_t n = kPreviewBytes;
        while (n > 0 && (static_cast<unsigned char>(head[n]) & 0xC0) == 0x80)
            --n;
        cut = head.substr(0, n);
        ellipsis = "...";
    }
    std::string out;
    out.reserve(cut.size());
    append_escaped(out, cut, true);
    return out;
}

// Reads the document with expat and applies the record rules as the events arrive. Only the
// parts that become a record are copied; everything else is passed over without allocating.
// The document may come in pieces of any size, split anywhere: expat carries a token cut
// between two pieces over to the next, so the events, and with them the records and every
// failure text, are the same as for the whole document at once.
class FilesReader {
  public:
    explicit FilesReader(std::uint64_t expected_bytes) : parser_(XML_ParserCreate("UTF-8")) {
        // Room for as many records as a document of that length holds at most in practice, so
        // that the list is not copied as it grows. Capacity that stays unused is never touched
        // and takes no memory.
        files_.reserve(static_cast<std::size_t>(
            std::min<std::uint64_t>(expected_bytes, kMaxExpectedBytes) / kLeastRecordBytes));
        if (!parser_)
            throw std::bad_alloc();
        XML_SetUserData(parser_.get(), this);
        XML_SetElementHandler(parser_.get(), &on_start, &on_end);
        XML_SetCharacterDataHandler(parser_.get(), &on_text);
        XML_SetEntityDeclHandler(parser_.get(), &on_entity_decl);
        XML_SetSkippedEntityHandler(parser_.get(), &on_skipped_entity);
        XML_SetNotStandaloneHandler(parser_.get(), &on_not_standalone);
        // No external entity handler is installed and parameter entities are never parsed, so
        // the reader never reaches for anything outside the document.
        XML_SetParamEntityParsing(parser_.get(), XML_PARAM_ENTITY_PARSING_NEVER);
    }

    // expat's handlers are given the reader's address: it stays where it was made.
    FilesReader(const FilesReader&) = delete;
    FilesReader& operator=(const FilesReader&) = delete;

    void feed(std::string_view piece) {
        if (held_) {
            keep(piece);
            if (length_ < kHeldBytes)
                return;
            held_ = false;
            // Everything so far, all of it kept while no element has begun.
            parse_in_slices(kept_);
            return;
        }
        while (!piece.empty()) {
            const std::size_t len = parsing_ ? std::min(kSliceBytes, piece.size()) : piece.size();
            const std::string_view part = piece.substr(0, len);
            keep(part);
            if (parsing_)
                parse(part, false);
            piece.remove_prefix(len);
        }
    }

    Result<std::vector<XmlFile>> finish() {
        if (held_) {
            // A document shorter than the held bytes is read in one call, as a whole.
            held_ = false;
            parse(kept_, true);
        } else if (parsing_) {
            parse({}, true);
        }
        if (done_)
            return std::move(files_);
        if (status_ == XML_STATUS_OK)  // cannot happen: the root's end tag sets done_
            return unexpected(failure(std::string(kEofText)));
        return unexpected(failure(error_.empty() ? reader_error() : error_));
    }

  private:
    enum class State { Prolog, Root, File, Field, Skip };
    enum class Run { NotStarted, InRun, Ended };
    enum class FieldKind { Size, Md5, Private };
    struct Binding {
        std::string prefix, uri;
        int depth;
    };
    struct Attributes {
        const XML_Char** begin;
        const XML_Char** end;
        bool empty() const { return begin == end; }
    };
    struct ParserFree {
        void operator()(XML_Parser p) const { XML_ParserFree(p); }
    };

    static FilesReader& self(void* data) { return *static_cast<FilesReader*>(data); }

    // expat takes int lengths, and copies what it is given into a buffer of its own: slices
    // of a bounded size keep that buffer small.
    static constexpr std::size_t kSliceBytes = std::size_t{1} << 20;
    // What expat makes of a document's first bytes can depend on how many of them its first
    // call brings (" \0" at once is an empty document to it, a space and then a NUL a stray
    // NUL), so they are held back and given in one call, as when the document comes whole. A
    // document shorter than this is read in one call at its end, as the whole always was.
    static constexpr std::size_t kHeldBytes = 64;

    void parse_in_slices(std::string_view bytes) {
        for (; parsing_ && !bytes.empty(); bytes.remove_prefix(std::min(kSliceBytes, bytes.size())))
            parse(bytes.substr(0, std::min(kSliceBytes, bytes.size())), false);
    }

    void parse(std::string_view piece, bool last) {
        status_ = XML_Parse(parser_.get(), piece.data(), static_cast<int>(piece.size()),
                            last ? XML_TRUE : XML_FALSE);
        // A stop, a syntax error or the end: expat takes nothing more after either.
        parsing_ = status_ == XML_STATUS_OK && !last;
    }

    // What the failure texts may quote: the first bytes of the document for the preview, and
    // the whole prolog (until the root element begins) for the text that stands before it.
    // A document whose root never begins is kept whole; its length is bounded by the caller.
    void keep(std::string_view piece) {
        length_ += piece.size();
        if (state_ == State::Prolog) {
            kept_.append(piece);
        } else if (kept_.size() > kPreviewBytes + 1) {
            kept_.resize(kPreviewBytes + 1);
            kept_.shrink_to_fit();
        } else {
            kept_.append(piece.substr(0, kPreviewBytes + 1 - kept_.size()));
        }
    }

    // expat may still deliver the events of the token it is in (the end of an empty element)
    // after a handler has stopped it; those are ignored.
    static void XMLCALL on_start(void* data, const XML_Char* name, const XML_Char** atts) {
        FilesReader& r = self(data);
        if (r.stopped_)
            return;
        // Attributes that a DTD defaults are not part of the document as written.
        const int specified = XML_GetSpecifiedAttributeCount(r.parser_.get());
        r.start(name, Attributes{atts, atts + std::max(specified, 0)});
        r.follow_text();
    }
    static void XMLCALL on_end(void* data, const XML_Char* name) {
        FilesReader& r = self(data);
        if (r.stopped_)
            return;
        r.end(name);
        r.follow_text();
    }
    static void XMLCALL on_text(void* data, const XML_Char* s, int len) {
        FilesReader& r = self(data);
        if (r.stopped_)
            return;
        r.text(std::string_view(s, static_cast<std::size_t>(len)));
        r.follow_text();
    }

    // Text matters only inside a field and between the records of the run (where anything but
    // white space ends the run). Elsewhere expat is told not to deliver it at all: most of a
    // listing's text is the content of elements we skip and the white space around them.
    void follow_text() {
        const bool wanted = (state_ == State::Field && !field_nil_) ||
                            (state_ == State::Root && run_ == Run::InRun);
        if (wanted != text_wanted_) {
            text_wanted_ = wanted;
            XML_SetCharacterDataHandler(parser_.get(), wanted ? &on_text : nullptr);
        }
    }
    static void XMLCALL on_entity_decl(void* data, const XML_Char* name, int, const XML_Char*, int,
                                       const XML_Char*, const XML_Char*, const XML_Char*,
                                       const XML_Char*) {
        self(data).fail(fmt::format("entity declarations are not allowed (entity '{}')", name));
    }
    static void XMLCALL on_skipped_entity(void* data, const XML_Char* name, int) {
        self(data).fail(fmt::format("undefined entity '{}'", name));
    }
    // A document that names an external DTD subset: expat cannot tell which entities it would
    // declare, and drops unknown references inside attribute values without a word. Since we
    // refuse entity declarations, every reference beyond the predefined five is unknown.
    static int XMLCALL on_not_standalone(void* data) {
        self(data).check_attribute_entities_ = true;
        return XML_STATUS_OK;
    }

    // The start tag as written sits whole in expat's own buffer while its event is handled,
    // whichever pieces it arrived in.
    void check_raw_entities() {
        int at = 0, size = 0;
        const char* buffer = XML_GetInputContext(parser_.get(), &at, &size);
        const int count = XML_GetCurrentByteCount(parser_.get());
        if (!buffer || at < 0 || count <= 0 || count > size - at)
            return;
        const std::string_view raw(buffer + at, static_cast<std::size_t>(count));
        for (auto amp = raw.find('&'); amp != std::string_view::npos;
             amp = raw.find('&', amp + 1)) {
            const auto semi = raw.find(';', amp);
            const std::string_view name = raw.substr(amp + 1, semi - amp - 1);
            if (!name.starts_with('#') && name != "amp" && name != "lt" && name != "gt" &&
                name != "quot" && name != "apos")
                return fail(fmt::format("undefined entity '{}'", name));
        }
    }

    void stop() {
        stopped_ = true;
        XML_StopParser(parser_.get(), XML_FALSE);
    }

    void fail(std::string_view text) {
        if (!stopped_)
            error_ = fmt::format("{} at {}", text, position());
        stop();
    }

    std::string position() const {
        return fmt::format("line {}, column {}", XML_GetCurrentLineNumber(parser_.get()),
                           XML_GetCurrentColumnNumber(parser_.get()) + 1);
    }

    // Record-rule failures carry no position: their texts stand as they are.
    void fail_rule(std::string text) {
        if (!stopped_)
            error_ = std::move(text);
        stop();
    }

    std::string reader_error() const {
        const XML_Error code = XML_GetErrorCode(parser_.get());
        if (state_ == State::Prolog) {
            if (code == XML_ERROR_NO_ELEMENTS)
                return std::string(kEofText);
            if (const auto text = text_before_root(kept_); text && !text->empty())
                return invalid_type(*text, kFilesRecord);
        } else if (code == XML_ERROR_NO_ELEMENTS) {
            return fmt::format("unexpected end of document inside element <{}>", open_.back());
        }
        return fmt::format("{} at {}", XML_ErrorString(code), position());
    }

    AppError failure(const std::string& reason) const {
        std::string_view ellipsis;
        const std::string preview = preview_of(kept_, length_, ellipsis);
        // Reasons quote pieces of the document; they get the same escaping as the preview.
        std::string safe_reason;
        append_escaped(safe_reason, reason, true);
        return AppError::XmlParsing{fmt::format(kFailureText, safe_reason, preview, ellipsis)};
    }

    // --- namespaces, only as far as the schema-instance `nil` attribute needs them ---------

    void push_bindings(Attributes atts) {
        for (const XML_Char** a = atts.begin; a != atts.end; a += 2) {
            const std::string_view qname = a[0];
            if (qname.starts_with("xmlns:"))
                bindings_.push_back({std::string(qname.substr(6)), a[1], depth_});
        }
    }

    void pop_bindings() {
        while (!bindings_.empty() && bindings_.back().depth == depth_)
            bindings_.pop_back();
    }

    bool is_xsi_prefix(std::string_view prefix) const {
        for (auto it = bindings_.rbegin(); it != bindings_.rend(); ++it) {
            if (it->prefix == prefix)
                return it->uri == kXsiNamespace;
        }
        return false;
    }

    bool has_nil(Attributes atts) const {
        for (const XML_Char** a = atts.begin; a != atts.end; a += 2) {
            const std::string_view qname = a[0];
            const auto colon = qname.find(':');
            if (colon == std::string_view::npos || qname.substr(colon + 1) != "nil")
                continue;
            const std::string_view value = a[1];
            if ((value == "true" || value == "1") && is_xsi_prefix(qname.substr(0, colon)))
                return true;
        }
        return false;
    }

    // --- events ------------------------------------------------------------------------------

    void start(const XML_Char* qname, Attributes atts) {
        ++depth_;
        if (!atts.empty()) {
            if (check_attribute_entities_) {
                check_raw_entities();
                if (stopped_)
                    return;
            }
            push_bindings(atts);
        }
        switch (state_) {
            case State::Prolog:
                state_ = State::Root;
                open_.emplace_back(qname);
                return;
            case State::Root:
                return start_in_root(qname, atts);
            case State::File:
                return start_in_file(qname, atts);
            case State::Field:
                if (!field_nil_)
                    return fail_rule(fmt::format(kMixedContentText, qname));
                return begin_skip(State::Field);
            case State::Skip:
                return;
        }
    }

    void start_in_root(const XML_Char* qname, Attributes atts) {
        if (local_name(qname) != "file") {
            if (run_ == Run::InRun)
                run_ = Run::Ended;
            return begin_skip(State::Root);
        }
        if (run_ == Run::Ended)
            return fail_rule(fmt::format(kDuplicateFieldText, "file"));
        run_ = Run::InRun;
        current_ = XmlFile{};
        has_name_ = seen_size_ = seen_md5_ = seen_private_ = false;
        for (const XML_Char** a = atts.begin; a != atts.end; a += 2) {
            if (attribute_key(a[0]) != "name")
                continue;
            if (has_name_)
                return fail_rule(fmt::format(kDuplicateFieldText, "@name"));
            current_.name = a[1];
            has_name_ = true;
        }
        file_nil_ = !atts.empty() && has_nil(atts);
        state_ = State::File;
    }

    void start_in_file(const XML_Char* qname, Attributes atts) {
        const std::string_view key = local_name(qname);
        bool* seen = nullptr;
        if (key == "size") {
            field_ = FieldKind::Size, seen = &seen_size_;
        } else if (key == "md5") {
            field_ = FieldKind::Md5, seen = &seen_md5_;
        } else if (key == "private") {
            field_ = FieldKind::Private, seen = &seen_private_;
        } else {
            if (key == "summation")
                current_.summation = true;
            return begin_skip(State::File);
        }
        if (*seen)
            return fail_rule(fmt::format(kDuplicateFieldText, key));
        *seen = true;
        field_nil_ = file_nil_ || (!atts.empty() && has_nil(atts));
        field_text_.clear();
        state_ = State::Field;
    }

    void begin_skip(State back) {
        skip_back_ = back;
        skip_depth_ = depth_;
        state_ = State::Skip;
    }

    void end(const XML_Char*) {
        switch (state_) {
            case State::Skip:
                if (depth_ == skip_depth_)
                    state_ = skip_back_;
                break;
            case State::Field:
                end_field();
                break;
            case State::File:
                if (!has_name_)
                    return fail_rule(fmt::format(kMissingFieldText, "@name"));
                files_.push_back(std::move(current_));
                state_ = State::Root;
                break;
            case State::Root:
                // The root's end tag: whatever follows it is not part of the file list.
                done_ = true;
                stop();
                return;
            case State::Prolog:
                break;
        }
        pop_bindings();
        --depth_;
    }

    void end_field() {
        state_ = State::File;
        if (field_nil_)
            return;
        switch (field_) {
            case FieldKind::Size:
                if (const auto size = parse_size(field_text_))
                    current_.size = *size;
                else
                    fail_rule(invalid_type(field_text_, kSizeType));
                return;
            case FieldKind::Md5:
                current_.md5 = field_text_;
                return;
            case FieldKind::Private:
                current_.private_ = field_text_;
                return;
        }
    }

    void text(std::string_view s) {
        if (state_ == State::Field) {
            if (!field_nil_)
                field_text_.append(s);
        } else if (state_ == State::Root && run_ == Run::InRun) {
            if (!std::all_of(s.begin(), s.end(), is_xml_space))
                run_ = Run::Ended;
        }
    }

    std::unique_ptr<XML_ParserStruct, ParserFree> parser_;
    std::vector<XmlFile> files_;
    std::vector<Binding> bindings_;
    std::vector<std::string> open_;  // the root's name, for the unclosed-document text
    State state_ = State::Prolog;
    State skip_back_ = State::Root;
    Run run_ = Run::NotStarted;
    FieldKind field_ = FieldKind::Size;
    int depth_ = 0;
    int skip_depth_ = 0;
    XmlFile current_;
    std::string field_text_;
    bool has_name_ = false, seen_size_ = false, seen_md5_ = false, seen_private_ = false;
    bool file_nil_ = false, field_nil_ = false;
    bool done_ = false;
    bool stopped_ = false;
    bool check_attribute_entities_ = false;
    bool parsing_ = true;
    bool held_ = true;         // the first bytes are kept and not parsed yet (kHeldBytes)
    bool text_wanted_ = true;  // the character data handler is installed
    XML_Status status_ = XML_STATUS_OK;
    std::string kept_;
    std::uint64_t length_ = 0;
    std::string error_;
};

}  // namespace

struct FilesXmlReader::Impl {
    explicit Impl(std::uint64_t expected_bytes) : reader(expected_bytes) {}
    FilesReader reader;
};

FilesXmlReader::FilesXmlReader(std::uint64_t expected_bytes)
    : impl_(std::make_unique<Impl>(expected_bytes)) {}
FilesXmlReader::~FilesXmlReader() = default;
FilesXmlReader::FilesXmlReader(FilesXmlReader&&) noexcept = default;
FilesXmlReader& FilesXmlReader::operator=(FilesXmlReader&&) noexcept = default;

void FilesXmlReader::feed(std::string_view piece) {
    impl_->reader.feed(piece);
}

Result<std::vector<XmlFile>> FilesXmlReader::finish() && {
    return impl_->reader.finish();
}

Result<std::vector<XmlFile>> parse_files_xml(std::string_view document) {
    FilesXmlReader reader(document.size());
    reader.feed(document);
    return std::move(reader).finish();
}

bool is_private(const XmlFile& file) {
    if (!file.private_)
        return false;
    const std::string_view text = trim_white_space(*file.private_);
    return text == "1" || ascii_iequals(text, "true");
}

}  // namespace larkfetch
