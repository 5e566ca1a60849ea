#pragma once
// Check mode: local copies of the selected files compared with the item's metadata. Nothing on
// disk is created, deleted or renamed; every finding is an issue of its file, never an error
// of the run.

#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "archive_metadata.hpp"
#include "errors.hpp"
#include "platform/logger.hpp"
#include "runtime/interrupt.hpp"

namespace larkfetch {

struct CheckIssue {
    struct Missing {
        bool operator==(const Missing&) const = default;
    };
    struct LeftoverPartial {
        std::string path;  // the staging file, relative to the check directory
        std::uint64_t bytes = 0;
        bool operator==(const LeftoverPartial&) const = default;
    };
    struct SizeMismatch {
        std::uint64_t expected = 0, actual = 0;
        bool operator==(const SizeMismatch&) const = default;
    };
    struct Md5Mismatch {
        std::string expected;  // as the metadata spells it
        std::string actual;    // 32 lower-case hexadecimal digits
        bool operator==(const Md5Mismatch&) const = default;
    };
    struct Unreadable {
        std::string error;
        bool operator==(const Unreadable&) const = default;
    };
    using Value = std::variant<Missing, LeftoverPartial, SizeMismatch, Md5Mismatch, Unreadable>;
    Value value;

    template <typename T>
    bool is() const {
        return std::holds_alternative<T>(value);
    }
    bool operator==(const CheckIssue&) const = default;
};

enum class CheckSeverity : std::uint8_t { Ok = 0, Warn = 1, Fail = 2 };

struct CheckResult {
    std::optional<std::uint64_t> expected_size;
    std::optional<std::uint64_t> actual_size;  // read from the opened target
    std::string path;                          // the local (sanitised) path
    std::vector<CheckIssue> issues;
    std::uint64_t hashed_bytes = 0;  // the target's length when its MD5 was computed
    CheckSeverity severity = CheckSeverity::Ok;

    bool operator==(const CheckResult&) const = default;
};

struct FailedCheck {
    std::string path;
    std::vector<CheckIssue> issues;
    bool operator==(const FailedCheck&) const = default;
};

// Every file with any issue, warnings included, is in `failed`.
struct CheckSummary {
    std::vector<FailedCheck> failed;
    std::uint64_t ok = 0;
    bool interrupted = false;
};

struct CheckReport {
    CheckSummary summary;
    std::vector<CheckResult> results;
    std::chrono::nanoseconds elapsed{0};
    std::uint64_t total = 0;  // files handed to the run, checked or not
    std::uint64_t hashed_bytes = 0;
};

// Fail for a missing or unreadable file, Warn for any other issue, Ok for none.
CheckSeverity issue_severity(const std::vector<CheckIssue>& issues);
std::uint64_t count_failed_checks(const std::vector<CheckResult>& results);
std::uint64_t count_warned_checks(const std::vector<CheckResult>& results);

// The issue texts joined with "; ".
std::string format_issues(const std::vector<CheckIssue>& issues);
void push_issue(std::vector<CheckIssue>& issues, CheckIssue issue);
// Appends unless an equal issue is already there: a parent directory that fails for both the
// staging file and the target gives one issue.
void push_issue_unique(std::vector<CheckIssue>& issues, CheckIssue issue);
// A FileSystem error gives its own text, without the "File operation failed: " of its display;
// any other error its whole display text.
CheckIssue issue_from_error(const AppError& error);

// The two digests match when they are equal after folding ASCII letters to lower case.
bool md5_matches(std::string_view expected, std::string_view actual);

// One file, checked below the canonical root: its staging file, then the target's presence,
// kind and size, then its MD5. Nothing (std::nullopt) when the run was interrupted while this
// file was being checked.
std::optional<CheckResult> check_one_file(const std::string& root, const XmlFile& record,
                                          const std::string& local,
                                          const InterruptState& interrupt);

// What a runner shows while the loop goes: before each file (done so far, the hashed total,
// the local path), after a file with issues, and at the moment of an interruption.
struct CheckHooks {
    std::function<void(std::uint64_t done, std::uint64_t hashed, std::chrono::nanoseconds elapsed,
                       const std::string& local)>
        before_file;
    std::function<void(const std::string& local, const std::vector<CheckIssue>& issues)>
        file_failed;
    std::function<void()> interrupted;
};

// Prepares the check directory (its error ends the run before any file is examined), then
// checks every record in order until the list ends or the run is interrupted.
Result<CheckReport> run_check_loop(std::string_view check_dir, const std::vector<XmlFile>& files,
                                   const InterruptState& interrupt, const VerboseLogger& logger,
                                   const CheckHooks& hooks);

}  // namespace larkfetch
