#include "archive_metadata.hpp"

#include <fstream>
#include <sstream>

#include <gtest/gtest.h>

namespace larkfetch {
namespace {

std::string read_fixture(const std::string& name) {
    std::ifstream in(std::string(LARKFETCH_TEST_DATA) + "/metadata/" + name, std::ios::binary);
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
}

std::string failure_text(std::string_view reason, std::string_view preview,
                         std::string_view ellipsis = "") {
    return fmt::format("Failed to parse _files.xml metadata: {}. Content preview: {}{}", reason,
                       preview, ellipsis);
}

// The reason part of a failed parse (the text between the fixed prefix and the preview).
std::string reason_of(std::string_view doc) {
    auto result = parse_files_xml(doc);
    if (result)
        return "<parsed>";
    const auto* e = result.error().get_if<AppError::XmlParsing>();
    if (!e)
        return "<not XmlParsing>";
    const std::string_view text = e->text;
    const std::string_view prefix = "Failed to parse _files.xml metadata: ";
    const auto end = text.rfind(". Content preview: ");
    if (!text.starts_with(prefix) || end == std::string_view::npos)
        return "<bad shape: " + e->text + ">";
    return std::string(text.substr(prefix.size(), end - prefix.size()));
}

XmlFile record(std::string name, std::optional<std::uint64_t> size = {},
               std::optional<std::string> md5 = {}, std::optional<std::string> priv = {}) {
    return XmlFile{std::move(name), size, std::move(md5), std::move(priv), false};
}

TEST(ParseFilesXml, RealShapedListing) {
    auto files = parse_files_xml(read_fixture("real_shaped_files.xml"));
    ASSERT_TRUE(files) << files.error().debug();
    XmlFile self =
        record("field-recordings-1952_files.xml", {}, "8f14e45fceea167a5a36dedd4bea2543");
    self.summation = true;
    const std::vector<XmlFile> expected = {
        self,
        record("Side A [1952] - Field & Stream.flac", 104857600,
               "0cc175b9c0f1b6a831c399e269772661"),
        record("Side A [1952] - Field & Stream.mp3", 2097152, "92eb5ffee6ae2fec3ad71c777531578f"),
        record("notes/100% é café.txt", 42, "4a8a08f09d37b73795649038408b5f33", "TRUE "),
        record("notes/deep/nested/folder/readme.txt", 7, "d41d8cd98f00b204e9800998ecf8427e"),
        record("scans/page 0001.jp2"),  // both fields nil
    };
    EXPECT_EQ(*files, expected);
}

TEST(ParseFilesXml, DocumentShapes) {
    struct Case {
        std::string doc;
        std::vector<XmlFile> files;
    };
    const Case cases[] = {
        // Any root is accepted; without `file` children the list is empty.
        {"<html><body><p>Not here</p></body></html>", {}},
        {"<files/>", {}},
        {"<?xml version=\"1.0\"?><!DOCTYPE files [<!ELEMENT files ANY>]><files/>", {}},
        // Only the name, size, md5 and private keys are kept; attributes of those names and a
        // child named `name` are not fields.
        {"<files><file name=\"a\" size=\"9\" md5=\"m\"><name>b</name><mtime>1</mtime></file>"
         "</files>",
         {record("a")}},
        // Namespace prefixes are not part of a key.
        {"<f:files xmlns:f=\"u\"><f:file f:name=\"a\"><f:size>3</f:size></f:file></f:files>",
         {record("a", 3)}},
        // Comments and white space do not end the run of `file` elements.
        {"<files><file name=\"a\"/> <!--c--> <file name=\"b\"/></files>",
         {record("a"), record("b")}},
        // Elements before the first `file` are not part of the run.
        {"<files><meta/>text<file name=\"a\"/></files>", {record("a")}},
        // Text inside `file` is ignored; field texts are kept untrimmed.
        {"<files><file name=\" a \">x<md5> ab </md5><private></private></file></files>",
         {record(" a ", {}, " ab ", "")}},
        {"<files><file name=\"a\"><md5/></file></files>", {record("a", {}, "")}},
        // Entities and CDATA are part of a text; leading zeros and a plus sign are fine.
        {"<files><file name=\"&lt;&#x41;&gt;\"><size>\n+007\t</size><md5>a<![CDATA[&b]]>"
         "</md5></file></files>",
         {record("<A>", 7, "a&b")}},
        {"<files><file name=\"a\"><size>18446744073709551615</size></file></files>",
         {record("a", 18446744073709551615u)}},
        // `nil` counts only in the schema-instance namespace, on the field or on the file.
        {"<files xmlns:i=\"http://www.w3.org/2001/XMLSchema-instance\">"
         "<file name=\"a\" i:nil=\"true\"><size>x</size><md5>m</md5></file>"
         "<file name=\"b\"><size i:nil=\"false\">1</size><md5 nil=\"true\">m</md5></file>"
         "</files>",
         {record("a"), record("b", 1, "m")}},
        {"<files xmlns:i=\"other\"><file name=\"a\"><md5 i:nil=\"true\">m</md5></file></files>",
         {record("a", {}, "m")}},
        // Nothing after the root's end tag is read.
        {"<files><file name=\"a\"/></files><broken attr=", {record("a")}},
    };
    for (const auto& c : cases) {
        auto files = parse_files_xml(c.doc);
        ASSERT_TRUE(files) << c.doc << "\n" << files.error().debug();
        EXPECT_EQ(*files, c.files) << c.doc;
    }
}

TEST(ParseFilesXml, RecordRuleFailures) {
    struct Case {
        std::string doc;
        std::string reason;
    };
    const Case cases[] = {
        {"", "unexpected `Event::Eof`"},
        {"<?xml version=\"1.0\"?>\n<!-- nothing -->\n  ", "unexpected `Event::Eof`"},
        {"<?xml version=\"1.0\"?>\n oops <files/>",
         "invalid type: string \"oops\", expected struct XmlFiles"},
        {"<files><file><size>1</size></file></files>", "missing field `@name`"},
        {"<files><file name=\"a\"><size>1</size><size>2</size></file></files>",
         "duplicate field `size`"},
        {"<files><file name=\"a\"><md5>x</md5><md5>y</md5></file></files>",
         "duplicate field `md5`"},
        {"<files><file name=\"a\"><private/><private/></file></files>",
         "duplicate field `private`"},
        {"<files><file name=\"a\"/><x/><file name=\"b\"/></files>", "duplicate field `file`"},
        {"<files><file name=\"a\"/>text<file name=\"b\"/></files>", "duplicate field `file`"},
        {"<files><file a:name=\"a\" b:name=\"b\"/></files>", "duplicate field `@name`"},
        {"<files><file name=\"a\"><size>4.2</size></file></files>",
         "invalid type: string \"4.2\", expected u64"},
        {"<files><file name=\"a\"><size>-1</size></file></files>",
         "invalid type: string \"-1\", expected u64"},
        {"<files><file name=\"a\"><size>+</size></file></files>",
         "invalid type: string \"+\", expected u64"},
        {"<files><file name=\"a\"><size></size></file></files>",
         "invalid type: string \"\", expected u64"},
        {"<files><file name=\"a\"><size> 18446744073709551616\n</size></file></files>",
         "invalid type: string \" 18446744073709551616\\n\", expected u64"},
        {"<files><file name=\"a\"><size>\"1\\</size></file></files>",
         "invalid type: string \"\\\"1\\\\\", expected u64"},
        {"<files><file name=\"a\"><size>1<b/></size></file></files>",
         "cannot deserialize primitive type from mixed content, found unexpected tag <b>"},
        {"<files><file name=\"a\"><md5><x:y/></md5></file></files>",
         "cannot deserialize primitive type from mixed content, found unexpected tag <x:y>"},
        {"<files><file name=\"a\"></files>", "mismatched tag at line 1, column 25"},
        {"<files><file name=\"a\" name=\"b\"/></files>",
         "duplicate attribute at line 1, column 23"},
        {"<files><file name=\"&foo;\"/></files>", "undefined entity at line 1, column 8"},
        {"<files>", "unexpected end of document inside element <files>"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(reason_of(c.doc), c.reason) << c.doc;
}

TEST(ParseFilesXml, RefusesEntityDeclarations) {
    // An entity declaration is how "billion laughs" and external-entity documents start; the
    // listing never needs one.
    const std::string laughs =
        "<!DOCTYPE files [<!ENTITY a \"aaaaaaaaaa\"><!ENTITY b \"&a;&a;&a;&a;&a;\">]>"
        "<files><file name=\"&b;\"/></files>";
    EXPECT_EQ(reason_of(laughs),
              "entity declarations are not allowed (entity 'a') at line 1, column 29");
    const std::string external =
        "<!DOCTYPE files [<!ENTITY x SYSTEM \"file:///etc/passwd\">]><files><file "
        "name=\"&x;\"/></files>";
    EXPECT_EQ(reason_of(external),
              "entity declarations are not allowed (entity 'x') at line 1, column 56");
    // A reference that depends on an external subset is never resolved, in content or in an
    // attribute value (where the XML reader alone would drop it silently).
    const std::string dtd = "<!DOCTYPE files SYSTEM \"http://127.0.0.1:9/x.dtd\">";
    EXPECT_EQ(reason_of(dtd + "<files><file name=\"a\"><md5>&x;</md5></file></files>"),
              "undefined entity 'x' at line 1, column 78");
    EXPECT_EQ(reason_of(dtd + "<files><file name=\"a&x;b\"/></files>"),
              "undefined entity 'x' at line 1, column 58");
    auto predefined = parse_files_xml(dtd + "<files><file name=\"&amp;&#65;\"/></files>");
    ASSERT_TRUE(predefined);
    EXPECT_EQ(predefined->at(0).name, "&A");
    // Attribute defaults from a DTD are not part of the document as written.
    EXPECT_EQ(reason_of("<!DOCTYPE files [<!ATTLIST file name CDATA 'x'>]><files><file/></files>"),
              "missing field `@name`");
}

TEST(ParseFilesXml, ErrorCarriesWholeShortDocument) {
    const std::string doc = "<files><file/></files>";
    auto result = parse_files_xml(doc);
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error().get_if<AppError::XmlParsing>()->text,
              failure_text("missing field `@name`", doc));
    EXPECT_EQ(app_error_message(result.error()),
              "Failed to parse XML: " + failure_text("missing field `@name`", doc));
}

TEST(ParseFilesXml, PreviewIsCutAtACharacterBoundary) {
    // 1000 bytes: the whole document, no ellipsis.
    std::string thousand = "<files>" + std::string(1000 - 7, 'x');
    ASSERT_EQ(thousand.size(), 1000u);
    auto r1 = parse_files_xml(thousand);
    ASSERT_FALSE(r1);
    EXPECT_TRUE(
        r1.error().get_if<AppError::XmlParsing>()->text.ends_with("Content preview: " + thousand));

    // 1001 bytes whose bytes 999 and 1000 form one character: 999 bytes, then "...".
    std::string doc = "<files>" + std::string(999 - 7, 'x') + "\xC3\xA9";
    ASSERT_EQ(doc.size(), 1001u);
    auto r2 = parse_files_xml(doc);
    ASSERT_FALSE(r2);
    EXPECT_TRUE(r2.error().get_if<AppError::XmlParsing>()->text.ends_with(
        "Content preview: " + doc.substr(0, 999) + "..."));
}

TEST(ParseFilesXml, PreviewEscapesControlsButKeepsLineBreaks) {
    // Server text reaches the terminal through the error line: an escape sequence in it must
    // arrive as visible text, never as a command to the terminal.
    const std::string doc = "<files>\n\t\x1b[2J\r\x7f\xC2\x9b</fil>";
    auto result = parse_files_xml(doc);
    ASSERT_FALSE(result);
    const std::string& text = result.error().get_if<AppError::XmlParsing>()->text;
    EXPECT_TRUE(text.ends_with("Content preview: <files>\n\t\\u{1b}[2J\r\\u{7f}\\u{9b}</fil>"))
        << text;
}

// What a parse gives, as one comparable text: the records, or the whole failure text.
std::string outcome(const Result<std::vector<XmlFile>>& result) {
    if (!result)
        return "error: " + app_error_message(result.error());
    std::string out = "records:";
    for (const XmlFile& f : *result)
        out += fmt::format(" [{}|{}|{}|{}|{}]", f.name, f.size ? std::to_string(*f.size) : "-",
                           f.md5.value_or("-"), f.private_.value_or("-"), f.summation);
    return out;
}

std::string fed_in_pieces(std::string_view doc, const std::vector<std::size_t>& cuts) {
    FilesXmlReader reader;
    std::size_t at = 0;
    for (const std::size_t cut : cuts) {
        reader.feed(doc.substr(at, cut - at));
        at = cut;
    }
    reader.feed(doc.substr(at));
    return outcome(std::move(reader).finish());
}

// A document fed in pieces gives the records and the failure texts of the whole, wherever it
// is cut: inside a tag, a name, an entity or a character reference, a multi-byte character,
// a comment or the prolog, and after the point where the reader has already failed (the
// preview still shows the document's head and knows its length).
TEST(FilesXmlReader, EveryCutGivesWhatTheWholeDocumentGives) {
    const std::string long_tail = "<!--" + std::string(1200, 'x') + "-->";
    const std::string dtd = "<!DOCTYPE files SYSTEM \"http://127.0.0.1:9/x.dtd\">";
    const std::string docs[] = {
        "<files><file name=\"Caf\xC3\xA9 \xE6\x97\xA5\xF0\x9F\x98\x80 &amp; &#x41;&lt;\">"
        "<size>\n+007\t</size><md5>a<![CDATA[&b]]>c</md5><private> TRUE </private>"
        "<summation>md5</summation></file><!-- between --> <file name=\"b\"/></files>",
        "<?xml version=\"1.0\"?>\n<!-- c -->\n oops <files/>",
        "<?xml version=\"1.0\"?>\n<!-- nothing -->\n  ",
        "",
        "<files><file name=\"a\"><size>1<b/></size></file></files>",
        "<files><file name=\"a\"></files>",
        "<files><file name=\"&foo;\"/></files>",
        "<files><file name=\"a\"/>text<file name=\"b\"/></files>",
        "<files>",
        "<files><file name=\"a\"/></files><broken attr=",
        "<!DOCTYPE files [<!ENTITY a \"aaaaaaaaaa\">]><files><file name=\"&a;\"/></files>",
        dtd + "<files><file name=\"a&x;b\"/></files>",
        dtd + "<files><file name=\"&amp;&#65;\"><md5>&x;</md5></file></files>",
        "<f:files xmlns:f=\"u\" xmlns:i=\"http://www.w3.org/2001/XMLSchema-instance\">"
        "<f:file f:name=\"a\" i:nil=\"true\"><f:size>x</f:size></f:file></f:files>",
        // An early failure, then more than a preview's worth of document.
        "<files><file/>" + long_tail + "</files>",
        "<files>" + long_tail + "\xC3\xA9<file name=\"a\"><size>x</size></file></files>",
        // Text before the root that the prolog's skipping has to find past a long comment.
        "<?xml version=\"1.0\"?>" + long_tail + "\n stray text <files/>",
        // expat reads a document's first bytes by how many of them come at once.
        std::string(" \0", 2),
    };
    for (const std::string& doc : docs) {
        const std::string whole = outcome(parse_files_xml(doc));
        for (std::size_t cut = 0; cut <= doc.size(); ++cut)
            EXPECT_EQ(fed_in_pieces(doc, {cut}), whole) << doc << "\ncut at " << cut;
        std::vector<std::size_t> every_byte;
        for (std::size_t cut = 1; cut < doc.size(); ++cut)
            every_byte.push_back(cut);
        EXPECT_EQ(fed_in_pieces(doc, every_byte), whole) << doc << "\nbyte by byte";
    }
}

TEST(FilesXmlReader, ARealShapedListingInPiecesOfEverySize) {
    const std::string doc = read_fixture("real_shaped_files.xml");
    const std::string whole = outcome(parse_files_xml(doc));
    ASSERT_TRUE(whole.starts_with("records:")) << whole;
    for (std::size_t size = 1; size <= 64; ++size) {
        std::vector<std::size_t> cuts;
        for (std::size_t cut = size; cut < doc.size(); cut += size)
            cuts.push_back(cut);
        EXPECT_EQ(fed_in_pieces(doc, cuts), whole) << "pieces of " << size << " bytes";
    }
}

TEST(IsPrivate, AcceptsTrueInAnyCaseAndOne) {
    const std::pair<std::optional<std::string>, bool> cases[] = {
        {std::nullopt, false}, {" TRUE ", true},     {"true", true},
        {"True", true},        {"1", true},          {"\u3000true\u00a0", true},
        {"true1", false},      {"yes", false},       {"false", false},
        {"0", false},          {"t", false},         {"", false},
        {" 1\n", true},        {"tru\u0435", false},
    };
    for (const auto& [text, expected] : cases) {
        XmlFile f{"a", {}, {}, text, false};
        EXPECT_EQ(is_private(f), expected) << (text ? *text : "<absent>");
    }
}

}  // namespace
}  // namespace larkfetch
