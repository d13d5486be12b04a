#!/usr/bin/python3
"""The event log of the real binary in plain mode, as a service manager runs it
(standard input on /dev/null): standard output holds the console's texts alone, every
one of them from the start-up to the closing texts and nothing else, standard error the
events in order, each with its ISO 8601 local time stamp, and the file `logfile` names
the same lines.

Usage: /usr/bin/python3 test_event_log.py /path/to/kelpvane
"""

import os
import re
import signal
import subprocess
import sys
import time
import unittest

from fault_clients import Client
from kelpvane_server import STEP_BOUND, STOP_BOUND, ServerProcess

BINARY = None
STAMPED = re.compile(r"^\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d[+-]\d\d:\d\d (.*)$")
VERSION = "Kelpvane-1.0.0-testing"


def console_texts(port):
    """Every line the console writes in plain mode for a run of this test's
    configuration (an empty message of the day) that ends with no client connected."""
    return [
        VERSION,
        "A small, fast IRC server for thirty users, written by the Kelpvane team.",
        "Free software: built to cost nothing when idle and to relay at once when busy.",
        "",
        "Loading Kelpvane configuration file...",
        "",
        "Max connections: 30",
        "Port: %d" % port,
        "Hostname: irc.events.test",
        "Network name: EventNet",
        "Ping interval: 90 seconds",
        "Ping timeout: 120 seconds",
        "",
        "Caching MOTD to RAM... OK! (0 bytes)",
        "",
        "Initializing server... OK!",
        "Kelpvane is listening for connections on port %d." % port,
        "",
        "Ready.",
        "Releasing all socket handles... done!",
        "",
        "Thank you for using %s." % VERSION,
        "You are now back in the mundane world of DOS.",
    ]


class PlainModeServer(ServerProcess):
    """Standard input on the null device: end of input at once, no console to ask."""

    def _start(self):
        return subprocess.Popen([self.binary], cwd=self.directory, stdin=subprocess.DEVNULL,
                                stdout=self.output, stderr=self.errors)


def write_opers(directory):
    path = os.path.join(directory, "conf", "opers.ini")
    with open(path, "w") as opers:
        opers.write("root,right-password,o\r\n")
    os.chmod(path, 0o600)


class EventLogTest(unittest.TestCase):
    maxDiff = None

    def setUp(self):
        self.server = PlainModeServer(BINARY, "events", "irc.events.test", "EventNet",
                                      settings=["logfile events.log"], prepare=write_opers)
        self.addCleanup(self.server.remove)
        self.addCleanup(self.server.stop)

    def wait_for_event(self, word):
        deadline = time.monotonic() + STEP_BOUND
        while time.monotonic() < deadline:
            if any(line.split(" ")[1:2] == [word] for line in self.server.events_text().splitlines()):
                return True
            time.sleep(0.05)
        return False

    def test_console_texts_on_stdout_and_the_events_in_order_on_stderr(self):
        # No probe: a probing connection would be an event of its own.
        self.assertTrue(self.server.wait_ready(probe=False), self.server.output_text())
        self.assertTrue(self.wait_for_event("start"), self.server.events_text())

        client = Client(self.server.port)
        self.assertTrue(client.register("alice"))
        client.send("OPER root wrong-password\r\n")
        self.assertIsNotNone(client.wait_for(b" 464 "))
        client.send("QUIT :off to \"sea\"\r\n")
        self.assertIsNotNone(client.wait_for(b"ERROR :Closing Link:"))
        client.close()
        self.assertTrue(self.wait_for_event("quit"), self.server.events_text())

        os.kill(self.server.process.pid, signal.SIGTERM)
        self.assertEqual(self.server.process.wait(STOP_BOUND), 0)

        # The whole output, split on the newline alone: an event, a stray carriage
        # return or a lost text anywhere shows, and so does a line left unfinished.
        self.assertEqual(self.server.output_text().split("\n"),
                         console_texts(self.server.port) + [""])

        stderr = self.server.events_text().splitlines()
        events = []
        for line in stderr:
            match = STAMPED.match(line)
            self.assertIsNotNone(match, "not an event line: " + line)
            events.append(match.group(1))
        self.assertEqual(events, [
            "start",
            "connect slot=1 addr=127.0.0.1 via=plain",
            "register slot=1 nick=alice addr=127.0.0.1",
            "oper-failed slot=1 name=root addr=127.0.0.1",
            'quit slot=1 nick=alice reason=":off to \\"sea\\""',
            "stop",
        ])
        # The file has the same lines, time stamps and all.
        with open(os.path.join(self.server.directory, "events.log")) as log:
            self.assertEqual(log.read().splitlines(), stderr)
        self.assertEqual(os.stat(os.path.join(self.server.directory, "events.log")).st_mode & 0o137, 0)


if __name__ == "__main__":
    BINARY = sys.argv.pop(1)
    unittest.main()
