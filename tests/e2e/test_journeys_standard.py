#!/usr/bin/python3
"""irssi, weechat-headless and python3-irc on a journey through a `protocol standard`
server: each connects, registers, joins a channel, talks, parts and quits, and its own
logs (irssi's and weechat's logs and raw logs, python3-irc's events) hold no error line.
irssi and weechat find their nick taken and pick another on their own; weechat
negotiates server-time and multi-prefix.

Usage: /usr/bin/python3 test_journeys_standard.py /path/to/kelpvane

One server for the whole script; each client connects from a loopback address of its
own. Exits 77 (ctest: skipped) when irssi, weechat-headless or tmux is not installed.
"""

import os
import sys
import unittest

from client_journeys import (CHANNEL, IRSSI_ERRORS, IRSSI_RAW_ERRORS, WEECHAT_ERRORS, Irssi,
                             Watcher, Weechat, error_lines, started_server, stop_server, walk)
from irc_peers import Peer, nick_of
from kelpvane_server import Reactor
from needed_tools import exit_skipped_without
from tls_peers import LineClient

BINARY = None


class StandardJourneysTest(unittest.TestCase):
    server = None

    @classmethod
    def setUpClass(cls):
        cls.server = started_server(BINARY, "journeys-standard", "irc.std.test", "StdNet",
                                   motd="Welcome aboard\r\n", settings=["protocol standard"])

    @classmethod
    def tearDownClass(cls):
        stop_server(cls.server)

    def hold_nick(self, nick):
        holder = LineClient(self.server.port)
        self.addCleanup(holder.close)
        holder.register(nick)

    def check_part_and_quit(self, seen):
        """The PART carries its message and the QUIT reason has no colon of its own."""
        self.assertTrue(seen["part"].rstrip().endswith(" :off to sea"), seen["part"])
        self.assertTrue(seen["quit"].rstrip().endswith("tide out"), seen["quit"])
        self.assertNotIn("::", seen["quit"])

    def test_irssi_takes_another_nick_and_walks_without_errors(self):
        watcher = Watcher(self.server.port, "seal")
        self.addCleanup(watcher.close)
        self.hold_nick("shellfish")
        irssi = Irssi("shellfish")
        self.addCleanup(irssi.close)
        irssi.connect(self.server.port, "127.0.0.2")
        nick = irssi.registered_nick()
        self.assertNotEqual(nick, "shellfish")
        self.assertTrue(nick.startswith("shellfis"), nick)  # irssi may replace the last letter

        seen = walk(irssi, watcher, nick)
        raw = irssi.raw_text()
        irssi.quit("tide out")
        seen["quit"] = watcher.expect(" QUIT ")
        self.check_part_and_quit(seen)
        print("\nirssi as %s, the watcher saw:\n%s" % (nick, "".join(
            "  %s\n" % line.rstrip() for line in seen.values())))
        print("irssi's raw lines about the taken nick:\n" + "".join(
            "  %s\n" % line for line in raw.splitlines() if " 433 " in line or " NICK " in line))

        errors = (error_lines(irssi.log_text(), IRSSI_ERRORS) +
                  error_lines(raw, IRSSI_RAW_ERRORS))
        self.assertEqual(errors, [])

    def test_weechat_takes_another_nick_negotiates_and_walks_without_errors(self):
        watcher = Watcher(self.server.port, "otter")
        self.addCleanup(watcher.close)
        self.hold_nick("barnacle")
        weechat = Weechat(self.server.port, "barnacle", "127.0.0.3")
        self.addCleanup(weechat.close)
        nick = weechat.registered_nick()
        self.assertNotEqual(nick, "barnacle")
        self.assertTrue(nick.startswith("barnacle"), nick)

        seen = walk(weechat, watcher, nick)
        # Once it quits, the server's closing ERROR line is shown as weechat shows every
        # ERROR, with its error mark: the check of the marks stops before the quit.
        before_quit = weechat.all_logs()
        weechat.quit("tide out")
        seen["quit"] = watcher.expect(" QUIT ")
        self.check_part_and_quit(seen)
        raw = weechat.raw_text()
        print("\nweechat as %s, the watcher saw:\n%s" % (nick, "".join(
            "  %s\n" % line.rstrip() for line in seen.values())))
        print("weechat's raw lines of CAP and the taken nick:\n" + "".join(
            "  %s\n" % line for line in raw.splitlines()
            if "CAP " in line or " 433 " in line or "\tNICK " in line))

        errors = error_lines(before_quit, WEECHAT_ERRORS) + error_lines(
            weechat.all_logs(), [mark for mark in WEECHAT_ERRORS if mark != "=!="])
        acks = [line for line in raw.splitlines() if " CAP " in line and " ACK " in line]
        self.assertTrue(acks, raw)
        acked = " ".join(acks).replace(":", " ").split()
        for capability in ("server-time", "multi-prefix"):
            self.assertIn(capability, acked)
        # What the watcher said reached weechat with its time.
        said = [line for line in raw.splitlines() if "PRIVMSG %s :hello back" % CHANNEL in line]
        self.assertEqual(len(said), 1, raw)
        self.assertRegex(said[0], r"\t@time=\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d\.\d{3}Z :otter!")
        self.assertEqual(errors, [])

    def test_python_irc_walks_without_errors(self):
        reactor = Reactor()
        peers = []
        everything = []  # every event either peer received

        def record(connection, event):
            everything.append(event)
            for peer in peers:
                if peer.connection is connection:
                    peer.events.append(event)

        reactor.add_global_handler("all_events", record)
        peers.append(Peer(reactor, self.server.port, "limpet"))
        limpet = peers[0]
        self.assertEqual(limpet.wait_for("welcome").target, "limpet")
        peers.append(Peer(reactor, self.server.port, "whelk"))
        whelk = peers[1]
        whelk.wait_for("welcome")

        limpet.connection.join(CHANNEL)
        limpet.wait_for("endofnames")
        whelk.connection.join(CHANNEL)
        limpet.wait_for("join", lambda e: nick_of(e) == "whelk")
        limpet.connection.privmsg(CHANNEL, "hello from limpet")
        self.assertEqual(whelk.wait_for("pubmsg").arguments, ["hello from limpet"])
        whelk.connection.part(CHANNEL, "off to sea")
        parted = limpet.wait_for("part")
        whelk.connection.join(CHANNEL)
        limpet.wait_for("join", lambda e: nick_of(e) == "whelk")
        whelk.connection.quit("tide out")
        quit_event = limpet.wait_for("quit")
        whelk.wait_for("disconnect")
        limpet.sync()
        print("\npython3-irc: the PART %s, the QUIT %s" % (parted.arguments,
                                                           quit_event.arguments))
        refused = [(e.type, e.arguments) for e in everything
                   if e.type in ("notregistered", "alreadyregistered", "unknowncommand",
                                 "needmoreparams", "nosuchnick")]
        self.assertEqual(refused, [])
        # The words the classic dialect mangles arrive as they were sent.
        self.assertEqual(parted.arguments, ["off to sea"])
        self.assertTrue(quit_event.arguments[0].endswith("tide out"), quit_event.arguments)
        self.assertNotIn(":tide out", quit_event.arguments[0])
        names = [e.arguments[2] for e in everything if e.type == "namreply"]
        self.assertTrue(names and not any(text.endswith(" ") for text in names), names)
        self.assertEqual([e for e in everything if e.type == "notopic"], [])
        limpet.connection.quit()
        limpet.wait_for("disconnect")


if __name__ == "__main__":
    BINARY = os.path.abspath(sys.argv.pop(1))
    exit_skipped_without("irssi", "weechat-headless", "tmux")
    sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
    unittest.main(verbosity=2)
