/*
 * Compares local files with recorded sizes and MD5 digests and gathers the findings into a report.
 * run_check_loop prepares the directory, then hands one record at a time to check_one_file, which
 * makes the cheap tests first and hashes last. Findings travel as a list of CheckIssue values,
 * which issue_severity ranks and format_issues turns into text. An interruption is not an error:
 * check_one_file returns nothing, the loop stops, and the report keeps the files finished until
 * then.
 */
#include "verify.hpp"

#include <algorithm>
#include <utility>

#include <fmt/format.h>

#include "downloader/directories.hpp"
#include "downloader/fs_safety.hpp"
#include "downloader/md5.hpp"
#include "utils/ascii.hpp"
#include "utils/paths.hpp"
#include "utils/saturating.hpp"

namespace larkfetch {

namespace {

// Appended to the whole local path, so the staging file of 'a/b.zip' is looked up as
// 'a/b.zip.part'.
constexpr std::string_view kStagingSuffix = ".part";

std::string issue_text(const CheckIssue& issue) {
    // The last branch takes whatever the earlier ones did not name, which today is Unreadable
    // alone. A new alternative needs its own branch, or it lands there and compiles only if it has
    // an `error` member.
    return std::visit(
        [](const auto& v) -> std::string {
            using T = std::decay_t<decltype(v)>;
            if constexpr (std::is_same_v<T, CheckIssue::Missing>)
                return "missing";
            else if constexpr (std::is_same_v<T, CheckIssue::LeftoverPartial>)
                return fmt::format("leftover partial file '{}' ({} bytes)", v.path, v.bytes);
            else if constexpr (std::is_same_v<T, CheckIssue::SizeMismatch>)
                return fmt::format("size mismatch (expected {} bytes, actual {} bytes)", v.expected,
                                   v.actual);
            else if constexpr (std::is_same_v<T, CheckIssue::Md5Mismatch>)
                return fmt::format("MD5 mismatch (expected {}, actual {})", v.expected, v.actual);
            else
                return fmt::format("unreadable target: {}", v.error);
        },
        issue.value);
}

std::uint64_t count_severity(const std::vector<CheckResult>& results, CheckSeverity severity) {
    return static_cast<std::uint64_t>(
        std::count_if(results.begin(), results.end(),
                      [&](const CheckResult& r) { return r.severity == severity; }));
}

// The target opened for reading below a root canonicalised again, so that a root replaced
// since the run began is judged as it stands now.
SafePathResult<UniqueFd> open_target_under_root(const std::string& root, std::string_view local) {
    auto canonical = canonical_root(root);
    // The failure is wrapped as a SystemError so that both ways out of this function carry the
    // same error type.
    if (!canonical)
        return unexpected(SafePathError{std::move(canonical).error(), SafePathCause::SystemError});
    return open_regular_under_root(*canonical, local);
}

CheckResult finish(const XmlFile& record, std::optional<std::uint64_t> actual,
                   const std::string& local, std::vector<CheckIssue> issues, std::uint64_t hashed) {
    // Worked out before the list is moved into the result; after the move there would be nothing
    // dependable to judge.
    const CheckSeverity severity = issue_severity(issues);
    return CheckResult{record.size, actual, local, std::move(issues), hashed, severity};
}

void mark_check_interrupted(CheckSummary& summary, const VerboseLogger& logger,
                            const CheckHooks& hooks, std::string_view reason) {
    summary.interrupted = true;
    log_verbose(logger, "verify", "{}", reason);
    // Hooks are optional, and calling an empty std::function throws, so each one is tested first.
    // By now the summary flag is already set.
    if (hooks.interrupted)
        hooks.interrupted();
}

}  // namespace

CheckSeverity issue_severity(const std::vector<CheckIssue>& issues) {
    if (issues.empty())
        return CheckSeverity::Ok;
    // One missing or unreadable entry decides the whole list: a leftover partial file together
    // with a missing target is Fail, while the leftover alone is Warn.
    const bool fail = std::any_of(issues.begin(), issues.end(), [](const CheckIssue& i) {
        return i.is<CheckIssue::Missing>() || i.is<CheckIssue::Unreadable>();
    });
    return fail ? CheckSeverity::Fail : CheckSeverity::Warn;
}

std::uint64_t count_failed_checks(const std::vector<CheckResult>& results) {
    return count_severity(results, CheckSeverity::Fail);
}

std::uint64_t count_warned_checks(const std::vector<CheckResult>& results) {
    return count_severity(results, CheckSeverity::Warn);
}

std::string format_issues(const std::vector<CheckIssue>& issues) {
    std::string out;
    for (const CheckIssue& issue : issues) {
        if (!out.empty())
            out += "; ";
        out += issue_text(issue);
    }
    return out;
}

void push_issue(std::vector<CheckIssue>& issues, CheckIssue issue) {
    issues.push_back(std::move(issue));
}

void push_issue_unique(std::vector<CheckIssue>& issues, CheckIssue issue) {
    // Equality covers the kind and its fields, so two Unreadable issues with different texts are
    // both kept.
    if (std::find(issues.begin(), issues.end(), issue) == issues.end())
        issues.push_back(std::move(issue));
}

CheckIssue issue_from_error(const AppError& error) {
    if (const auto* fs = error.get_if<AppError::FileSystem>())
        return CheckIssue{CheckIssue::Unreadable{fs->text}};
    return CheckIssue{CheckIssue::Unreadable{app_error_message(error)}};
}

bool md5_matches(std::string_view expected, std::string_view actual) {
    return ascii_iequals(expected, actual);
}

// Every finding about the file goes into the returned result, and an empty optional is kept for
// interruption alone. A target that cannot be judged further returns early, with the issues found
// so far, including one about the staging file.
std::optional<CheckResult> check_one_file(const std::string& root, const XmlFile& record,
                                          const std::string& local,
                                          const InterruptState& interrupt) {
    std::vector<CheckIssue> issues;

    // A staging file is reported whatever the target looks like.
    const std::string staging = local + std::string(kStagingSuffix);
    // A lookup has three outcomes: an error, success with nothing there, and success with an
    // entry. Nothing there is the normal case for a staging file and adds no issue.
    if (auto part = lookup_under_root(root, staging); !part)
        push_issue_unique(issues, issue_from_error(part.error()));
    else if (part->has_value())
        push_issue(issues, CheckIssue{CheckIssue::LeftoverPartial{staging, (*part)->second.size}});

    auto target = lookup_under_root(root, local);
    if (!target) {
        // If the staging lookup failed with the same text, this adds nothing and the file still
        // ends with one Unreadable issue.
        push_issue_unique(issues, issue_from_error(target.error()));
        return finish(record, std::nullopt, local, std::move(issues), 0);
    }
    // Absence is a successful lookup without an entry, which keeps Missing apart from Unreadable.
    if (!target->has_value()) {
        push_issue(issues, CheckIssue{CheckIssue::Missing{}});
        return finish(record, std::nullopt, local, std::move(issues), 0);
    }

    std::uint64_t actual = 0;
    {
        // Closed at the end of this block: hashing opens the file again.
        auto file = open_target_under_root(root, local);
        if (!file) {
            push_issue_unique(issues, issue_from_error(file.error().error));
            return finish(record, std::nullopt, local, std::move(issues), 0);
        }
        auto info = stat_fd(file->get());
        if (!info) {
            push_issue_unique(issues, CheckIssue{CheckIssue::Unreadable{info.error().text()}});
            return finish(record, std::nullopt, local, std::move(issues), 0);
        }
        // Taken from the open descriptor and not from the earlier lookup, so the size belongs to
        // the file that was really opened.
        actual = info->size;
    }

    // A file of the wrong size is not read at all, and neither is one without a digest.
    if (record.size && *record.size != actual) {
        // Reached only when the metadata gives a size; without one, the digest alone decides. A
        // size mismatch returns here with zero hashed bytes, so no MD5 issue can accompany it.
        push_issue(issues, CheckIssue{CheckIssue::SizeMismatch{*record.size, actual}});
        return finish(record, actual, local, std::move(issues), 0);
    }
    if (!record.md5)
        return finish(record, actual, local, std::move(issues), 0);
    // Asked just before the long step. A file already settled by its presence or size keeps its
    // result even if the interruption came during those tests.
    if (!interrupt.is_running())
        return std::nullopt;

    auto digest = md5_file(root, local, interrupt);
    if (!digest) {
        // Judged by the flag and the error's kind, never by its text: a name may contain
        // any words.
        if (!interrupt.is_running() || is_interruption(digest.error()))
            return std::nullopt;
        push_issue_unique(issues, issue_from_error(digest.error()));
        return finish(record, actual, local, std::move(issues), 0);
    }
    if (!md5_matches(*record.md5, *digest))
        push_issue(issues, CheckIssue{CheckIssue::Md5Mismatch{*record.md5, std::move(*digest)}});
    // The hashed count is the full size whether or not the digests agree, because the file was
    // read either way. The other returns pass zero.
    return finish(record, actual, local, std::move(issues), actual);
}

// Only a failure to prepare the directory returns an error. An interrupted run returns a normal
// report with summary.interrupted set, so callers must look at that flag before they take the
// results as complete.
Result<CheckReport> run_check_loop(std::string_view check_dir, const std::vector<XmlFile>& files,
                                   const InterruptState& interrupt, const VerboseLogger& logger,
                                   const CheckHooks& hooks) {
    auto root = prepare_check_dir(check_dir);
    if (!root)
        return unexpected(std::move(root).error());

    using Clock = std::chrono::steady_clock;
    const auto start = Clock::now();
    CheckReport report;
    report.total = files.size();
    CheckSummary& summary = report.summary;

    for (const XmlFile& record : files) {
        if (!interrupt.is_running()) {
            mark_check_interrupted(summary, logger, hooks, "interrupted by user");
            break;
        }
        // The cleaned path, not the recorded name, is used for the lookup, the hooks, the log and
        // the result, so all of them name the same local file.
        const std::string local = sanitize_relative_path(record.name).path;
        // The number of results serves as the count of files done, since each finished file adds
        // exactly one: the first call passes 0 and the third passes 2.
        if (hooks.before_file)
            hooks.before_file(report.results.size(), report.hashed_bytes, Clock::now() - start,
                              local);

        auto result = check_one_file(*root, record, local, interrupt);
        // The file being checked leaves no result and is counted neither as ok nor as failed, so
        // results can be shorter than total.
        if (!result) {
            mark_check_interrupted(summary, logger, hooks,
                                   fmt::format("interrupted while verifying '{}'", local));
            break;
        }
        if (result->issues.empty()) {
            ++summary.ok;
            log_verbose(logger, "verify", "ok '{}'", local);
        } else {
            log_verbose(logger, "verify", "failed '{}': {}", local, format_issues(result->issues));
            if (hooks.file_failed)
                hooks.file_failed(local, result->issues);
            // The issues are copied here because the same result is moved into the report below.
            // Everything that reads `result` has to come before that move.
            summary.failed.push_back(FailedCheck{local, result->issues});
        }
        // The sum stops at the largest value instead of wrapping round, so the total shown to the
        // hooks cannot drop.
        report.hashed_bytes = saturating_add(report.hashed_bytes, result->hashed_bytes);
        report.results.push_back(std::move(*result));
    }

    // Both breaks lead here too, so an interrupted run still gets its elapsed time and its summary
    // line.
    report.elapsed = Clock::now() - start;
    log_verbose(logger, "summary", "ok={} failed={} interrupted={}", summary.ok,
                summary.failed.size(), summary.interrupted);
    return report;
}

}  // namespace larkfetch
