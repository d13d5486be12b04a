"""Real IRC clients (python3-irc) for the end-to-end tests: a peer that records every
event it receives, and a test case that starts a server and connects peers to it.
"""

import time
import unittest

import irc.client

from kelpvane_server import HOST, STEP_BOUND, Reactor, ServerProcess


class Peer:
    """One irc.client connection and every event it has received."""

    def __init__(self, reactor, port, nick):
        self.reactor = reactor
        self.events = []
        self.connection = reactor.server().connect(HOST, port, nick)

    def wait_for(self, kind, check=lambda event: True):
        """The first not yet seen event of `kind` that passes `check`, within the bound."""
        deadline = time.monotonic() + STEP_BOUND
        while True:
            for index, event in enumerate(self.events):
                if event.type == kind and check(event):
                    del self.events[:index + 1]
                    return event
            if time.monotonic() > deadline:
                raise AssertionError("no %s event; seen: %s" % (
                    kind, [(e.type, e.source, e.arguments) for e in self.events]))
            self.reactor.process_once(0.05)

    def nothing_of(self, kind, quiet=0.3):
        """Whether no event of `kind` arrives for `quiet` seconds."""
        deadline = time.monotonic() + quiet
        while time.monotonic() < deadline:
            self.reactor.process_once(0.05)
        return not any(event.type == kind for event in self.events)


def nick_of(event):
    return irc.client.NickMask(event.source).nick


class PeersTest(unittest.TestCase):
    """A server of its own for each test, and peers that record what they receive.

    A subclass names its server with SERVER (name, hostname, network); the module's
    main sets PeersTest.binary before the tests run."""

    binary = None
    SERVER = ("peers", "irc.peers.test", "PeersNet")
    SETTINGS = ()  # more lines for the server's ircd.ini

    def prepare(self, directory):
        """Runs in the server's directory, its conf/ written, before the server starts."""

    def setUp(self):
        self.server = ServerProcess(self.binary, *self.SERVER, settings=self.SETTINGS,
                                    prepare=self.prepare)
        self.addCleanup(self.server.remove)
        self.addCleanup(self.stop_server)
        self.assertTrue(self.server.wait_ready(), self.server.output_text())
        self.reactor = Reactor()
        self.peers = {}

        def record(connection, event):
            for peer in self.peers.values():
                if peer.connection is connection:
                    peer.events.append(event)

        self.reactor.add_global_handler("all_events", record)

    def stop_server(self):
        code = self.server.stop()
        self.assertEqual(code, 0, self.server.output_text())

    def connect(self, nick):
        peer = Peer(self.reactor, self.server.port, nick)
        self.peers[nick] = peer
        welcome = peer.wait_for("welcome")
        self.assertIn(nick, welcome.arguments[0])
        return peer
