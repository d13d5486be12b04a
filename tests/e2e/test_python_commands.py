#!/usr/bin/python3
"""Two real IRC clients (python3-irc) use AWAY, INVITE and LIST.

Usage: /usr/bin/python3 test_python_commands.py /path/to/kelpvane

The server runs in a temporary directory of its own with its own conf/ on a free
loopback port; its standard input is a pipe held open for its whole run, and it is
always stopped by its PID.
"""

import os
import sys
import unittest

from irc_peers import PeersTest, nick_of


class PythonCommandsTest(PeersTest):
    SERVER = ("commands", "irc.commands.test", "CommandsNet")

    def setUp(self):
        super().setUp()
        self.alice = self.connect("alice")
        self.bob = self.connect("bob")

    def test_away_answers_private_messages(self):
        self.bob.connection.send_raw("AWAY :gone fishing")
        self.bob.wait_for("nowaway")
        self.alice.connection.privmsg("bob", "are you there?")
        away = self.alice.wait_for("away")
        self.assertEqual(away.arguments, ["bob", "gone fishing"])
        said = self.bob.wait_for("privmsg")
        self.assertEqual((nick_of(said), said.arguments[0]), ("alice", "are you there?"))
        self.bob.connection.send_raw("AWAY")
        self.bob.wait_for("unaway")
        self.alice.connection.privmsg("bob", "and now?")
        self.bob.wait_for("privmsg")
        self.assertTrue(self.alice.nothing_of("away"))

    def test_invite_reaches_the_target(self):
        self.alice.connection.join("#Den")
        self.alice.wait_for("endofnames")
        self.alice.connection.invite("bob", "#den")
        inviting = self.alice.wait_for("inviting")
        self.assertEqual(inviting.arguments, ["bob", "#den"])
        invite = self.bob.wait_for("invite")
        self.assertEqual((nick_of(invite), invite.target, invite.arguments),
                         ("alice", "bob", ["#Den"]))

    def test_list_shows_every_channel(self):
        self.alice.connection.join("#one")
        self.alice.wait_for("endofnames")
        self.bob.connection.join("#one")
        self.bob.wait_for("endofnames")
        self.bob.connection.join("#two")
        self.bob.wait_for("endofnames")
        self.bob.connection.topic("#two", "second: channel")
        self.bob.wait_for("topic")
        self.alice.connection.list()
        self.alice.wait_for("liststart")
        first = self.alice.wait_for("list")
        second = self.alice.wait_for("list")
        self.alice.wait_for("listend")
        self.assertEqual(first.arguments, ["#one", "2", ""])
        self.assertEqual(second.arguments, ["#two", "1", "second: channel"])


if __name__ == "__main__":
    if len(sys.argv) < 2:
        sys.exit(__doc__)
    PeersTest.binary = os.path.abspath(sys.argv.pop(1))
    unittest.main()
