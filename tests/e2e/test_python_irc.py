#!/usr/bin/python3
"""A real IRC client library (python3-irc) registers, is refused what it sends before
registering, and quits cleanly.

Usage: /usr/bin/python3 test_python_irc.py /path/to/kelpvane

The server runs in a temporary directory of its own with its own conf/ on a free
loopback port; its standard input is a pipe held open for its whole run, and it is
always stopped by its PID.
"""

import os
import shutil
import signal
import socket
import subprocess
import sys
import tempfile
import time
import unittest

import irc.client

BINARY = None
# Older releases of the library call the reactor IRC.
Reactor = getattr(irc.client, "Reactor", None) or irc.client.IRC
HOST = "127.0.0.1"
START_BOUND = 15.0  # seconds; generous for a sanitizer build
STEP_BOUND = 10.0
STOP_BOUND = 15.0


def free_port():
    with socket.socket(socket.AF_INET, socket.SOCK_STREAM) as probe:
        probe.bind((HOST, 0))
        return probe.getsockname()[1]


class ServerProcess:
    """The binary in a temporary working directory with its own conf/."""

    def __init__(self, binary):
        self.directory = tempfile.mkdtemp(prefix="kelpvane-python-irc-")
        self.port = free_port()
        conf = os.path.join(self.directory, "conf")
        os.mkdir(conf)
        settings = [
            "hostname irc.python.test",
            "network PythonNet",
            "port %d" % self.port,
            "pinginterval 90",
            "pingtimeout 120",
        ]
        with open(os.path.join(conf, "ircd.ini"), "w", newline="") as ini:
            ini.write("".join(line + "\r\n" for line in settings))
        with open(os.path.join(conf, "motd.txt"), "w", newline="") as motd:
            motd.write("Hello from the test\r\n")
        open(os.path.join(conf, "opers.ini"), "w").close()
        self.output = open(os.path.join(self.directory, "output.txt"), "wb")
        self.process = subprocess.Popen(
            [binary], cwd=self.directory, stdin=subprocess.PIPE,
            stdout=self.output, stderr=subprocess.STDOUT)

    def wait_ready(self):
        deadline = time.monotonic() + START_BOUND
        while time.monotonic() < deadline:
            if self.process.poll() is not None:
                return False
            try:
                with socket.create_connection((HOST, self.port), timeout=0.5):
                    return True
            except OSError:
                time.sleep(0.1)
        return False

    def output_text(self):
        self.output.flush()
        with open(self.output.name, "rb") as out:
            return out.read().decode("utf-8", "replace")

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
        self.process.stdin.close()
        return self.process.returncode

    def remove(self):
        self.output.close()
        shutil.rmtree(self.directory, ignore_errors=True)


class PythonIrcTest(unittest.TestCase):
    def setUp(self):
        self.server = ServerProcess(BINARY)
        self.addCleanup(self.server.remove)
        self.addCleanup(self.stop_server)
        self.assertTrue(self.server.wait_ready(), self.server.output_text())
        self.reactor = Reactor()
        self.events = []
        self.reactor.add_global_handler(
            "all_events", lambda connection, event: self.events.append(event))

    def stop_server(self):
        code = self.server.stop()
        self.assertEqual(code, 0, self.server.output_text())

    def wait_for(self, kind):
        """Index of the first event of `kind`, within the bound."""
        deadline = time.monotonic() + STEP_BOUND
        while True:
            for index, event in enumerate(self.events):
                if event.type == kind:
                    return index
            if time.monotonic() > deadline:
                raise AssertionError("no %s event; seen: %s" % (
                    kind, [(e.type, e.arguments) for e in self.events]))
            self.reactor.process_once(0.05)

    def test_register_refusal_and_quit(self):
        # With a password the library sends PASS before NICK and USER; this server has
        # no PASS command, so it is refused as an unregistered client's command.
        connection = self.reactor.server().connect(
            HOST, self.server.port, "pythonista", password="secret",
            username="py", ircname="Python Client")
        refused = self.wait_for("notregistered")
        welcome = self.wait_for("welcome")
        self.assertLess(refused, welcome)
        self.assertIn("pythonista", self.events[welcome].arguments[0])
        # A numeric without a recipient: the library takes its text as the target.
        self.assertEqual(self.events[refused].target, "You have not registered")
        # NICK alone registers; the USER that follows is refused.
        self.wait_for("alreadyregistered")
        self.wait_for("endofmotd")
        motd = [e.arguments[0] for e in self.events if e.type == "motd"]
        self.assertEqual(motd, ["- Hello from the test"])

        connection.quit("done here")
        closing = self.wait_for("error")
        # The library writes the reason after a colon, and the server keeps that colon
        # as part of the reason.
        self.assertIn("(:done here)", self.events[closing].target or
                      " ".join(self.events[closing].arguments))
        self.wait_for("disconnect")
        self.assertFalse(connection.is_connected())


if __name__ == "__main__":
    BINARY = os.path.abspath(sys.argv[1])
    unittest.main(argv=sys.argv[:1], verbosity=2)
