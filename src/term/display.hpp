#pragma once
// The one gate for outside text (names, addresses, digests and messages from the server or
// from a file the user named) on its way to a terminal.

#include <functional>
#include <string>
#include <string_view>

namespace larkfetch {

enum class LineBreaks : bool { Replace, Keep };
enum class Tabs : bool { Replace, Keep };

// Replaces every C0 control, DEL, C1 control (U+0080 to U+009F) and bidirectional embedding,
// override or isolate control (U+202A to U+202E, U+2066 to U+2069) with U+FFFD, or "?" when
// `ascii_only`, so that no text from outside can move the cursor, change colours, retitle the
// window or show itself reordered. Bytes that are not valid UTF-8 are replaced the same way: a
// stray 0x9B byte is a control sequence introducer to some terminals. With LineBreaks::Keep, "\n"
// and the "\r" of a "\r\n" pair stay for a layout that splits lines on them. With Tabs::Keep a TAB
// stays: it only moves the cursor to the next tab stop on the same line. Text without controls
// comes back unchanged.
std::string display_safe(std::string_view text, bool ascii_only,
                         LineBreaks breaks = LineBreaks::Replace, Tabs tabs = Tabs::Replace);

// The gate for one-line texts bound for standard error: display_safe with standard error's
// glyph set when it is a terminal, none (an empty function) when it is a file or a pipe.
std::function<std::string(std::string_view)> stderr_line_gate();

}  // namespace larkfetch
