"""Runs a command in a real terminal (a detached tmux session on a private socket) and reads the
screen back. Every wait is bounded; the session and its server end with the `with` block.

    with TmuxTerminal(["larkfetch", "--list", url], env, width=100, height=30) as term:
        screen = term.wait_for_exit()   # the text of the pane
        code = term.exit_code
"""

import os
import shlex
import subprocess
import tempfile
import time
from pathlib import Path


class TmuxTerminal:
    def __init__(self, argv, env, width=100, height=30, after=None):
        """`after` is a shell command run once the program has ended and its exit code is
        recorded: the shell's own next output, written wherever the program left the cursor."""
        self.argv = list(argv)
        self.env = dict(env)
        self.width = width
        self.height = height
        self.after = after
        self.exit_code = None

    def __enter__(self):
        self.dir = Path(tempfile.mkdtemp(prefix="tmuxterm-"))
        self.socket = str(self.dir / "tmux.sock")
        self.status_file = self.dir / "status"
        # The shell records the exit code, then keeps the pane open so the screen can be read;
        # its own Ctrl+C trap (reset to the default in the program) keeps it alive after C-c.
        exports = " ".join(f"{k}={shlex.quote(v)}" for k, v in self.env.items())
        after = f"{self.after}; " if self.after else ""
        command = (f"trap : INT; env -i {exports} {shlex.join(self.argv)}; "
                   f"echo $? > {shlex.quote(str(self.status_file))}; {after}sleep 60")
        self._tmux("new-session", "-d", "-x", str(self.width), "-y", str(self.height),
                   "sh", "-c", command)
        return self

    def __exit__(self, *exc):
        subprocess.run(["tmux", "-S", self.socket, "kill-server"], capture_output=True, timeout=10)
        for p in self.dir.iterdir():
            p.unlink()
        self.dir.rmdir()

    def _tmux(self, *args):
        # TERM for tmux itself; the program inside gets the pinned environment.
        env = {"PATH": os.environ.get("PATH", "/usr/bin:/bin"), "TERM": "xterm-256color",
               "HOME": str(self.dir)}
        return subprocess.run(["tmux", "-S", self.socket, "-f", "/dev/null", *args], env=env,
                              capture_output=True, timeout=10, check=True)

    def screen(self, escapes=False):
        args = ["capture-pane", "-p"] + (["-e"] if escapes else [])
        return self._tmux(*args).stdout.decode("utf-8", errors="replace")

    def cursor_visible(self):
        return self._tmux("display", "-p", "#{cursor_flag}").stdout.strip() == b"1"

    def resize(self, width, height):
        self._tmux("resize-window", "-x", str(width), "-y", str(height))

    def program_pid(self):
        """The pid of the program: the one child of the pane's shell (env execs it)."""
        shell = int(self._tmux("display", "-p", "#{pane_pid}").stdout)
        children = Path(f"/proc/{shell}/task/{shell}/children").read_text().split()
        return int(children[0])

    def send_keys(self, *keys):
        self._tmux("send-keys", *keys)

    def wait_for_text(self, text, timeout=60.0):
        return self.wait_for_screen(lambda screen: text in screen, timeout, repr(text))

    def wait_for_screen(self, ready, timeout=60.0, what="the expected screen"):
        # A capture can land while a frame is still being written, so a caller that checks a
        # whole layout passes it as `ready` and gets the first capture that shows all of it.
        deadline = time.monotonic() + timeout
        while time.monotonic() < deadline:
            screen = self.screen()
            if ready(screen):
                return screen
            time.sleep(0.05)
        raise AssertionError(f"{what} not on screen within {timeout}s:\n{self.screen()}")

    def wait_for_exit(self, timeout=60.0, escapes=False):
        deadline = time.monotonic() + timeout
        while time.monotonic() < deadline:
            if self.status_file.exists() and self.status_file.read_text().strip():
                self.exit_code = int(self.status_file.read_text())
                return self.screen(escapes)
            time.sleep(0.05)
        raise AssertionError(f"command did not end within {timeout}s:\n{self.screen()}")
