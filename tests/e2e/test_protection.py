#!/usr/bin/python3
"""The real binary on loopback against connections that would hold its slots: silent
ones closed at the registration deadline, a client that answers no PING dropped at the
keep-alive's bound, the per-address limits refusing newcomers from one address (and
those that stay unregistered) while others are served, and thousands of connections
against the limits leaving the descriptors and memory as they were.

Usage: /usr/bin/python3 test_protection.py /path/to/kelpvane
"""

import os
import sys
import time
import unittest

from fault_clients import SANITIZED, FaultTest, connect_from, figure, resident_kib
from kelpvane_server import HOST, STEP_BOUND

SLOTS = 30
AUTH = b":irc.faults.test NOTICE AUTH :*** "
AUTH_LINES = 4
TOO_MANY = b"ERROR :Closing Link: [] (Too many connections from your address)"
# The deadline and the keep-alive count whole seconds of the clock, read at the half
# second: what they close comes up to this much after its due second.
ROUNDING_SLACK = 2.0
MEMORY_SLACK_KIB = 256


def lines_through(client, needle, bound=STEP_BOUND):
    """Every line up to and including the first holding `needle`; None if none came."""
    lines = []
    deadline = time.monotonic() + bound
    while True:
        line = client.line(max(0.0, deadline - time.monotonic()))
        if line is None:
            return None
        lines.append(line)
        if needle in line:
            return lines


def still_open(client):
    """False once the server has ended the link (its last lines are then read)."""
    return client.lines_until_end(0.05) is None


class ProtectionTest(FaultTest):
    def client_from(self, address):
        client = connect_from(self.port, address)
        self.clients.append(client)
        return client

    def client(self, **options):
        """From 127.0.0.1, its port bound as reusable (see connect_from)."""
        return self.client_from(HOST)

    def served(self, client):
        """The AUTH notices, and nothing else, arrive first."""
        lines = [client.line() for _ in range(AUTH_LINES)]
        self.assertTrue(all(line is not None and line.startswith(AUTH) for line in lines), lines)

    def refused(self, client, closing=TOO_MANY):
        """The closing line alone, then the end of the link."""
        self.assertEqual(client.lines_until_end(), [closing])

    def register_in_turn(self, address, count, prefix):
        for k in range(count):
            client = self.client_from(address)
            self.assertTrue(client.register("%s%d" % (prefix, k)), "%s%d" % (prefix, k))


class RegistrationDeadlineTest(ProtectionTest):
    SETTINGS = {"registertimeout": "3"}

    def test_thirty_silent_connections_are_closed_at_the_deadline(self):
        started = time.monotonic()
        silent = [self.client() for _ in range(SLOTS)]
        ended = []
        for client in silent:
            lines = client.lines_until_end(3 + ROUNDING_SLACK + STEP_BOUND)
            ended.append(time.monotonic() - started)
            self.assertIsNotNone(lines, "a silent connection stayed open")
            self.assertEqual(len(lines), AUTH_LINES + 1, lines)
            self.assertTrue(all(line.startswith(AUTH) for line in lines[:AUTH_LINES]), lines)
            self.assertEqual(lines[-1], b"ERROR :Closing Link: [] (Registration timeout)")
        figure("silent connections closed after", "%.1f to %.1f s" % (min(ended), max(ended)))
        # Not before the deadline, whatever the rounding of the clock.
        self.assertGreater(min(ended), 2.5)
        self.registered("realuser")
        self.assert_recovered("silent connections")


class KeepAliveTest(ProtectionTest):
    # A time-out restarted by every PING never ended a client with these.
    SETTINGS = {"pinginterval": "2", "pingtimeout": "3"}

    def test_a_client_that_answers_nothing_is_dropped_at_the_bound(self):
        started = time.monotonic()
        silent = self.client()
        self.assertTrue(silent.register("silent"))
        answering = self.registered("answering")
        bound = 2 + 3 + 2  # interval + timeout + 2 seconds after its accept
        closing = None
        deadline = started + bound + ROUNDING_SLACK
        while closing is None and time.monotonic() < deadline:
            line = answering.line(0.05)
            if line is not None and line.startswith(b"PING "):
                answering.send(b"PONG " + line[5:] + b"\r\n")
            closing = silent.lines_until_end(0.05)
        figure("silent client dropped after", "%.1f s" % (time.monotonic() - started))
        self.assertIsNotNone(closing, "the silent client was not dropped within %d s" % bound)
        self.assertIn(b"PING :", b"\n".join(closing))
        self.assertTrue(closing[-1].startswith(b"ERROR :Closing Link: ["), closing[-1])
        self.assertTrue(closing[-1].endswith(b"] (Ping timeout: 3 seconds)"), closing[-1])
        answering.send(b"PING :still here\r\n")
        self.assertIsNotNone(answering.wait_for(b" :still here"))
        self.assert_recovered("a client answering nothing")


class PerAddressTest(ProtectionTest):
    SETTINGS = {"maxperaddress": "10"}

    def test_the_eleventh_from_one_address_is_refused_and_the_others_stay(self):
        ten = [self.client_from("127.0.0.1") for _ in range(10)]
        for client in ten:
            self.served(client)
        self.refused(self.client_from("127.0.0.1"))
        # The ten heard nothing of it and still talk.
        for k, client in enumerate(ten):
            client.send("NICK ten%d\r\nUSER ten%d 0 * :Ten\r\n" % (k, k))
            lines = lines_through(client, b" 001 ")
            self.assertIsNotNone(lines, "ten%d did not register" % k)
            self.assertEqual(len(lines), 1, lines)
        ten[0].send("PRIVMSG ten9 :still here\r\n")
        self.assertIsNotNone(ten[9].wait_for(b" PRIVMSG ten9 :still here"))
        other = self.client_from("127.0.0.2")
        self.served(other)
        self.assertTrue(other.register("other"))
        self.assert_recovered("eleven from one address")


