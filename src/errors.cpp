/*
 * Gives errors their texts, names and exit codes, and turns the errors of lower layers into
 * AppError values. The two texts come from visits over the variant: app_error_message for the user
 * and debug for a form that shows kind and fields. An interruption has two shapes: work that is
 * cut short returns a FileSystem error with interruption_ set, and settle_interruption replaces it
 * with the Interrupted kind. The exit code and the final line look at the kind alone, so they need
 * the settled error.
 */
#include "errors.hpp"

#include "utils/config.hpp"
#include "utils/format.hpp"

namespace larkfetch {

namespace {

// Joins several lambdas into one callable, so that std::visit picks the branch by the type of the
// alternative held.
template <class... Ts>
struct Overloaded : Ts... {
    using Ts::operator()...;
};
// Deduces the bases from the lambdas in the braces, whose types cannot be written out.
template <class... Ts>
Overloaded(Ts...) -> Overloaded<Ts...>;

}  // namespace

std::string app_error_message(const AppError& e) {
    using E = AppError;
    // There is no catch-all branch, so an alternative added to the variant does not compile until
    // it has a text here.
    return std::visit(
        Overloaded{
            [](const E::Network& v) { return fmt::format("Network error: {}", v.text); },
            [](const E::FileSystem& v) { return fmt::format("File operation failed: {}", v.text); },
            [](const E::UrlFormat& v) {
                // The host fills {0} in all its places and the parser's reason fills {1}, so the
                // argument order matters.
                return fmt::format(
                    "Invalid {0} URL: {1}. Expected format: https://{0}/details/<identifier>[/] or "
                    "https://{0}/download/<identifier>/<path>",
                    kServiceHost, v.text);
            },
            [](const E::FileNotFound& v) {
                return fmt::format("File '{}' not found in archive item '{}'", v.file, v.item);
            },
            [](const E::XmlParsing& v) { return fmt::format("Failed to parse XML: {}", v.text); },
            [](const E::Integrity& v) { return fmt::format("Integrity check failed: {}", v.text); },
            [](const E::IntegrityCheck& v) {
                return fmt::format(
                    "Integrity check failed: MD5 mismatch for {} (got {}, expected {})",
                    v.file_path, v.got, v.expected);
            },
            [](const E::BatchFailed& v) {
                return fmt::format("{} of {} file(s) failed to download", v.failed, v.total);
            },
            [](const E::VerificationFailed& v) {
                return fmt::format("{} of {} file(s) failed verification", v.failed, v.total);
            },
            [](const E::InvalidFilter& v) {
                return fmt::format("Invalid filter pattern '{}': {}", v.pattern, v.reason);
            },
            [](const E::NoMatchingFiles& v) {
                return fmt::format("No files matched filter(s): {}", v.patterns);
            },
            [](const E::InsufficientDiskSpace& v) {
                return fmt::format("Insufficient disk space in '{}': need {}, only {} available",
                                   display_text(v.path), format_size(v.required),
                                   format_size(v.available));
            },
            [](const E::InvalidRateLimit& v) {
                return fmt::format("Invalid rate limit '{}': {}", v.input, v.reason);
            },
            [](const E::InvalidProxy& v) {
                return fmt::format("Invalid proxy configuration in {} ('{}'): {}", v.var, v.value,
                                   v.reason);
            },
            [](const E::PathCollision& v) {
                return fmt::format("Path collision for '{}': '{}' conflicts with '{}' ({})",
                                   v.local_path, v.first_entry, v.second_entry, v.reason);
            },
            [](const E::PrivateFilesOnly& v) {
                return fmt::format(
                    "All {} selected file(s) are marked private in {} metadata and require "
                    "authentication with -b/--cookies",
                    v.count, kServiceHost);
            },
            [](const E::Interrupted&) { return std::string("Download interrupted by user"); },
        },
        e.value());
}

// The table is read by the variant's index and must list the names in the order of its
// alternatives. The assertion catches a missing or extra name, but two swapped ones would still
// compile and mislabel errors.
std::string_view AppError::name() const {
    static constexpr std::string_view names[] = {
        "Network",          "FileSystem",      "UrlFormat",
        "FileNotFound",     "XmlParsing",      "Integrity",
        "IntegrityCheck",   "BatchFailed",     "VerificationFailed",
        "InvalidFilter",    "NoMatchingFiles", "InsufficientDiskSpace",
        "InvalidRateLimit", "InvalidProxy",    "PathCollision",
        "PrivateFilesOnly", "Interrupted"};
    static_assert(std::size(names) == std::variant_size_v<Value>);
    return names[value_.index()];
}

std::string AppError::debug() const {
    using E = AppError;
    // Kinds without a branch of their own fall to the last, generic one, which needs a text field.
    // A Network error with the text "timed out" gives Network("timed out"); a BatchFailed with 2
    // of 5 gives BatchFailed { failed: 2, total: 5 }.
    auto body = std::visit(
        Overloaded{
            [](const E::FileNotFound& v) {
                // Doubled braces print as single ones, and {:?} puts the strings in quotes and
                // escapes them.
                return fmt::format(" {{ file: {:?}, item: {:?} }}", v.file, v.item);
            },
            [](const E::IntegrityCheck& v) {
                return fmt::format(" {{ file_path: {:?}, got: {:?}, expected: {:?} }}", v.file_path,
                                   v.got, v.expected);
            },
            [](const E::BatchFailed& v) {
                return fmt::format(" {{ failed: {}, total: {} }}", v.failed, v.total);
            },
            [](const E::VerificationFailed& v) {
                return fmt::format(" {{ failed: {}, total: {} }}", v.failed, v.total);
            },
            [](const E::InvalidFilter& v) {
                return fmt::format(" {{ pattern: {:?}, reason: {:?} }}", v.pattern, v.reason);
            },
            [](const E::NoMatchingFiles& v) {
                return fmt::format(" {{ patterns: {:?} }}", v.patterns);
            },
            [](const E::InsufficientDiskSpace& v) {
                return fmt::format(" {{ required: {}, available: {}, path: {:?} }}", v.required,
                                   v.available, v.path.string());
            },
            [](const E::InvalidRateLimit& v) {
                return fmt::format(" {{ input: {:?}, reason: {:?} }}", v.input, v.reason);
            },
            [](const E::InvalidProxy& v) {
                return fmt::format(" {{ var: {:?}, value: {:?}, reason: {:?} }}", v.var, v.value,
                                   v.reason);
            },
            [](const E::PathCollision& v) {
                return fmt::format(
                    " {{ local_path: {:?}, first_entry: {:?}, second_entry: {:?}, reason: {:?} }}",
                    v.local_path, v.first_entry, v.second_entry, v.reason);
            },
            [](const E::PrivateFilesOnly& v) { return fmt::format(" {{ count: {} }}", v.count); },
            [](const E::Interrupted&) { return std::string(); },
            [](const auto& v) { return fmt::format("({:?})", v.text); },
        },
        value_);
    // Each body brings its own leading space or parenthesis, and Interrupted has an empty one, so
    // its bare name is printed.
    return fmt::format("{}{}", name(), body);
}

// 130 is the shell convention of 128 plus signal number 2, SIGINT. An error that is only flagged
// as an interruption still gives 1 here.
int exit_code_for(const AppError& e) {
    return e.is<AppError::Interrupted>() ? 130 : 1;
}

// False for the two tallies and the Interrupted kind; an unsettled interruption is a FileSystem
// error and gives true.
bool prints_final_error_line(const AppError& e) {
    return !(e.is<AppError::BatchFailed>() || e.is<AppError::VerificationFailed>() ||
             e.is<AppError::Interrupted>());
}

AppError from_http_error(HttpClientError e) {
    // Judged before the status, so a timeout reads as a failed connection even if the error also
    // carries a status.
    if (e.kind == HttpClientError::Kind::Connect || e.kind == HttpClientError::Kind::Timeout)
        return AppError::Network{fmt::format("Connection failed: {}", e.text)};
    if (e.status)
        return AppError::Network{fmt::format("HTTP error {}: {}", status_text(*e.status), e.text)};
    return AppError::Network{std::move(e.text)};
}

AppError from_url_error(const UrlParseError& e) {
    return AppError::UrlFormat{e.text};
}

AppError from_io_error(const IoError& e) {
    AppError out = AppError::FileSystem{e.text()};
    // The kind becomes FileSystem whatever the cause, so this flag is all that still tells an
    // interrupted operation from a failed one.
    out.interruption_ = e.kind == IoError::Kind::Interrupted;
    return out;
}

AppError from_interrupted(Interrupted) {
    return interrupted_error();
}

AppError interrupted_error() {
    // Built by way of an IoError so that the flag gets set; the result is therefore a FileSystem
    // error, not the Interrupted kind.
    return from_io_error(IoError::made(IoError::Kind::Interrupted, "Download interrupted by user"));
}

bool is_interruption(const AppError& e) {
    // Both shapes count, before and after settling.
    return e.interruption_ || e.is<AppError::Interrupted>();
}

AppError settle_interruption(AppError e, bool running) {
    // Once the run has stopped, any error counts as the interruption: a Network error becomes
    // Interrupted when running is false and stays as it is when running is true, unless it carries
    // the flag.
    if (!running || is_interruption(e))
        return AppError::Interrupted{};
    return e;
}

}  // namespace larkfetch
