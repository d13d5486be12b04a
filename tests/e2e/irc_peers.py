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
        self.pings = 0  # PINGs sent by sync, for a token of their own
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

    def sync(self):
        """Returns once the server has answered a PING sent now: it answers one
        connection in order, so every line it had for this peer before has arrived.
        Events of other kinds stay recorded."""
        self.pings += 1
        token = "sync%d" % self.pings
        self.connection.ping(token)
        deadline = time.monotonic() + STEP_BOUND
        while True:
            for index, event in enumerate(self.events):
                if event.type == "pong" and token in event.arguments:
                    del self.events[index]
                    return
            if time.monotonic() > deadline:
                raise AssertionError("no PONG for %s" % token)
            self.reactor.process_once(0.05)

    def nothing_of(self, kind, after=()):
        """Whether no event of `kind` has come once the server has handled every line
        sent so far by the peers `after` (each synced first) and by this peer."""
        for peer in list(after) + [self]:
            peer.sync()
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
