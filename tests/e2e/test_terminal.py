"""The server on a real terminal (a tmux pane running an interactive shell): the bar,
the prompt, keys, the blocking line read, and the terminal put back afterwards, after a
stop and continue, a hang-up and a crash.

Usage: test_terminal.py <path-to-kelpvane-binary>

Exits 77 (ctest: skipped) when tmux is not installed.
"""

import os
import re
import shlex
import shutil
import signal
import socket
import subprocess
import sys
import tempfile
import time

from free_ports import free_port
from needed_tools import exit_skipped_without

BANNER = " Kelpvane for DOS v1.0.0 (test build)"
WAIT_SECONDS = 10.0

# Runs the server once as NAME: its pid in NAME.pid, its exit status in NAME.exit, and
# the terminal's settings right after it in NAME.stty. The plain sh in between never
# touches the terminal, so NAME.stty shows what the server left behind.
RUN_SCRIPT = """#!/bin/sh
ulimit -c 0
sh -c 'echo $$ > "$0.pid"; exec "$1"' "$1" "$KELPVANE_BINARY"
echo "$?" > "$1.exit"
stty -a > "$1.stty"
"""


class Failure(Exception):
    pass


class Pane:
    """One tmux server of our own, with one 80x25 pane."""

    def __init__(self, workdir, binary):
        self.socket_name = "kelpvane-%d" % os.getpid()
        self.workdir = workdir
        env = dict(os.environ, LANG="C.UTF-8", HOME=workdir)
        env.pop("LC_ALL", None)
        env.pop("LC_CTYPE", None)
        self.env = env
        # The session's environment is the tmux server's, so the shell is given its own.
        shell = "env KELPVANE_BINARY=%s LANG=C.UTF-8 PS1='$ ' bash --norc --noprofile -i" % (
            shlex.quote(binary))
        self.tmux("new-session", "-d", "-x", "80", "-y", "25", "-c", workdir, shell)

    def tmux(self, *args):
        command = ["tmux", "-L", self.socket_name, "-f", "/dev/null"] + list(args)
        return subprocess.run(command, env=self.env, check=True, timeout=10,
                              stdout=subprocess.PIPE, stderr=subprocess.PIPE,
                              text=True).stdout

    def kill(self):
        subprocess.run(["tmux", "-L", self.socket_name, "kill-server"], env=self.env,
                       stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL, timeout=10)

    def rows(self):
        return [row.rstrip() for row in self.tmux("capture-pane", "-p").split("\n")]

    def type(self, text):
        self.tmux("send-keys", "-l", text)

    def press(self, *keys):
        self.tmux("send-keys", *keys)

    def wait_for(self, what, predicate):
        end = time.monotonic() + WAIT_SECONDS
        while True:
            rows = self.rows()
            if predicate(rows):
                return rows
            if time.monotonic() > end:
                raise Failure("timed out waiting for %s; the screen shows:\n%s"
                              % (what, "\n".join(rows)))
            time.sleep(0.1)

    def wait_for_text(self, text):
        return self.wait_for(repr(text), lambda rows: any(text in row for row in rows))

    def wait_for_row(self, row_text):
        return self.wait_for("a row %r" % row_text, lambda rows: row_text in rows)


def wait_for_file(path):
    end = time.monotonic() + WAIT_SECONDS
    while not (os.path.exists(path) and os.path.getsize(path) > 0):
        if time.monotonic() > end:
            raise Failure("timed out waiting for " + path)
        time.sleep(0.1)
    time.sleep(0.1)  # written completely
    with open(path) as f:
        return f.read()


def check_terminal_usable(workdir, name):
    settings = wait_for_file(os.path.join(workdir, name + ".stty")).split()
    for flag in ("icanon", "echo", "icrnl", "isig", "opost"):
        if flag not in settings or "-" + flag in settings:
            raise Failure("%s: the terminal was left without %s: %s" % (name, flag, settings))


STARTED_PIDS = []


def server_pid(workdir, name):
    pid = int(wait_for_file(os.path.join(workdir, name + ".pid")).strip())
    STARTED_PIDS.append(pid)
    return pid