class ArrivingTogetherTest(ProtectionTest):
    SETTINGS = {"registertimeout": "60", "maxperaddress": "20", "maxunregperaddress": "5"}

    def test_twenty_from_one_address_connecting_at_once_all_register(self):
        twenty = [self.client_from("127.0.0.1") for _ in range(20)]
        for k, client in enumerate(twenty):
            client.send("NICK together%d\r\nUSER together%d 0 * :Together\r\n" % (k, k))
        for k, client in enumerate(twenty):
            self.assertIsNotNone(client.wait_for(b" 001 "), "together%d did not register" % k)
        time.sleep(3)  # past the grace: registered clients never count
        for client in twenty:
            client.send("PING :here\r\n")
        for k, client in enumerate(twenty):
            self.assertIsNotNone(client.wait_for(b" :here"), "together%d was dropped" % k)
        self.assert_recovered("twenty together")


class LingeringTest(ProtectionTest):
    SETTINGS = {"maxunregperaddress": "5"}
    LIMIT = 5

    def test_silent_connections_from_one_address_leave_the_other_slots_free(self):
        started = time.monotonic()
        silent = [self.client_from("127.0.0.5") for _ in range(SLOTS)]
        for client in silent:
            self.served(client)
        time.sleep(max(0.0, started + 5.0 - time.monotonic()))
        ended = [client.lines_until_end(0.05) for client in silent]
        left = sum(lines is None for lines in ended)
        figure("silent connections still open after 5 s", left)
        self.assertLessEqual(left, self.LIMIT)
        for lines in ended:
            if lines is not None:
                self.assertEqual(lines, [TOO_MANY])
        self.register_in_turn("127.0.0.1", SLOTS - self.LIMIT, "other")
        self.assert_recovered("silent connections from one address")


class ChurnAgainstTheLimitsTest(ProtectionTest):
    SETTINGS = {"maxperaddress": "10", "maxunregperaddress": "5"}

    def setUp(self):
        # Under the sanitizers freed memory waits in their quarantine, which would read as
        # growth; without it their allocator reuses memory as the server's own does, so
        # resident memory says again whether the cycles left anything behind.
        if SANITIZED:
            saved = os.environ.get("ASAN_OPTIONS")
            os.environ["ASAN_OPTIONS"] = (saved + ":" if saved else "") + "quarantine_size_mb=0"
            try:
                super().setUp()
            finally:
                if saved is None:
                    del os.environ["ASAN_OPTIONS"]
                else:
                    os.environ["ASAN_OPTIONS"] = saved
        else:
            super().setUp()
    CYCLES = 2000
    WARM_UP_CYCLES = 1000
    BATCH = 12  # half refused, half served; with the holders, below the 30 slots

    def churn_batch(self, first):
        """BATCH connections, half of them refused: the cycles they made."""
        half = self.BATCH // 2
        refused = [connect_from(self.port, "127.0.0.6") for _ in range(half)]
        served = [connect_from(self.port, "127.0.0.7") for _ in range(half)]
        try:
            for k, client in enumerate(served):
                nick = "churn%d" % (first + k)
                client.send("NICK %s\r\nUSER %s 0 * :Churn\r\nQUIT :done\r\n" % (nick, nick))
            for client in refused:
                self.refused(client)
            for client in served:
                lines = client.lines_until_end()
                self.assertIsNotNone(lines, "a served client was not let go")
                self.assertTrue(any(b" 001 " in line for line in lines), lines)
                self.assertEqual(lines[-1][:22], b"ERROR :Closing Link: [")
                self.assertTrue(lines[-1].endswith(b"] (:done)"), lines[-1])
        finally:
            for client in refused + served:
                client.close()
        return len(refused) + len(served)

    def test_two_thousand_cycles_against_the_limits_leave_nothing_behind(self):
        # Ten registered from one address: every newcomer from it is refused.
        for k in range(10):
            self.assertTrue(self.client_from("127.0.0.6").register("holder%d" % k))
        # A first round of cycles fills the allocators' caches (the sanitizers' one holds
        # about 1.5 MiB of them), so what follows shows growth, not warming up.
        cycles = 0
        while cycles < self.WARM_UP_CYCLES:
            cycles += self.churn_batch(cycles)
        memory_before = resident_kib(self.pid)
        started = time.monotonic()
        while cycles < self.CYCLES:
            cycles += self.churn_batch(cycles)
        figure("limit churn cycles", "%d in %.1f s" % (cycles, time.monotonic() - started))
        memory = resident_kib(self.pid)
        figure("limit churn memory", "%d KiB before, %d KiB after" % (memory_before, memory))
        self.assertLess(memory - memory_before, MEMORY_SLACK_KIB)
        self.assert_recovered("churn against the limits")


if __name__ == "__main__":
    if len(sys.argv) < 2:
        sys.exit(__doc__)
    FaultTest.binary = os.path.abspath(sys.argv.pop(1))
    unittest.main(verbosity=2)
