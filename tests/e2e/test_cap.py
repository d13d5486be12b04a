#!/usr/bin/python3
"""CAP negotiation over real TCP: a raw client negotiates server-time and echo-message
with a standard-dialect server, a python3-irc client that never says CAP talks to it in
the same channel and sees no tag, and a classic server answers CAP as it always has.

Usage: /usr/bin/python3 test_cap.py /path/to/kelpvane

Each server runs in a temporary directory of its own on a free loopback port and is
stopped by its PID; every wait is bounded.
"""

import re
import socket
import sys
import time
import unittest

from irc_peers import Peer
from kelpvane_server import HOST, STEP_BOUND, Reactor, ServerProcess

TIME_TAG = re.compile(r"^@time=\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d\.\d{3}Z ")


class RawClient:
    """A socket that sends lines and waits, bounded, for the lines it expects."""

    def __init__(self, port):
        self.sock = socket.create_connection((HOST, port), timeout=STEP_BOUND)
        self.buffer = b""
        self.seen = []

    def send(self, *lines):
        self.sock.sendall(b"".join(line.encode() + b"\r\n" for line in lines))

    def _read(self, until):
        self.sock.settimeout(max(0.01, until - time.monotonic()))
        try:
            data = self.sock.recv(4096)
        except socket.timeout:
            return
        if not data:
            raise AssertionError("closed; seen: %r" % self.seen)
        self.buffer += data
        while b"\r\n" in self.buffer:
            line, self.buffer = self.buffer.split(b"\r\n", 1)
            self.seen.append(line.decode("utf-8", "replace"))

    def expect(self, check, keep_before=False):
        """The first unread line that passes `check`, within the bound; it and the lines
        before it are dropped from the unread ones unless `keep_before`."""
        deadline = time.monotonic() + STEP_BOUND
        while True:
            for index, line in enumerate(self.seen):
                if check(line):
                    if not keep_before:
                        del self.seen[:index + 1]
                    return line
            if time.monotonic() > deadline:
                raise AssertionError("no such line; seen: %r" % self.seen)
            self._read(deadline)

    def none_before_next_offer(self, check):
        """Whether no line passing `check` came before the answer to a later CAP LS. The
        server answers a client's lines in order, so whatever its earlier lines were due
        has come by then."""
        self.send("CAP LS 302")
        offer = self.expect(lambda line: " CAP " in line and " LS :" in line, keep_before=True)
        before = self.seen[:self.seen.index(offer)]
        del self.seen[:len(before) + 1]
        return not any(check(line) for line in before)

    def close(self):
        self.sock.close()


class CapTest(unittest.TestCase):
    binary = None

    def start(self, dialect):
        server = ServerProcess(self.binary, "cap", "irc.cap.test", "CapNet",
                               settings=["protocol " + dialect])
        self.addCleanup(server.remove)
        self.addCleanup(lambda: self.assertEqual(server.stop(), 0, server.output_text()))
        self.assertTrue(server.wait_ready(), server.output_text())
        return server

    def raw(self, server):
        client = RawClient(server.port)
        self.addCleanup(client.close)
        return client

    def test_standard_negotiates_and_tags_only_for_those_who_asked(self):
        server = self.start("standard")
        alice = self.raw(server)
        alice.send("CAP LS 302", "NICK alice", "USER alice 0 * :Alice")
        offer = alice.expect(lambda line: " CAP * LS :" in line)
        for name in ("server-time", "echo-message", "multi-prefix", "away-notify"):
            self.assertIn(name, offer.split(" :", 1)[1].split())
        self.assertTrue(alice.none_before_next_offer(lambda line: " 001 " in line), alice.seen)
        alice.send("CAP REQ :server-time echo-message", "CAP END")
        alice.expect(lambda line: line.endswith(" ACK :server-time echo-message"))
        alice.expect(lambda line: line.startswith(":irc.cap.test 001 alice "))
        alice.send("JOIN #c")
        alice.expect(lambda line: " 366 alice #c " in line)

        # A client library that knows nothing of tags, never saying CAP.
        reactor = Reactor()
        bob = Peer(reactor, server.port, "bob")
        reactor.add_global_handler("all_events", lambda c, e: bob.events.append(e))
        bob.wait_for("welcome")
        bob.connection.join("#c")
        bob.wait_for("join")
        joined = alice.expect(lambda line: " JOIN #c" in line and ":bob!" in line)
        self.assertRegex(joined, TIME_TAG)

        bob.connection.privmsg("#c", "hello alice")
        heard = alice.expect(lambda line: "PRIVMSG #c :hello alice" in line)
        self.assertRegex(heard, TIME_TAG)

        alice.send("PRIVMSG #c :hello bob")
        echo = alice.expect(lambda line: "PRIVMSG #c :hello bob" in line)
        self.assertRegex(echo, TIME_TAG)
        self.assertIn(" :alice!alice@", echo)
        said = bob.wait_for("pubmsg")
        self.assertEqual(said.arguments, ["hello bob"])
        # No tag reached it: the library would list any it parsed.
        self.assertFalse(getattr(said, "tags", None))

    def test_classic_answers_cap_as_before(self):
        server = self.start("classic")
        client = self.raw(server)
        client.send("CAP LS 302")
        self.assertEqual(client.expect(lambda line: " 451 " in line),
                         ":irc.cap.test 451 :You have not registered")
        client.send("NICK carol")
        client.expect(lambda line: line.startswith(":irc.cap.test 001 carol "))
        client.send("CAP LS")
        self.assertEqual(client.expect(lambda line: " 421 " in line),
                         ":irc.cap.test 421 CAP :Unknown command (CAP)")


if __name__ == "__main__":
    CapTest.binary = sys.argv.pop(1)
    unittest.main()
