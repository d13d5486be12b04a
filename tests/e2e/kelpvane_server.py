"""The server binary for the Python end-to-end tests: a temporary working directory
with its own conf/, a free port, standard input a pipe held open for the whole run, and
a stop by its PID. Standard output (the console's texts) and standard error (the event
log, as without a terminal) go to files of their own.
"""

import os
import shutil
import signal
import socket
import subprocess
import sys
import tempfile
import time

import irc.client

from free_ports import free_port

HOST = "127.0.0.1"
START_BOUND = 15.0  # seconds; generous for a sanitizer build
STEP_BOUND = 10.0
STOP_BOUND = 15.0

# Older releases of the library call the reactor IRC.
Reactor = getattr(irc.client, "Reactor", None) or irc.client.IRC


# A setting's value ("tlsport " + CHOSEN_PORT) that ServerProcess replaces with a
# free_port() of its own choosing, and chooses again when a start finds that port taken.
CHOSEN_PORT = "<chosen port>"
# Starts on a fresh port after a taken one: two tests drawing the same free number twice
# running is already rare.
START_ATTEMPTS = 4
REFUSED_EXIT = 1


class ServerProcess:
    """The binary in a temporary working directory with its own conf/."""

    def __init__(self, binary, name, hostname, network, motd="", settings=(), prepare=None):
        """`settings`: more lines for ircd.ini; `prepare(directory)` runs before the start.
        The port line comes with a port the harness chooses; read ports (port, port_of)
        after wait_ready, which may choose again."""
        self.directory = tempfile.mkdtemp(prefix="kelpvane-%s-" % name)
        conf = os.path.join(self.directory, "conf")
        os.mkdir(conf)
        lines = [
            "hostname " + hostname,
            "network " + network,
            "port " + CHOSEN_PORT,
            "pinginterval 90",
            "pingtimeout 120",
        ] + list(settings)
        self.settings = []
        self.chosen = []  # the lines whose port the harness chose, by index
        for line in lines:
            key, _, value = line.partition(" ")
            if value == CHOSEN_PORT:
                self.chosen.append(len(self.settings))
                line = "%s %d" % (key, free_port())
            self.settings.append(line)
        self._write_settings()
        with open(os.path.join(conf, "motd.txt"), "w", newline="") as motd_file:
            motd_file.write(motd)
        open(os.path.join(conf, "opers.ini"), "w").close()
        if prepare is not None:
            prepare(self.directory)
        self.binary = binary
        self.output = open(os.path.join(self.directory, "output.txt"), "wb")
        self.errors = open(os.path.join(self.directory, "events.txt"), "ab")
        self.process = self._start()

    @property
    def port(self):
        return self.port_of("port")

    def port_of(self, key):
        """The number `key` has in conf/ircd.ini as written, None when it has none."""
        ports = [int(line.split(" ", 1)[1]) for line in self.settings
                 if line.split(" ", 1)[0] == key]
        return ports[-1] if ports else None

    def _write_settings(self):
        with open(os.path.join(self.directory, "conf", "ircd.ini"), "w", newline="") as ini:
            ini.write("".join(line + "\r\n" for line in self.settings))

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
        server still holds the single listening slot it starts with. A server that ends
        because a port the harness chose is taken (another test drew the same number) is
        started again on a fresh one, a few times at most, each with the whole bound; any
        other end is reported at once."""
        for attempt in range(1, START_ATTEMPTS + 1):
            if self._wait_ready_once(probe):
                return True
            if attempt == START_ATTEMPTS or not self._choose_again_after_taken_port():
                return False

    def _choose_again_after_taken_port(self):
        """After a run that ended on a taken port the harness chose: a fresh one for that
        setting, conf/ircd.ini written again, the run's output dropped (a refused start
        writes no events) and the server started again. False (and nothing done) otherwise."""
        if self.process.poll() != REFUSED_EXIT:
            return False
        lines = self.output_text().splitlines()
        for index in self.chosen:
            key, _, value = self.settings[index].partition(" ")
            # The start-up's last line when the listener cannot bind (for the TLS port too;
            # with bind set, it names the address: "port N on ::1 is already in use").
            if not lines or not (lines[-1].startswith("port %s " % value)
                                 and lines[-1].endswith(" is already in use")):
                continue
            fresh = free_port()
            sys.stderr.write("[e2e] %s %s was taken before the server could listen on it; "
                             "starting again with %s %d\n" % (key, value, key, fresh))
            self.settings[index] = "%s %d" % (key, fresh)
            self._write_settings()
            if self.process.stdin is not None:
                self.process.stdin.close()
            self.output.seek(0)
            self.output.truncate()
            self.process = self._start()
            return True
        return False

    def _wait_ready_once(self, probe):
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