def end_started_servers():
    """A server that survived a failed check (it ignores the pane's hang-up) ends here."""
    for pid in STARTED_PIDS:
        try:
            os.kill(pid, signal.SIGKILL)
        except (ProcessLookupError, PermissionError):
            pass


def exit_status(workdir, name):
    return int(wait_for_file(os.path.join(workdir, name + ".exit")).strip())


def bar_shows(rows, online):
    pattern = r"^%s +%d clients online [\u2502|] \d\d:\d\d:\d\d$" % (re.escape(BANNER), online)
    return bool(rows) and re.match(pattern, rows[0]) is not None


def start_server(pane, name):
    pane.type("sh ./run.sh " + name)
    pane.press("Enter")
    pane.wait_for("the bar", lambda rows: bar_shows(rows, 0))
    pane.wait_for_text("Ready.")
    return server_pid(pane.workdir, name)


def connect(port):
    client = socket.create_connection(("127.0.0.1", port), timeout=WAIT_SECONDS)
    client.settimeout(WAIT_SECONDS)
    return client


def received_until(client, text):
    data = b""
    end = time.monotonic() + WAIT_SECONDS
    while text not in data and time.monotonic() < end:
        chunk = client.recv(4096)
        if not chunk:
            break
        data += chunk
    return data


def prompt_row(rows):
    """The row holding the prompt: the last one starting with '>'."""
    prompts = [row for row in rows if row.startswith(">")]
    return prompts[-1] if prompts else None


def session_with_keys(pane, port):
    """Bar, prompt, editing keys, a command, and quit with a farewell message."""
    start_server(pane, "first")
    client = connect(port)
    pane.wait_for("one client on the bar", lambda rows: bar_shows(rows, 1))

    pane.type("hello")
    pane.wait_for_row(">hello")
    pane.press("BSpace", "BSpace", "Up", "Right", "F1")  # arrow and function keys do nothing
    pane.wait_for("the edited line", lambda rows: prompt_row(rows) == ">hel")
    pane.press("Escape")  # a lone Esc empties the line
    pane.wait_for("the emptied line", lambda rows: prompt_row(rows) == ">")
    pane.type("hello")
    pane.press("Enter")
    rows = pane.wait_for_text("Unrecognized command.")
    if ">hello" not in rows:
        raise Failure("the carried-out line left the screen:\n" + "\n".join(rows))

    pane.type("quit")
    pane.press("Enter")
    pane.wait_for_text("leave it blank for the default shutdown message.")
    pane.type("going down")  # read in line mode: the terminal echoes it
    pane.wait_for_row(">going down")
    pane.press("Enter")
    pane.wait_for_text("Thank you for using Kelpvane-1.0.0-testing.")
    pane.wait_for_text("You are now back in the mundane world of DOS.")
    farewell = received_until(client, b":going down\r\n")
    client.close()
    if b"NOTICE" not in farewell or b":going down\r\n" not in farewell:
        raise Failure("the client did not get the farewell: %r" % farewell)
    if exit_status(pane.workdir, "first") != 0:
        raise Failure("the server did not exit with 0")
    check_terminal_usable(pane.workdir, "first")


def stop_and_continue(pane, name="stopped"):
    """Ctrl-Z gives the terminal back to the shell; fg takes it again and redraws."""
    start_server(pane, name)
    pane.type("ab")
    pane.wait_for_row(">ab")
    pane.press("C-z")
    pane.wait_for_text("Stopped")
    pane.type("stty -a > %s-shell.stty" % name)
    pane.press("Enter")
    check_terminal_usable(pane.workdir, name + "-shell")
    pane.type("fg")
    pane.press("Enter")
    pane.wait_for("the bar after fg", lambda rows: bar_shows(rows, 0))
    pane.type("c")  # keys one by one again: it shows before Enter
    pane.wait_for("the prompt after fg", lambda rows: prompt_row(rows) == ">abc")
    pane.press("Escape")
    pane.wait_for("the emptied line", lambda rows: prompt_row(rows) == ">")
    pane.type("quit")
    pane.press("Enter")
    pane.wait_for_text("Thank you for using Kelpvane-1.0.0-testing.")
    if exit_status(pane.workdir, name) != 0:
        raise Failure("the stopped server did not exit with 0")
    check_terminal_usable(pane.workdir, name)


