#pragma once
// The single status line of standard output shown before and between the larger displays.
// On an interactive standard output a spinner task redraws it with an animated glyph in
// front of the current text; elsewhere nothing is drawn until the result line.

#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include <boost/asio/any_io_executor.hpp>

#include "errors.hpp"
#include "term/caps.hpp"
#include "ui/status_text.hpp"

namespace larkfetch {

// One owner; every operation may be called from any thread. Dropping a line whose spinner
// still runs stops the spinner and erases the line. Texts are written as given: a caller that
// puts outside text into one passes it through display_safe first.
//
// The line's text, flags and spinner handle are private: only the operations below touch them,
// each under the lock that guards what it changes.
class StatusLine {
  public:
    StatusLine(StatusLine&&) noexcept = default;
    StatusLine& operator=(StatusLine&&) = delete;
    StatusLine(const StatusLine&) = delete;
    StatusLine& operator=(const StatusLine&) = delete;
    ~StatusLine();

    // The capabilities of standard output the line was started with.
    const TerminalCaps& caps() const;
    // True when the line was started on an interactive standard output.
    bool interactive() const;
    // True once the line has been ended by print_status_line or clear_status_line.
    bool finished() const;

  private:
    struct State;
    explicit StatusLine(std::shared_ptr<State> state);

    friend StatusLine start_status_line_with(std::string text, SpinnerStyle style,
                                             std::optional<std::chrono::milliseconds> first_delay,
                                             std::optional<boost::asio::any_io_executor> runtime);
    friend void set_status_text(const StatusLine& line, std::string text);
    friend void print_status_line(const StatusLine& line, std::string_view message);
    friend void stop_status_line(const StatusLine& line);
    friend void clear_status_line(const StatusLine& line);

    std::shared_ptr<State> state_;  // null only in a moved-from line
};

// Starts a status line showing `text`. The spinner runs as a task on `runtime` (on a strand
// of its own) when standard output is interactive; without an executor there is no spinner.
// With a first delay the spinner draws nothing before it has passed, so a line that ends
// quickly never flickers.
StatusLine start_status_line_with(std::string text, SpinnerStyle style,
                                  std::optional<std::chrono::milliseconds> first_delay,
                                  std::optional<boost::asio::any_io_executor> runtime);
// The braille spinner, drawn at once.
StatusLine start_status_line(std::string text,
                             std::optional<boost::asio::any_io_executor> runtime = std::nullopt);
// The quadrant spinner after 80 ms; the check-mode progress line.
StatusLine start_delayed_status_line(
    std::string text, std::optional<boost::asio::any_io_executor> runtime = std::nullopt);

// Replaces the text; the spinner shows it at its next frame.
void set_status_text(const StatusLine& line, std::string text);
// Ends the line with "{mark} {message}\n" on standard output, interactive or not.
void print_status_line(const StatusLine& line, std::string_view message);
// Stops the spinner and, on an interactive output, erases the line.
void stop_status_line(const StatusLine& line);
// Ends the line without a result line.
void clear_status_line(const StatusLine& line);

// Clears the line when the guard goes out of scope, so that no early return of a run leaves a
// status line on screen. A line that has already ended (printed or cleared) is left alone, and
// a released guard does nothing: the line is then its owner's to end.
class StatusLineGuard {
  public:
    explicit StatusLineGuard(const StatusLine& line) : line_(&line) {}
    StatusLineGuard(const StatusLineGuard&) = delete;
    StatusLineGuard& operator=(const StatusLineGuard&) = delete;
    ~StatusLineGuard();

    void release() { line_ = nullptr; }

  private:
    const StatusLine* line_;
};

}  // namespace larkfetch
