#!/usr/bin/python3
"""The journeys of test_journeys_standard.py on a classic server (no `protocol` line):
irssi, weechat-headless and python3-irc still connect, join, talk, part and quit, and
their logs show the classic dialect's marks as they always have: registration on NICK
alone, so a USER that follows is refused with 462; error replies without a recipient,
which weechat cannot parse; a QUIT reason that keeps its colon; NAMES lists that end
with a blank.

Usage: /usr/bin/python3 test_journeys_classic.py /path/to/kelpvane

One server for the whole script. Exits 77 (ctest: skipped) when irssi,
weechat-headless or tmux is not installed.
"""

import os
import sys
import unittest

from client_journeys import (CHANNEL, Irssi, Watcher, Weechat, started_server, stop_server,
                             wait_until, walk)
from irc_peers import Peer, nick_of
from kelpvane_server import Reactor
from needed_tools import exit_skipped_without
from tls_peers import LineClient

BINARY = None


class ClassicJourneysTest(unittest.TestCase):
    server = None

    @classmethod
    def setUpClass(cls):
        cls.server = started_server(BINARY, "journeys-classic", "irc.classic.test",
                                   "ClassicNet", motd="Welcome aboard\r\n")

    @classmethod
    def tearDownClass(cls):
        stop_server(cls.server)

    def watcher(self, nick):
        watcher = Watcher(self.server.port, nick)
        self.addCleanup(watcher.close)
        return watcher

    def test_irssi_walks_and_is_told_it_may_not_reregister(self):
        watcher = self.watcher("seal")
        irssi = Irssi("shellfish")
        self.addCleanup(irssi.close)
        irssi.connect(self.server.port, "127.0.0.2")
        self.assertEqual(irssi.registered_nick(), "shellfish")
        walk(irssi, watcher, "shellfish")
        raw = irssi.raw_text()
        irssi.quit("tide out")
        print("\nirssi's raw lines of the classic marks:\n" + "".join(
            "  %s\n" % line for line in raw.splitlines() if " 451 " in line or " 462 " in line))
        # The 462 carries no recipient: irssi takes "You" for it and shows the rest.
        marks = [line for line in irssi.log_text().splitlines() if "may not reregister" in line]
        print("irssi's log:\n" + "".join("  %s\n" % line for line in marks))
        self.assertTrue(marks)

    def test_weechat_walks_and_cannot_parse_the_error_replies(self):
        watcher = self.watcher("otter")
        weechat = Weechat(self.server.port, "barnacle", "127.0.0.3")
        self.addCleanup(weechat.close)
        self.assertEqual(weechat.registered_nick(), "barnacle")
        walk(weechat, watcher, "barnacle")
        weechat.quit("tide out")
        complaints = [line for line in weechat.all_logs().splitlines()
                      if "failed to parse" in line]
        print("\nweechat's complaints:\n" + "".join("  %s\n" % line for line in complaints))
        self.assertTrue(any('"451"' in line for line in complaints), complaints)
        self.assertTrue(any('"462"' in line for line in complaints), complaints)

    def test_a_taken_nick_is_a_collision_that_irssi_and_weechat_do_not_get_past(self):
        # Classic answers a taken nick with 436 (a nick collision), not 433: irssi drops
        # the connection and comes back with the same nick; weechat waits, nick unchanged.
        holder = LineClient(self.server.port)
        self.addCleanup(holder.close)
        holder.register("periwinkle")
        irssi = Irssi("periwinkle", "irssi-taken")
        self.addCleanup(irssi.close)
        irssi.connect(self.server.port, "127.0.0.4")
        weechat = Weechat(self.server.port, "periwinkle", "127.0.0.5", name="weechat-taken")
        self.addCleanup(weechat.close)

        # Its second try with the same nick fares as the first.
        log = wait_until("irssi's second try", lambda: irssi.log_text() if "already in use" in
                         irssi.log_text().partition("Reconnecting to ")[2] else None)
        raw = irssi.raw_text()
        print("\nirssi with a taken nick:\n" + "".join(
            "  %s\n" % line for line in log.splitlines()
            if "already in use" in line or "Reconnecting" in line or "lost" in line))
        self.assertIn(" 436 periwinkle ", raw)
        self.assertNotIn("Welcome to the ", log)
        # The 436 is seen, and what irssi does about it sent, before the log shows it.
        nicks = {line for line in raw.splitlines() if line.startswith("<< NICK ")}
        self.assertEqual(nicks, {"<< NICK periwinkle"})

        raw = weechat.wait_in_log(" 436 periwinkle ", "irc.irc_raw")
        print("weechat with a taken nick:\n" + "".join(
            "  %s\n" % line for line in raw.splitlines() if "NICK " in line or " 436 " in line))
        nicks = {line.split("\t")[-1] for line in raw.splitlines() if "\tNICK " in line}
        self.assertEqual(nicks, {"NICK periwinkle"})

    def test_python_irc_walks_and_sees_the_classic_shapes(self):
        reactor = Reactor()
        everything = []
        peers = []

        def record(connection, event):
            everything.append(event)
            for peer in peers:
                if peer.connection is connection:
                    peer.events.append(event)

        reactor.add_global_handler("all_events", record)
        peers.append(Peer(reactor, self.server.port, "limpet"))
        limpet = peers[0]
        limpet.wait_for("welcome")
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
        limpet.wait_for("part")
        whelk.connection.join(CHANNEL)
        limpet.wait_for("join", lambda e: nick_of(e) == "whelk")
        whelk.connection.quit("tide out")
        quit_event = limpet.wait_for("quit")
        whelk.wait_for("disconnect")
        print("\npython3-irc: the QUIT %s" % quit_event.arguments)
        # The reason keeps the colon the library wrote before it.
        self.assertEqual(quit_event.arguments, [":tide out"])
        # NAMES ends its list with a blank.
        names = [e.arguments[2] for e in everything if e.type == "namreply"]
        self.assertTrue(names and all(text.endswith(" ") for text in names), names)
        limpet.connection.quit()
        limpet.wait_for("disconnect")


if __name__ == "__main__":
    BINARY = os.path.abspath(sys.argv.pop(1))
    exit_skipped_without("irssi", "weechat-headless", "tmux")
    sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
    unittest.main(verbosity=2)
