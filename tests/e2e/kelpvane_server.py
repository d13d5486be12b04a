"""The server binary for the Python end-to-end tests: a temporary working directory
with its own conf/, a free loopback port, standard input a pipe held open for the whole
run, and a stop by its PID. Standard output (the console's texts) and standard error
(the event log, as without a terminal) go to files of their own.
"""

import os
import shutil
import signal
import socket
import subprocess
import tempfile
import time

import irc.client

HOST = "127.0.0.1"
START_BOUND = 15.0  # seconds; generous for a sanitizer build
STEP_BOUND = 10.0
STOP_BOUND = 15.0

# Older releases of the library call the reactor IRC.
Reactor = getattr(irc.client, "Reactor", None) or irc.client.IRC


def free_port():
    with socket.socket(socket.AF_INET, socket.SOCK_STREAM) as probe:
        probe.bind((HOST, 0))
        return probe.getsockname()[1]


class ServerProcess:
    """The binary in a temporary working directory with its own conf/."""

    def __init__(self, binary, name, hostname, network, motd="", settings=(), prepare=None):
        """`settings`: more lines for ircd.ini; `prepare(directory)` runs before the start."""
        self.directory = tempfile.mkdtemp(prefix="kelpvane-%s-" % name)
        self.port = free_port()
        conf = os.path.join(self.directory, "conf")
        os.mkdir(conf)
        settings = [
            "hostname " + hostname,
            "network " + network,
            "port %d" % self.port,
            "pinginterval 90",
            "pingtimeout 120",
        ] + list(settings)
        with open(os.path.join(conf, "ircd.ini"), "w", newline="") as ini:
            ini.write("".join(line + "\r\n" for line in settings))
        with open(os.path.join(conf, "motd.txt"), "w", newline="") as motd_file:
            motd_file.write(motd)
        open(os.path.join(conf, "opers.ini"), "w").close()
        if prepare is not None:
            prepare(self.directory)
        self.binary = binary
        self.output = open(os.path.join(self.directory, "output.txt"), "wb")
        self.errors = open(os.path.join(self.directory, "events.txt"), "ab")
        self.process = self._start()

    def _start(self):
        return subprocess.Popen(
            [self.binary], cwd=self.directory, stdin=subprocess.PIPE,
            stdout=self.output, stderr=self.errors)

    def restart(self):
        """Stops the server and starts it again in the same directory, its output in a
        file of its own (so wait_ready sees the new run's lines). Returns the exit code
        of the run that was stopped."""
        code = self.stop()
        self.output.close()
        runs = len([name for name in os.listdir(self.directory) if name.startswith("output")])
        self.output = open(os.path.join(self.directory, "output-%d.txt" % (runs + 1)), "wb")
        self.process = self._start()
        return code

    def wait_ready(self, probe=True):
        """Whether the port accepts within the bound while the server runs. With `probe`
        false it waits for the "Ready." line instead: no client has come and gone, so the
        server still holds the single listening slot it starts with."""
        deadline = time.monotonic() + START_BOUND
        while time.monotonic() < deadline:
            if self.process.poll() is not None:
                return False
            if not probe:
                if "Ready." in self.output_text().splitlines():
                    return True
                time.sleep(0.05)
                continue
            try:
                with socket.create_connection((HOST, self.port), timeout=0.5):
                    return True
            except OSError:
                time.sleep(0.1)
        return False

    def output_text(self):
        if not self.output.closed:
            self.output.flush()
        with open(self.output.name, "rb") as out:
            return out.read().decode("utf-8", "replace")

    def events_text(self):
        """Standard error of every run so far: the event log's lines."""
        self.errors.flush()
        with open(self.errors.name, "rb") as errors:
            return errors.read().decode("utf-8", "replace")

    def stop(self):
        """SIGTERM by PID; SIGKILL by PID if it outlives the bound. Returns the code."""
        if self.process.poll() is None:
            os.kill(self.process.pid, signal.SIGTERM)
            try:
                self.process.wait(STOP_BOUND)
            except subprocess.TimeoutExpired:
                os.kill(self.process.pid, signal.SIGKILL)
                self.process.wait()
                return None
        if self.process.stdin is not None:
            self.process.stdin.close()
        return self.process.returncode

    def remove(self):
        self.output.close()
        self.errors.close()
        shutil.rmtree(self.directory, ignore_errors=True)
