#pragma once
// The output directory (download mode, created when missing) and the check directory (check
// mode, never created), each returned in canonical form: the root of every later path
// operation.

#include <optional>
#include <string>
#include <string_view>

#include "errors.hpp"

namespace larkfetch {

// Every refusal is a FileSystem error that shows the path as the caller gave it, with
// `label` ("Output"/"output" or "Check"/"check") in the capitalisation the message needs.
Result<std::string> prepare_labelled_dir(std::string_view path, std::string_view capital_label,
                                         std::string_view label, bool create);
Result<std::string> prepare_output_dir(std::string_view path);
Result<std::string> prepare_check_dir(std::string_view path);

// The directory of the run: `output_dir` or "." when absent, prepared for check mode or for
// download mode. The caller clears its status line when this fails.
Result<std::string> resolve_target_dir(const std::optional<std::string>& output_dir, bool check);

}  // namespace larkfetch
