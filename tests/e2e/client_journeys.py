"""Real chat clients driven through a journey on the server: irssi in a tmux pane of its
own and weechat-headless through its command pipe, each with a private home, its own
log files and its log of the raw lines, and a plain watcher client that sees what they
do. Every wait is bounded; every process is ended by its PID or its own tmux server.
"""

import os
import re
import shutil
import subprocess
import tempfile
import time

from kelpvane_server import HOST, STEP_BOUND, ServerProcess
from tls_peers import LineClient

CHANNEL = "#journey"

# What a client shows when the server's reply did not fit what it sent or expected. (In
# irssi's raw lines a 451 is no fault: irssi sends "JOIN :" before registering, to learn
# whether the server knows CAP, and the server refuses it as RFC 2812 says.)
IRSSI_ERRORS = ("You may not reregister", "You have not registered", "Unknown command")
IRSSI_RAW_ERRORS = (" 462 ", " 421 ", " 461 ")
WEECHAT_ERRORS = ("=!=", "failed to parse", "please report", "You may not reregister",
                  "You have not registered", "Unknown command")  # =!= marks its error lines


def wait_until(what, probe, bound=STEP_BOUND):
    """The first true value of `probe()` within the bound, else an AssertionError that
    says what was awaited (`what` may be a function giving the text, read at the end)."""
    deadline = time.monotonic() + bound
    while True:
        value = probe()
        if value:
            return value
        if time.monotonic() > deadline:
            raise AssertionError("never came: %s" % (what() if callable(what) else what))
        time.sleep(0.1)


def read_text(path):
    try:
        with open(path, "rb") as f:
            return f.read().decode("utf-8", "replace")
    except FileNotFoundError:
        return ""


def error_lines(text, marks):
    return [line for line in text.splitlines() if any(mark in line for mark in marks)]


class Watcher:
    """A plain client in the channel that sees the journeys' joins, words, parts and quits."""

    def __init__(self, port, nick="watcher"):
        self.client = LineClient(port)
        self.client.register(nick)
        self.client.send("JOIN " + CHANNEL)
        self.client.expect(" 366 ")

    def joined_nick(self):
        """The nick of the next client that joins the channel."""
        line = self.client.expect(" JOIN ")
        return line.split("!", 1)[0].lstrip(":")

    def expect(self, needle):
        return self.client.expect(needle)

    def say(self, text):
        self.client.send("PRIVMSG %s :%s" % (CHANNEL, text))

    def close(self):
        self.client.close()


class Irssi:
    """irssi alone in a tmux server of our own. Everything it shows goes to `log`
    (opened by its startup file, before any connection); `save_raw` writes the raw lines."""

    def __init__(self, nick, name="irssi"):
        self.home = tempfile.mkdtemp(prefix="kelpvane-%s-" % name)
        self.log = os.path.join(self.home, "irssi.log")
        self.raw = os.path.join(self.home, "raw.log")
        config = os.path.join(self.home, ".irssi")
        os.mkdir(config)
        with open(os.path.join(config, "startup"), "w") as startup:
            # No pacing of commands: the journey types faster than a person.
            startup.write("/set settings_autosave off\n/set cmd_queue_speed 0\n"
                          "/set cmds_max_at_once 100\n/log open %s ALL\n" % self.log)
        self.socket_name = "kelpvane-%s-%d" % (name, os.getpid())
        self.env = dict(os.environ, HOME=self.home, LANG="C.UTF-8", TERM="xterm")
        self.env.pop("TMUX", None)
        self.tmux("new-session", "-d", "-x", "120", "-y", "30",
                  "irssi --home=%s --nick=%s" % (config, nick))
        wait_until("irssi's log", lambda: "Irssi v" in read_text(self.log))

    def tmux(self, *args):
        return subprocess.run(["tmux", "-L", self.socket_name, "-f", "/dev/null"] + list(args),
                              env=self.env, check=True, timeout=10, stdout=subprocess.PIPE,
                              stderr=subprocess.PIPE, text=True).stdout

    def type_line(self, text):
        self.tmux("send-keys", "-l", text)
        self.tmux("send-keys", "Enter")

    def connect(self, port, source, password=None):
        # irssi's password is the word after the port.
        extra = " " + password if password else ""
        self.type_line("/connect -host %s %s %d%s" % (source, HOST, port, extra))

    def log_text(self):
        return read_text(self.log)

    def wait_in_log(self, needle):
        def text_holding():
            text = self.log_text()
            return text if needle in text else None
        return wait_until(lambda: "%r in irssi's log:\n%s" % (needle, self.log_text()),
                          text_holding)

    def raw_text(self):
        """Saves the raw lines of the current connection and returns them."""
        if os.path.exists(self.raw):
            os.remove(self.raw)
        self.type_line("/rawlog save " + self.raw)
        wait_until("irssi's raw log", lambda: os.path.exists(self.raw))
        time.sleep(0.2)  # written completely
        return read_text(self.raw)

    def join(self):
        self.type_line("/join " + CHANNEL)

    def say(self, text):
        self.type_line(text)  # the channel's window is the active one after the join

    def part(self, message):
        self.type_line("/part %s %s" % (CHANNEL, message))

    def wait_in_channel_log(self, needle):
        return self.wait_in_log(needle)

    def registered_nick(self):
        """The nick the server's welcome gave."""
        found = re.search(r"Welcome to the \S+ Internet Relay Chat Network (\S+)",
                          self.wait_in_log("Welcome to the "))
        return found.group(1) if found else None

    def quit(self, reason):
        self.type_line("/quit " + reason)
        wait_until("irssi's end", lambda: not self.running())

    def running(self):
        return subprocess.run(["tmux", "-L", self.socket_name, "has-session"], env=self.env,
                              stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL,
                              timeout=10).returncode == 0

    def close(self):
        subprocess.run(["tmux", "-L", self.socket_name, "kill-server"], env=self.env,
                       stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL, timeout=10)
        shutil.rmtree(self.home, ignore_errors=True)


