#!/usr/bin/python3
"""Two real IRC clients (python3-irc) on one journey through the server.

They join a channel, exchange channel and private messages, one changes its nick, sets
and reads a topic, kicks the other, who joins again and parts, and both quit. Every
step is checked on what the other client receives.

Usage: /usr/bin/python3 test_python_journey.py /path/to/kelpvane

The server runs in a temporary directory of its own with its own conf/ on a free
loopback port; its standard input is a pipe held open for its whole run, and it is
always stopped by its PID.
"""

import os
import sys
import unittest

from irc_peers import PeersTest, nick_of


class PythonJourneyTest(PeersTest):
    SERVER = ("journey", "irc.journey.test", "JourneyNet")

    def test_journey(self):
        alice = self.connect("alice")
        bob = self.connect("bob")

        # Joining: the creator gets operator status, the second joiner is announced.
        alice.connection.join("#journey")
        names = alice.wait_for("namreply")
        self.assertEqual(names.arguments[2].split(), ["@alice"])
        bob.connection.join("#Journey")
        joined = alice.wait_for("join", lambda e: nick_of(e) == "bob")
        self.assertEqual(joined.target, "#journey")
        names = bob.wait_for("namreply")
        self.assertEqual(names.arguments[2].split(), ["@alice", "bob"])

        # Channel messages reach the other member, not the sender.
        alice.connection.privmsg("#journey", "hello, channel")
        said = bob.wait_for("pubmsg")
        self.assertEqual((nick_of(said), said.target, said.arguments[0]),
                         ("alice", "#journey", "hello, channel"))
        self.assertTrue(alice.nothing_of("pubmsg"))
        bob.connection.notice("#journey", "a notice: with a colon")
        noticed = alice.wait_for("pubnotice")
        self.assertEqual(noticed.arguments[0], "a notice: with a colon")

        # A private message.
        bob.connection.privmsg("alice", "just between us")
        private = alice.wait_for("privmsg")
        self.assertEqual((nick_of(private), private.target, private.arguments[0]),
                         ("bob", "alice", "just between us"))

        # A nick change is told to the channel peer.
        alice.connection.nick("alicia")
        changed = bob.wait_for("nick")
        self.assertEqual((nick_of(changed), changed.target), ("alice", "alicia"))
        alice.wait_for("nick")

        # Setting a topic, and reading it back.
        alice.connection.topic("#journey", "the topic: of the day")
        topic = bob.wait_for("topic")
        self.assertEqual((nick_of(topic), topic.target, topic.arguments[0]),
                         ("alicia", "#journey", "the topic: of the day"))
        bob.connection.topic("#journey")
        current = bob.wait_for("currenttopic")
        self.assertEqual(current.arguments, ["#journey", "the topic: of the day"])
        setter = bob.wait_for("topicinfo")
        self.assertEqual(setter.arguments[:2], ["#journey", "alicia"])

        # A kick: both hear it, and the kicked one no longer hears the channel.
        alice.connection.kick("#journey", "bob", "enough for now")
        for peer in (alice, bob):
            kicked = peer.wait_for("kick")
            self.assertEqual((nick_of(kicked), kicked.target, kicked.arguments),
                             ("alicia", "#journey", ["bob", "enough for now"]))
        alice.connection.privmsg("#journey", "bob is gone")
        self.assertTrue(bob.nothing_of("pubmsg", after=[alice]))

        # Joining again and parting.
        bob.connection.join("#journey")
        alice.wait_for("join", lambda e: nick_of(e) == "bob")
        bob.connection.part("#journey", "see you")
        parted = alice.wait_for("part")
        self.assertEqual((nick_of(parted), parted.target), ("bob", "#journey"))
        bob.wait_for("part")

        # Quitting: a peer in a shared channel hears the QUIT with its reason.
        bob.connection.join("#journey")
        alice.wait_for("join", lambda e: nick_of(e) == "bob")
        alice.connection.quit("good night")
        quit_event = bob.wait_for("quit")
        self.assertEqual(nick_of(quit_event), "alicia")
        self.assertIn("good night", quit_event.arguments[0])
        alice.wait_for("disconnect")
        bob.connection.quit()
        bob.wait_for("disconnect")


if __name__ == "__main__":
    if len(sys.argv) < 2:
        sys.exit(__doc__)
    PeersTest.binary = os.path.abspath(sys.argv.pop(1))
    unittest.main()
