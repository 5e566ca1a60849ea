/*
 * Pins down what users and scripts see of a failure: message text, exit code and whether a final
 * error line is printed. Further tests cover the debug form and the conversions from HTTP, I/O and
 * URL errors into AppError. The interruption test ties these together: an error is first judged by
 * itself, then settled against the state of the run, and the settled error decides the exit code.
 */
#include "errors.hpp"

#include <cerrno>

#include <gtest/gtest.h>

namespace larkfetch {
namespace {

using E = AppError;

// One error with all it should produce. The printed flag is separate from the exit code: batch and
// verification failures exit with 1 yet print no final line.
struct MessageCase {
    AppError error;
    std::string text;
    int exit_code;
    bool printed;
};

// Exit code 130 is the shell convention for a process ended by Ctrl-C, 128 + SIGINT (2); the other
// variants listed exit with 1. Sizes use binary units: 1610612736 / 1024^3 is shown as 1.50GB and
// 536870912 / 1024^2 as 512.00MB, while 1000 is below 1024 and stays in bytes.
TEST(AppErrorTest, MessagesExitCodesAndFinalLine) {
    const std::string url_format =
        "Invalid archive.org URL: ftp://x. Expected format: "
        "https://archive.org/details/<identifier>[/] or "
        "https://archive.org/download/<identifier>/<path>";
    const MessageCase cases[] = {
        {E::Network{"Connection failed: refused"}, "Network error: Connection failed: refused", 1,
         true},
        {E::FileSystem{"Download interrupted by user"},
         "File operation failed: Download interrupted by user", 1, true},
        {E::UrlFormat{"ftp://x"}, url_format, 1, true},
        {E::FileNotFound{"a/b.pdf", "item"}, "File 'a/b.pdf' not found in archive item 'item'", 1,
         true},
        {E::XmlParsing{"line one\nline two"}, "Failed to parse XML: line one\nline two", 1, true},
        {E::Integrity{"x"}, "Integrity check failed: x", 1, true},
        {E::IntegrityCheck{"a.bin", "00ff", "ff00"},
         "Integrity check failed: MD5 mismatch for a.bin (got 00ff, expected ff00)", 1, true},
        {E::BatchFailed{2, 10}, "2 of 10 file(s) failed to download", 1, false},
        {E::BatchFailed{1, 1}, "1 of 1 file(s) failed to download", 1, false},
        {E::VerificationFailed{2, 5}, "2 of 5 file(s) failed verification", 1, false},
        {E::InvalidFilter{"[a", "unclosed character class"},
         "Invalid filter pattern '[a': unclosed character class", 1, true},
        {E::NoMatchingFiles{"*.pdf, !*.txt"}, "No files matched filter(s): *.pdf, !*.txt", 1, true},
        {E::InsufficientDiskSpace{1610612736, 536870912, "dl"},
         "Insufficient disk space in 'dl': need 1.50GB, only 512.00MB available", 1, true},
        {E::InsufficientDiskSpace{1000, 12, "d"},
         "Insufficient disk space in 'd': need 1000B, only 12B available", 1, true},
        {E::InvalidRateLimit{"0", "rate must be greater than zero"},
         "Invalid rate limit '0': rate must be greater than zero", 1, true},
        {E::InvalidProxy{"HTTPS_PROXY", "http://<redacted>@h", "bad"},
         "Invalid proxy configuration in HTTPS_PROXY ('http://<redacted>@h'): bad", 1, true},
        {E::PathCollision{"a/x", "A/x", "a/x", "r"},
         "Path collision for 'a/x': 'A/x' conflicts with 'a/x' (r)", 1, true},
        {E::PrivateFilesOnly{3},
         "All 3 selected file(s) are marked private in archive.org metadata and require "
         "authentication with -b/--cookies",
         1, true},
        {E::Interrupted{}, "Download interrupted by user", 130, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.error.debug());
        EXPECT_EQ(app_error_message(c.error), c.text);
        // Formatting through fmt has to match app_error_message, so log lines and direct messages
        // cannot drift apart.
        EXPECT_EQ(fmt::format("{}", c.error), c.text);
        EXPECT_EQ(exit_code_for(c.error), c.exit_code);
        EXPECT_EQ(prints_final_error_line(c.error), c.printed);
    }
}

// The debug form has three shapes: a bare name for a variant without fields, braces with field
// names for several fields, and parentheses with a quoted string for a single text.
TEST(AppErrorTest, DebugFormNamesVariantAndFields) {
    EXPECT_EQ(AppError(E::Interrupted{}).debug(), "Interrupted");
    EXPECT_EQ(AppError(E::BatchFailed{1, 4}).debug(), "BatchFailed { failed: 1, total: 4 }");
    EXPECT_EQ(AppError(E::Network{"x"}).debug(), "Network(\"x\")");
}

TEST(ConversionTest, HttpClientErrors) {
    using K = HttpClientError::Kind;
    // Connect and timeout failures share the "Connection failed" prefix. A status adds its number
    // and reason phrase, and a body failure without one keeps just the client's text. An
    // unassigned code such as 599 still gives a readable message.
    struct Case {
        K kind;
        std::optional<std::uint16_t> status;
        const char* client_text;
        const char* text;
    };
    const Case cases[] = {
        {K::Connect, std::nullopt, "connection refused",
         "Network error: Connection failed: connection refused"},
        {K::Timeout, std::nullopt, "timed out", "Network error: Connection failed: timed out"},
        {K::Other, 404, "status", "Network error: HTTP error 404 Not Found: status"},
        {K::Other, 599, "status", "Network error: HTTP error 599 <unknown status code>: status"},
        {K::Body, std::nullopt, "body broke", "Network error: body broke"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(app_error_message(from_http_error({c.kind, c.status, c.client_text})), c.text);
}

TEST(ConversionTest, IoAndUrlErrors) {
    // An error made from errno carries the system's text and number, whereas one made with a kind
    // and a message, as below, shows the message alone.
    EXPECT_EQ(app_error_message(from_io_error(IoError::from_errno(ENOENT))),
              "File operation failed: No such file or directory (os error 2)");
    EXPECT_EQ(app_error_message(from_io_error(
                  IoError::made(IoError::Kind::Interrupted, "Download interrupted by user"))),
              "File operation failed: Download interrupted by user");
    EXPECT_TRUE(from_url_error({"empty host"}).is<E::UrlFormat>());
}

// An interruption is known by its kind. A real file-system failure that quotes the same words
// (a file named by the server, say) is an ordinary failure: exit 1, never 130.
TEST(InterruptionTest, KnownByKindNotByText) {
    struct Case {
        const char* what;
        AppError error;
        // False means the run has already been interrupted; settle_interruption then turns even an
        // unrelated network error into exit code 130.
        bool running;
        // The verdict on the error alone, without regard to the run. In the last case it is false
        // although the settled exit code is 130.
        bool interruption;
        int exit_code;  // of the error the request settles on
    };
    // The kind is NotFound and the quoted words are only part of a file name, so a search in the
    // text would wrongly report an interruption.
    const AppError file_name = from_io_error(
        IoError::made(IoError::Kind::NotFound, "cannot open 'Download interrupted by user.txt'"));
    // EINTR from the system also counts as an ordinary failure here; only the Interrupted kind or
    // the variant itself marks an interruption.
    const Case cases[] = {
        {"interrupted step", interrupted_error(), true, true, 130},
        {"runtime wait", from_interrupted(Interrupted{}), true, true, 130},
        {"other interruption text",
         from_io_error(IoError::made(IoError::Kind::Interrupted, "Hash calculation interrupted")),
         true, true, 130},
        {"the variant itself", E::Interrupted{}, true, true, 130},
        {"file name quoting the words", file_name, true, false, 1},
        {"plain text quoting the words", E::FileSystem{"Download interrupted by user"}, true, false,
         1},
        {"os error", from_io_error(IoError::from_errno(EINTR)), true, false, 1},
        {"any error once the run was interrupted", E::Network{"reset"}, false, false, 130},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(is_interruption(c.error), c.interruption) << c.what;
        const AppError settled = settle_interruption(c.error, c.running);
        EXPECT_EQ(exit_code_for(settled), c.exit_code) << c.what;
        // Settling an ordinary failure must leave its message intact, or the user would lose the
        // actual cause.
        if (c.exit_code == 1) {
            EXPECT_EQ(app_error_message(settled), app_error_message(c.error)) << c.what;
        }
    }
    EXPECT_EQ(app_error_message(interrupted_error()),
              "File operation failed: Download interrupted by user");
    // The error keeps the FileSystem variant and its prefix, so its text equals that of the plain
    // FileSystem case above, which is not an interruption. Comparing messages therefore cannot
    // tell the two apart.
    EXPECT_TRUE(interrupted_error().is<E::FileSystem>());
}

// The phrases for 413 and 422 are those of RFC 9110; tables with the older wording, such as
// "Payload Too Large", would fail here. An unassigned code like 299 keeps its number and gets a
// placeholder phrase.
TEST(ConversionTest, StatusTexts) {
    EXPECT_EQ(status_text(429), "429 Too Many Requests");
    EXPECT_EQ(status_text(413), "413 Content Too Large");
    EXPECT_EQ(status_text(422), "422 Unprocessable Content");
    EXPECT_EQ(status_text(299), "299 <unknown status code>");
}

}  // namespace
}  // namespace larkfetch
