#!/usr/bin/python3
"""Real IRC clients (python3-irc) read the standard dialect's command results: OPER's
381, WHO's rows, WHOIS with its away and operator lines, reasons without a stray colon,
and no error for a NOTICE.

Usage: /usr/bin/python3 test_python_standard_commands.py /path/to/kelpvane

The server runs in a temporary directory of its own with its own conf/ on a free
loopback port; its standard input is a pipe held open for its whole run, and it is
always stopped by its PID.
"""

import os
import sys
import unittest

from irc_peers import PeersTest, nick_of


class StandardCommandsTest(PeersTest):
    SERVER = ("standard-commands", "irc.standard.test", "StandardNet")
    SETTINGS = ("protocol standard",)

    def prepare(self, directory):
        with open(os.path.join(directory, "conf", "opers.ini"), "w", newline="") as opers:
            opers.write("root,secret,o\r\n")

    def setUp(self):
        super().setUp()
        self.alice = self.connect("alice")
        self.bob = self.connect("bob")

    def join_both(self, channel):
        for peer in (self.alice, self.bob):
            peer.connection.join(channel)
            peer.wait_for("endofnames")

    def test_oper_gets_381(self):
        self.alice.connection.oper("root", "secret")
        self.alice.wait_for("youreoper")

    def test_who_lists_the_channel(self):
        self.join_both("#den")
        self.bob.connection.send_raw("AWAY :out")
        self.bob.wait_for("nowaway")
        self.alice.connection.who("#den")
        rows = [self.alice.wait_for("whoreply"), self.alice.wait_for("whoreply")]
        end = self.alice.wait_for("endofwho")
        self.assertEqual(end.arguments[0], "#den")
        self.assertEqual([(row.arguments[0], row.arguments[4], row.arguments[5]) for row in rows],
                         [("#den", "alice", "H@"), ("#den", "bob", "G")])
        for row in rows:
            self.assertEqual(row.arguments[3], "irc.standard.test")
            self.assertTrue(row.arguments[6].startswith("0 "), row.arguments)

    def test_whois_of_an_away_operator(self):
        self.join_both("#den")
        self.bob.connection.oper("root", "secret")
        self.bob.wait_for("youreoper")
        self.bob.connection.send_raw("AWAY :lunch")
        self.bob.wait_for("nowaway")
        self.alice.connection.whois(["bob"])
        self.assertEqual(self.alice.wait_for("whoisuser").arguments[0], "bob")
        self.assertEqual(self.alice.wait_for("whoischannels").arguments, ["bob", "#den"])
        self.assertEqual(self.alice.wait_for("away").arguments, ["bob", "lunch"])
        self.alice.wait_for("whoisoperator")
        self.assertEqual(self.alice.wait_for("endofwhois").arguments[0], "bob")
        self.alice.connection.whois(["ghost"])
        self.alice.wait_for("nosuchnick")
        self.assertEqual(self.alice.wait_for("endofwhois").arguments[0], "ghost")

    def test_reasons_arrive_without_a_stray_colon(self):
        self.join_both("#den")
        self.alice.connection.kick("#den", "bob")
        kick = self.bob.wait_for("kick")
        self.assertEqual(kick.arguments, ["bob", "alice"])
        self.bob.connection.join("#den")
        self.bob.wait_for("endofnames")
        self.bob.connection.part("#den", "see you: later")
        part = self.alice.wait_for("part")
        self.assertEqual((nick_of(part), part.arguments), ("bob", ["see you: later"]))
        self.bob.connection.join("#den")
        self.bob.wait_for("endofnames")
        self.bob.connection.quit("bye: all")
        quit_event = self.alice.wait_for("quit")
        self.assertEqual((nick_of(quit_event), quit_event.arguments),
                         ("bob", ["Quit: bye: all"]))

    def test_notice_draws_no_error(self):
        self.alice.connection.notice("ghost", "anyone?")
        self.alice.connection.notice("#nowhere", "anyone?")
        self.alice.connection.privmsg("bob", "after the notices")
        self.bob.wait_for("privmsg")
        self.assertTrue(self.alice.nothing_of("nosuchnick"))
        self.assertTrue(self.alice.nothing_of("nosuchchannel"))


if __name__ == "__main__":
    if len(sys.argv) < 2:
        sys.exit(__doc__)
    PeersTest.binary = os.path.abspath(sys.argv.pop(1))
    unittest.main()
