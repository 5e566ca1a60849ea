#pragma once
// The cursor of standard output, hidden for the life of a display and shown again on every
// way out of it, unwinding included.

namespace larkfetch {

class TerminalGuard {
  public:
    // Installs the process-wide cursor hook (once), then hides the cursor. When the hide
    // command cannot be written the guard holds nothing and releasing it writes nothing.
    static TerminalGuard hide_cursor();

    TerminalGuard(TerminalGuard&& other) noexcept;
    TerminalGuard& operator=(TerminalGuard&&) = delete;
    TerminalGuard(const TerminalGuard&) = delete;
    TerminalGuard& operator=(const TerminalGuard&) = delete;
    ~TerminalGuard() { release(); }

    bool cursor_hidden() const { return cursor_hidden_; }

    // Shows the cursor again if this guard hid it; write errors are ignored. Later calls,
    // and the destructor after it, do nothing.
    void release();

  private:
    explicit TerminalGuard(bool cursor_hidden) : cursor_hidden_(cursor_hidden) {}

    bool cursor_hidden_ = false;
};

}  // namespace larkfetch
