#!/usr/bin/python3
"""irssi and weechat-headless connect to a private `protocol standard` server (its
`password` a hash from --hash-password) with their own password settings: the right
password registers them, a wrong one gets 464 and no welcome.

Usage: /usr/bin/python3 test_journeys_password.py /path/to/kelpvane

One server for the whole script; each client connects from a loopback address of its
own (a failed password holds back that address's next try for a while). Exits 77
(ctest: skipped) when irssi, weechat-headless or tmux is not installed.
"""

import os
import subprocess
import sys
import unittest

from client_journeys import Irssi, Weechat, started_server, stop_server, wait_until
from kelpvane_server import STEP_BOUND
from needed_tools import exit_skipped_without

BINARY = None
PASSWORD = "sesame"
REFUSED = "Password incorrect"


class PasswordJourneysTest(unittest.TestCase):
    server = None

    @classmethod
    def setUpClass(cls):
        made = subprocess.run([BINARY, "--hash-password"], input="%s\n" % PASSWORD,
                              capture_output=True, text=True, timeout=STEP_BOUND)
        hashed = made.stdout.strip()
        assert hashed.startswith("$"), made.stdout + made.stderr
        cls.server = started_server(BINARY, "journeys-password", "irc.private.test",
                                   "PrivateNet", settings=["protocol standard",
                                                           "password " + hashed])

    @classmethod
    def tearDownClass(cls):
        stop_server(cls.server)

    def test_irssi_with_its_password_setting(self):
        right = Irssi("coral", "irssi-right")
        self.addCleanup(right.close)
        right.connect(self.server.port, "127.0.0.2", PASSWORD)
        self.assertEqual(right.registered_nick(), "coral")
        self.assertNotIn(REFUSED, right.log_text())
        raw = right.raw_text()
        self.assertIn("<< PASS ", raw)
        print("\nirssi with the right password:\n" + "".join(
            "  %s\n" % line for line in raw.splitlines() if " 001 " in line))

        wrong = Irssi("urchin", "irssi-wrong")
        self.addCleanup(wrong.close)
        wrong.connect(self.server.port, "127.0.0.3", "guess")
        log = wrong.wait_in_log(REFUSED)
        refused = [line for line in log.splitlines() if REFUSED in line or "Closing" in line]
        print("irssi with a wrong password:\n" + "".join("  %s\n" % line for line in refused))
        self.assertNotIn("Welcome to the ", wrong.log_text())
        self.check_event_log("127.0.0.3")

    def test_weechat_with_its_password_setting(self):
        right = Weechat(self.server.port, "kelp", "127.0.0.4", PASSWORD, "weechat-right")
        self.addCleanup(right.close)
        self.assertEqual(right.registered_nick(), "kelp")
        raw = right.raw_text()
        self.assertIn("\tPASS ", raw)
        print("\nweechat with the right password:\n" + "".join(
            "  %s\n" % line for line in raw.splitlines() if " 001 " in line))

        wrong = Weechat(self.server.port, "wrack", "127.0.0.5", "guess", "weechat-wrong")
        self.addCleanup(wrong.close)
        log = wrong.wait_in_log(REFUSED)
        wait_until("weechat's disconnection", lambda: "disconnected" in wrong.log_text())
        refused = [line for line in wrong.log_text().splitlines()
                   if REFUSED in line or "Closing" in line or "disconnected" in line]
        print("weechat with a wrong password:\n" + "".join("  %s\n" % line for line in refused))
        self.assertNotIn("Welcome to the ", log)
        self.assertNotIn(" 001 ", wrong.raw_text())
        self.check_event_log("127.0.0.5")

    def check_event_log(self, address):
        """The failure is recorded by address, never with the text tried."""
        events = wait_until("a pass-failed event for " + address, lambda: [
            line for line in self.server.events_text().splitlines()
            if "pass-failed" in line and "addr=%s" % address in line])
        print("the event log: " + events[0])
        self.assertNotIn("guess", self.server.events_text())
        self.assertNotIn(PASSWORD, self.server.events_text())


if __name__ == "__main__":
    BINARY = os.path.abspath(sys.argv.pop(1))
    exit_skipped_without("irssi", "weechat-headless", "tmux")
    sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
    unittest.main(verbosity=2)
