#pragma once
// AppError: the one error type of the program, plus the conversions from the errors of the
// outside layers (HTTP client, URL parser, operating system, interrupted runtime waits).

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

#include <fmt/format.h>

#include "net/http_error.hpp"
#include "platform/io_error.hpp"
#include "runtime/interrupted.hpp"
#include "url/url_error.hpp"
#include "utils/result.hpp"

namespace larkfetch {

class AppError {
  public:
    struct Network {
        std::string text;
    };
    struct FileSystem {
        std::string text;
    };
    struct UrlFormat {
        std::string text;
    };
    struct FileNotFound {
        std::string file, item;
    };
    struct XmlParsing {
        std::string text;
    };
    struct Integrity {
        std::string text;
    };
    struct IntegrityCheck {
        std::string file_path, got, expected;
    };
    struct BatchFailed {
        std::uint64_t failed = 0, total = 0;
    };
    struct VerificationFailed {
        std::uint64_t failed = 0, total = 0;
    };
    struct InvalidFilter {
        std::string pattern, reason;
    };
    struct NoMatchingFiles {
        std::string patterns;
    };
    struct InsufficientDiskSpace {
        std::uint64_t required = 0, available = 0;
        std::filesystem::path path;
    };
    struct InvalidRateLimit {
        std::string input, reason;
    };
    struct InvalidProxy {
        std::string var, value, reason;
    };
    struct PathCollision {
        std::string local_path, first_entry, second_entry, reason;
    };
    struct PrivateFilesOnly {
        std::uint64_t count = 0;
    };
    struct Interrupted {};

    // Variant order is part of the contract (the debug form and tests rely on it).
    using Value = std::variant<Network, FileSystem, UrlFormat, FileNotFound, XmlParsing, Integrity,
                               IntegrityCheck, BatchFailed, VerificationFailed, InvalidFilter,
                               NoMatchingFiles, InsufficientDiskSpace, InvalidRateLimit,
                               InvalidProxy, PathCollision, PrivateFilesOnly, Interrupted>;

    template <typename T>
    requires std::is_constructible_v<Value, T&&> AppError(T&& v) : value_(std::forward<T>(v)) {}

    const Value& value() const { return value_; }
    template <typename T>
    bool is() const {
        return std::holds_alternative<T>(value_);
    }
    template <typename T>
    const T* get_if() const {
        return std::get_if<T>(&value_);
    }

    // The variant's name, e.g. "PathCollision".
    std::string_view name() const;
    // Debug form: the variant's name and its fields by name.
    std::string debug() const;

  private:
    friend AppError from_io_error(const IoError& e);
    friend bool is_interruption(const AppError& e);

    // Set only for the program's own interruption errors (an I/O error of the interrupted
    // kind); their texts stay those of ordinary FileSystem errors.
    bool interruption_ = false;
    Value value_;
};

template <typename T>
using Result = Expected<T, AppError>;

// The display text of an error: one fixed template per variant.
std::string app_error_message(const AppError& e);

// Exit code of a run that ended with this error: 130 for Interrupted, 1 otherwise.
int exit_code_for(const AppError& e);
// False for the errors whose report the run has already shown (no final "Error:" line).
bool prints_final_error_line(const AppError& e);

// The errors of the lower layers become AppError here, at the application's edge.
AppError from_http_error(HttpClientError e);
AppError from_url_error(const UrlParseError& e);
// An I/O error of the interrupted kind becomes an interruption (see is_interruption).
AppError from_io_error(const IoError& e);
// An interrupted wait of the runtime: interrupted_error().
AppError from_interrupted(Interrupted);

// The error every interruptible step returns once the user has interrupted the run: a
// FileSystem error "Download interrupted by user", not the Interrupted variant, so that an
// interruption reported as a step's error reads like any other failed file operation. The
// parts that end the run turn it into Interrupted.
AppError interrupted_error();

// True for the Interrupted variant and for the errors of interrupted steps (interrupted_error()
// and the other I/O errors of the interrupted kind). Judged by kind alone: a FileSystem error
// that merely quotes such a text, say in a file name, is an ordinary failure.
bool is_interruption(const AppError& e);

// The error a request or a run ends with: Interrupted once the run has been interrupted
// (`running` false) or when `e` is an interruption, `e` itself otherwise.
AppError settle_interruption(AppError e, bool running);

}  // namespace larkfetch

template <>
struct fmt::formatter<larkfetch::AppError> : fmt::formatter<std::string_view> {
    template <typename Ctx>
    auto format(const larkfetch::AppError& e, Ctx& ctx) const {
        return fmt::formatter<std::string_view>::format(larkfetch::app_error_message(e), ctx);
    }
};