def hang_up(pane, port):
    """SIGHUP: the server carries on without its console; SIGTERM still stops it."""
    pid = start_server(pane, "hangup")
    os.kill(pid, signal.SIGHUP)
    client = connect(port)
    client.sendall(b"NICK watcher\r\nUSER watcher 0 * :Watcher\r\n")
    if not received_until(client, b"\r\n"):
        raise Failure("the server stopped serving after SIGHUP")
    time.sleep(1.5)  # past the next redraw of the bar, which must not come
    rows = pane.rows()
    if bar_shows(rows, 1):
        raise Failure("the console was still written after SIGHUP")
    os.kill(pid, signal.SIGTERM)
    status = exit_status(pane.workdir, "hangup")
    client.close()
    if status != 0:
        raise Failure("SIGTERM after SIGHUP gave exit status %d" % status)
    check_terminal_usable(pane.workdir, "hangup")


def crash(pane):
    """A fatal signal puts the terminal back and still ends the process by that signal."""
    pid = start_server(pane, "crash")
    os.kill(pid, signal.SIGSEGV)
    status = exit_status(pane.workdir, "crash")
    if status != 128 + signal.SIGSEGV:
        raise Failure("SIGSEGV gave exit status %d" % status)
    check_terminal_usable(pane.workdir, "crash")


def write_configuration(workdir, port):
    conf = os.path.join(workdir, "conf")
    os.mkdir(conf)
    lines = ["hostname test.local", "network Test", "port %d" % port, "pinginterval 90",
             "pingtimeout 120"]
    with open(os.path.join(conf, "ircd.ini"), "w", newline="") as f:
        f.write("".join(line + "\r\n" for line in lines))
    with open(os.path.join(conf, "motd.txt"), "w", newline="") as f:
        f.write("Welcome to the terminal test.\r\n")
    with open(os.path.join(conf, "opers.ini"), "w", newline="") as f:
        f.write("")
    with open(os.path.join(workdir, "run.sh"), "w") as f:
        f.write(RUN_SCRIPT)


def run_script(script, checks):
    """The main of a terminal test: `checks(workdir, binary)` in a directory of its own."""
    if len(sys.argv) != 2:
        print("usage: %s <path-to-kelpvane-binary>" % script)
        return 2
    exit_skipped_without("tmux")
    binary = os.path.abspath(sys.argv[1])
    name = os.path.splitext(script)[0].replace("test_", "", 1).replace("_", "-")
    workdir = tempfile.mkdtemp(prefix="kelpvane-%s-" % name)
    try:
        return checks(workdir, binary)
    finally:
        remove_directory(workdir)


def main():
    return run_script("test_terminal.py", run_checks)


def remove_directory(path):
    """The pane's last processes may still be writing into it for a moment."""
    for _ in range(50):
        shutil.rmtree(path, ignore_errors=True)
        if not os.path.exists(path):
            return
        time.sleep(0.1)


def run_checks(workdir, binary):
    port = free_port()
    write_configuration(workdir, port)
    pane = Pane(workdir, binary)
    try:
        pane.wait_for("the shell", lambda rows: any(row.strip() for row in rows))
        for name, run in [("keys and shutdown", lambda: session_with_keys(pane, port)),
                          ("stop and continue", lambda: stop_and_continue(pane)),
                          ("hang-up", lambda: hang_up(pane, port)),
                          ("crash", lambda: crash(pane))]:
            pane.press("C-l")  # a fresh screen for each run
            run()
            print("ok: " + name)
    except Failure as failure:
        print("FAIL: %s" % failure)
        return 1
    finally:
        pane.kill()
        end_started_servers()
    print("PASS")
    return 0


if __name__ == "__main__":
    sys.exit(main())
