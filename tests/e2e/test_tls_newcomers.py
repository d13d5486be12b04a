#!/usr/bin/python3
"""Silent connections to the TLS port on the real binary: hundreds of them from one
address hold back no TLS client from another, and once they have waited out their first
seconds, that address keeps only `maxunregperaddress` of them and its next TLS newcomer
is closed at once; an exempt address keeps them all. The server is whole afterwards.

Usage: /usr/bin/python3 test_tls_newcomers.py /path/to/kelpvane
"""

import os
import resource
import select
import socket
import ssl
import sys
import time
import unittest

from fault_clients import SETTLE_BOUND, descriptor_count, figure
from kelpvane_server import CHOSEN_PORT, HOST, STEP_BOUND, ServerProcess
from needed_tools import exit_skipped_without
from tls_peers import CERT, KEY, LineClient, client_context, make_certificate

BINARY = None
SILENT = 300
LIMIT = 5
COUNTED_AFTER = 2.0  # seconds after which a newcomer still shaking hands counts
OTHER = "127.0.0.2"


def raise_descriptor_limit(wanted):
    """This process holds one end of every silent connection."""
    soft, hard = resource.getrlimit(resource.RLIMIT_NOFILE)
    if soft != resource.RLIM_INFINITY and soft < wanted:
        top = wanted if hard == resource.RLIM_INFINITY else min(wanted, hard)
        resource.setrlimit(resource.RLIMIT_NOFILE, (top, hard))


def ended(sock):
    """Whether the server has closed `sock`, which has sent nothing: looked at, not waited for."""
    if not select.select([sock], [], [], 0)[0]:
        return False
    try:
        return sock.recv(1) == b""
    except OSError:
        return True


class TlsNewcomerCase:
    """A server whose TLS port limits each address to LIMIT newcomers past their first
    seconds, with EXEMPT as its exempt setting when set."""

    EXEMPT = None

    def setUp(self):
        raise_descriptor_limit(SILENT * 2 + 256)
        settings = ["tlsport " + CHOSEN_PORT, "tlscert " + CERT, "tlskey " + KEY,
                    "maxunregperaddress %d" % LIMIT]
        if self.EXEMPT:
            settings.append("exempt " + self.EXEMPT)
        self.server = ServerProcess(BINARY, "tls-newcomers", "irc.tls.test", "TlsNet",
                                    settings=settings, prepare=make_certificate)
        self.addCleanup(self.server.remove)
        self.addCleanup(self.stop_server)
        self.assertTrue(self.server.wait_ready(probe=False), self.server.output_text())
        self.tls_port = self.server.port_of("tlsport")
        self.pid = self.server.process.pid
        self.context = client_context(os.path.join(self.server.directory, CERT))
        self.clients = []
        self.silent = []
        self.start_descriptors = descriptor_count(self.pid)

    def stop_server(self):
        for sock in self.silent:
            sock.close()
        for client in self.clients:
            client.close()
        code = self.server.stop()
        self.assertEqual(code, 0, self.server.output_text())

    def connect(self, source):
        return socket.create_connection((HOST, self.tls_port), timeout=STEP_BOUND,
                                        source_address=(source, 0))

    def open_silent(self, source=HOST):
        """SILENT connections from `source` that never send a byte; when the last was made."""
        for _ in range(SILENT):
            self.silent.append(self.connect(source))
        return time.monotonic()

    def shake_hands(self, source):
        """A TLS client from `source`: the client, or the error its handshake ended with,
        and how long the handshake took."""
        raw = self.connect(source)
        start = time.monotonic()
        try:
            sock = self.context.wrap_socket(raw, server_hostname=HOST)
        except (ssl.SSLError, OSError) as error:  # a time-out too
            raw.close()
            return error, time.monotonic() - start
        client = LineClient(self.tls_port, sock=sock)
        self.clients.append(client)
        return client, time.monotonic() - start

    def register(self, source, nick):
        client, took = self.shake_hands(source)
        self.assertIsInstance(client, LineClient, "the handshake from %s failed: %r"
                              % (source, client))
        client.register(nick)
        return client, took

    def wait_counted(self, last_silent):
        """Until the silent connections have passed their first seconds."""
        time.sleep(max(0.0, last_silent + COUNTED_AFTER + 0.2 - time.monotonic()))

    def closed_silent(self, wanted=None):
        """How many silent connections the server has closed, once `wanted` have or at
        the bound; without `wanted`, as it is now."""
        deadline = time.monotonic() + STEP_BOUND
        while True:
            closed = sum(1 for sock in self.silent if ended(sock))
            if wanted is None or closed >= wanted or time.monotonic() > deadline:
                return closed
            time.sleep(0.05)

    def settle(self, wanted):
        """The server's descriptor count once it is at most `wanted`, or at the bound."""
        deadline = time.monotonic() + SETTLE_BOUND
        count = descriptor_count(self.pid)
        while count > wanted and time.monotonic() < deadline:
            time.sleep(0.05)
            count = descriptor_count(self.pid)
        return count

    def close_silent_and_check(self, registered):
        """Once the silent ones go, the server holds what it held at the start and its
        registered clients, and serves both ports."""
        for sock in self.silent:
            sock.close()
        self.silent = []
        wanted = self.start_descriptors + registered
        count = self.settle(wanted)
        figure("descriptors at start, with %d registered, after" % registered,
               "%d, %d" % (self.start_descriptors, count))
        self.assertLessEqual(count, wanted)
        self.register(HOST, "afterward")
        plain = LineClient(self.server.port)
        self.clients.append(plain)
        plain.register("plainer")


class LimitedAddressTest(TlsNewcomerCase, unittest.TestCase):
    def test_silent_address_holds_no_one_back_and_is_refused_past_its_limit(self):
        last = self.open_silent()
        other, took = self.register(OTHER, "other")
        figure("handshake from another address behind %d silent (s)" % SILENT, "%.3f" % took)

        # Past their first seconds, all but the oldest LIMIT go.
        self.wait_counted(last)
        self.assertEqual(self.closed_silent(SILENT - LIMIT), SILENT - LIMIT,
                         "silent connections the server closed")
        refused, took = self.shake_hands(HOST)
        figure("handshake from the silent address after %.0f s (s)" % COUNTED_AFTER,
               "%.3f" % took)
        self.assertNotIsInstance(refused, LineClient, "a newcomer past the limit was served")
        self.assertNotIsInstance(refused, socket.timeout, "refused only by the wait's bound")
        self.assertEqual(self.closed_silent(), SILENT - LIMIT, "the kept ones were closed too")
        other.send("PING :still")
        other.expect("still")
        self.close_silent_and_check(registered=1)


class ExemptAddressTest(TlsNewcomerCase, unittest.TestCase):
    EXEMPT = "127.0.0.0/24"

    def test_exempt_address_keeps_its_silent_connections_and_is_served(self):
        last = self.open_silent()
        self.wait_counted(last)
        client, took = self.register(HOST, "exempt")
        figure("handshake from the exempt silent address (s)", "%.3f" % took)
        self.assertEqual(self.closed_silent(), 0)
        self.close_silent_and_check(registered=1)


if __name__ == "__main__":
    BINARY = os.path.abspath(sys.argv.pop(1))
    exit_skipped_without("openssl")
    sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
    unittest.main()
