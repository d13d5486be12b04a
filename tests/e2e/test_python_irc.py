#!/usr/bin/python3
"""A real IRC client library (python3-irc) registers, is refused what it sends before
registering, and quits cleanly.

Usage: /usr/bin/python3 test_python_irc.py /path/to/kelpvane

The server runs in a temporary directory of its own with its own conf/ on a free
loopback port; its standard input is a pipe held open for its whole run, and it is
always stopped by its PID.
"""

import os
import sys
import time
import unittest

from kelpvane_server import HOST, STEP_BOUND, Reactor, ServerProcess

BINARY = None


class PythonIrcTest(unittest.TestCase):
    def setUp(self):
        self.server = ServerProcess(BINARY, "python-irc", "irc.python.test", "PythonNet",
                                    motd="Hello from the test\r\n")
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