class Weechat:
    """weechat-headless with a directory of its own, driven through its command pipe.
    Its buffers are logged at once (no flush delay), the raw buffer too."""

    SERVER = "kv"

    def __init__(self, port, nick, source, password=None, name="weechat"):
        self.home = tempfile.mkdtemp(prefix="kelpvane-%s-" % name)
        self.fifo = os.path.join(self.home, "fifo")
        self.logs = os.path.join(self.home, "logs")
        server = "irc.server." + self.SERVER
        commands = [
            "/set fifo.file.path " + self.fifo,
            "/set logger.file.path " + self.logs,
            "/set logger.file.flush_delay 0",
            "/server raw",
            "/command -buffer irc.irc_raw * /buffer set localvar_del_no_log",
            "/command -buffer irc.irc_raw * /logger set 9",
            "/server add %s %s/%d -notls" % (self.SERVER, HOST, port),
            "/set %s.nicks %s" % (server, nick),
            "/set %s.local_hostname %s" % (server, source),
            "/set %s.autoreconnect off" % server,
        ]
        if password:
            commands.append("/set %s.password %s" % (server, password))
        commands.append("/connect " + self.SERVER)
        self.output = open(os.path.join(self.home, "stdout.txt"), "wb")
        self.process = subprocess.Popen(
            ["weechat-headless", "--dir", self.home, "--stdout", "-r", ";".join(commands)],
            env=dict(os.environ, HOME=self.home, LANG="C.UTF-8"), stdin=subprocess.DEVNULL,
            stdout=self.output, stderr=subprocess.STDOUT)
        wait_until("weechat's command pipe", lambda: os.path.exists(self.fifo))

    def command(self, text, buffer=None):
        """Runs `text` (a command or words to say) in `buffer` (the server's by default)."""
        buffer = buffer or "irc.server." + self.SERVER
        with open(self.fifo, "w") as fifo:
            fifo.write("%s *%s\n" % (buffer, text))

    def channel_buffer(self):
        return "irc.%s.%s" % (self.SERVER, CHANNEL)

    def log_text(self, buffer=None):
        buffer = buffer or "irc.server." + self.SERVER
        return read_text(os.path.join(self.logs, buffer.lower() + ".weechatlog"))

    def raw_text(self):
        return self.log_text("irc.irc_raw")

    def all_logs(self):
        names = sorted(os.listdir(self.logs)) if os.path.isdir(self.logs) else []
        return "".join(read_text(os.path.join(self.logs, name)) for name in names)

    def wait_in_log(self, needle, buffer=None):
        def text_holding():
            text = self.log_text(buffer)
            return text if needle in text else None
        return wait_until(lambda: "%r in weechat's log:\n%s" % (needle, self.log_text(buffer)),
                          text_holding)

    def join(self):
        self.command("/join " + CHANNEL)

    def say(self, text):
        # The channel's buffer exists once weechat has seen its own JOIN.
        self.wait_in_log(" has joined ", self.channel_buffer())
        self.command(text, self.channel_buffer())

    def part(self, message):
        self.command("/part %s %s" % (CHANNEL, message))

    def wait_in_channel_log(self, needle):
        return self.wait_in_log(needle, self.channel_buffer())

    def registered_nick(self):
        found = re.search(r"Welcome to the \S+ Internet Relay Chat Network (\S+)",
                          self.wait_in_log("Welcome to the "))
        return found.group(1) if found else None

    def quit(self, reason):
        self.command("/quit " + reason)
        try:
            self.process.wait(STEP_BOUND)
        except subprocess.TimeoutExpired:
            raise AssertionError("weechat did not end after /quit")

    def close(self):
        if self.process.poll() is None:
            self.process.kill()
            self.process.wait()
        self.output.close()
        shutil.rmtree(self.home, ignore_errors=True)


def walk(client, watcher, nick):
    """The journey every client makes once registered as `nick`: join the channel, talk
    both ways, part with a message, join again. The watcher's lines, for the report."""
    seen = {}
    client.join()
    joined = watcher.joined_nick()
    if joined != nick:
        raise AssertionError("%s joined, not %s" % (joined, nick))
    client.say("hello from " + nick)
    seen["privmsg"] = watcher.expect(" PRIVMSG %s :hello from %s" % (CHANNEL, nick))
    watcher.say("hello back, " + nick)
    client.wait_in_channel_log("hello back, " + nick)
    client.part("off to sea")
    seen["part"] = watcher.expect(" PART %s" % CHANNEL)
    client.join()
    watcher.joined_nick()
    return seen


def started_server(*args, **kwargs):
    """A ServerProcess (its arguments as ServerProcess takes them) that is ready, or an
    AssertionError carrying what the server wrote."""
    server = ServerProcess(*args, **kwargs)
    if not server.wait_ready():
        server.stop()
        raise AssertionError(server.output_text())
    return server


def stop_server(server):
    """Stops the server, removes its directory, and requires exit code 0."""
    code = server.stop()
    output = server.output_text()
    server.remove()
    assert code == 0, output
