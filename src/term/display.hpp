#pragma once
// The one gate for outside text (names, addresses, digests and messages from the server or
// from a file the user named) on its way to a terminal.

#include <string>
#include <string_view>

namespace larkfetch {

enum class LineBreaks : bool { Replace, Keep };
enum class Tabs : bool { Replace, Keep };

// Replaces every C0 control, DEL and C1 control (U+0080 to U+009F) with U+FFFD, or "?" when
// `ascii_only`, so that no text from outside can move the cursor, change colours or retitle
// the window. Bytes that are not valid UTF-8 are replaced the same way: a stray 0x9B byte is
// a control sequence introducer to some terminals. With LineBreaks::Keep, "\n" and the "\r"
// of a "\r\n" pair stay for a layout that splits lines on them. With Tabs::Keep a TAB stays:
// it only moves the cursor to the next tab stop on the same line. Text without controls
// comes back unchanged.
std::string display_safe(std::string_view text, bool ascii_only,
                         LineBreaks breaks = LineBreaks::Replace, Tabs tabs = Tabs::Replace);

}  // namespace larkfetch
