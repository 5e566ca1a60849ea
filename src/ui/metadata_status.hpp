#pragma once
// The metadata request's progress on the run's status line.

#include <string>
#include <string_view>

#include "metadata_request.hpp"
#include "term/caps.hpp"
#include "ui/status_line.hpp"

namespace larkfetch {

// "Fetching metadata: {name}", then a line per retry, then "Parsing archive metadata...";
// a failed request clears the line. The line must outlive the observer.
class MetadataStatusLine final : public MetadataObserver {
  public:
    explicit MetadataStatusLine(const StatusLine& line) : line_(line) {}

    void fetching(std::string_view document) override;
    void retry_granted(const RetryNotice& notice) override;
    void retries_exhausted(const RetryNotice&) override {}
    void parsing() override;
    void failed() override;

  private:
    const StatusLine& line_;
};

// "! Retrying XML metadata (1/3) after {reason} in 5.0s..." with the "!" in the warning colour
// of `caps`. `reason` is shown as given.
std::string metadata_retry_text(const RetryNotice& notice, std::string_view reason,
                                const TerminalCaps& caps);

}  // namespace larkfetch
