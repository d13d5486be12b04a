#!/usr/bin/python3
"""Thousands of short connections over IPv4 and IPv6 into a server of 250 slots, most of
them held by clients that stay: each newcomer is closed at once, sends half a NICK
line, registers, or resets, alternating between 127.0.0.x and ::1. Afterwards the
clients that stayed are still served, and once everyone has left the server holds the
descriptors and (outside the sanitizer build) the memory it held before, and serves a
new client of each family. Skipped (exit 77) on a machine without IPv6 loopback.

Usage: /usr/bin/python3 test_churn_two_families.py /path/to/kelpvane
"""

import os
import selectors
import socket
import sys
import time
import unittest

from fault_clients import (SANITIZED, Client, FaultTest, figure, reset_on_close, resident_kib,
                           wait_connected)
from kelpvane_server import HOST, STEP_BOUND
from test_ipv6 import LOOPBACK6, connect, has_ipv6_loopback, host_of
from test_faults_load import MEMORY_SLACK_KIB

SLOTS = 250
# Clients that stay through the churn, half of each family.
HELD = 180
# Newcomers at once. A batch's slots may still be taken while the next batch arrives (the
# server frees them in its next passes), so two batches and the held clients fit in the
# slots with room to spare: nobody who registers is turned away as the server being full.
BATCH = 32
CYCLES = 5000
# Before the figures are taken, the same work on a smaller scale, twice: the heap reaches
# its size on the second fill of the slots (the first leaves each slot's strings with
# the room they grew to, between the blocks the next fill takes), and stays there.
WARM_UP_ROUNDS = 2
WARM_UP_CYCLES = 500
# The ways a newcomer ends, in turn within each family.
CLOSE, HALF_LINE, REGISTER, RESET = range(4)


def ipv4_source(number):
    """One of 127.0.0.2 to 127.0.0.251, so the newcomers come from many IPv4 hosts."""
    return "127.0.0.%d" % (2 + number % 250)


def open_attempt(port, number):
    """A non-blocking connect, from ::1 for an odd `number` and from an address of
    127.0.0.x for an even one."""
    if number % 2:
        sock = socket.socket(socket.AF_INET6, socket.SOCK_STREAM)
        sock.setblocking(False)
        sock.connect_ex((LOOPBACK6, port))
        return sock
    sock = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
    # Bound before its connect, so bound as reusable (see fault_clients.connect_from).
    sock.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
    sock.bind((ipv4_source(number // 2), 0))
    sock.setblocking(False)
    sock.connect_ex((HOST, port))
    return sock



def wait_welcomed(sockets, bound=STEP_BOUND):
    """The `sockets` that have not read their 001 within the bound (the server closed
    them, or it did not come)."""
    selector = selectors.DefaultSelector()
    pending = {}
    for sock in sockets:
        selector.register(sock, selectors.EVENT_READ)
        pending[sock] = b""
    deadline = time.monotonic() + bound
    while pending and time.monotonic() < deadline:
        for key, _ in selector.select(0.2):
            sock = key.fileobj
            try:
                chunk = sock.recv(65536)
            except (BlockingIOError, InterruptedError):
                continue
            except OSError:
                chunk = b""
            pending[sock] += chunk
            if b" 001 " in pending[sock] or not chunk:
                selector.unregister(sock)
                if b" 001 " in pending[sock]:
                    del pending[sock]
    selector.close()
    return list(pending)


class TwoFamilyChurnTest(FaultTest):
    SETTINGS = {"maxclients": str(SLOTS), "bind": "127.0.0.1, ::1"}

    def hold_clients(self, count):
        """`count` registered clients, of both families, each with its own nick."""
        sockets = [open_attempt(self.port, number) for number in range(count)]
        self.assertEqual(wait_connected(sockets), 0, "held clients did not connect")
        for number, sock in enumerate(sockets):
            sock.setblocking(True)
            sock.sendall(b"NICK held%d\r\nUSER held 0 * :Held\r\n" % number)
            sock.setblocking(False)
        self.assertEqual(wait_welcomed(sockets), [], "held clients got no 001")
        held = [Client.adopt(sock) for sock in sockets]
        self.clients.extend(held)
        return held

    def churn_batch(self, first):
        """BATCH newcomers from `first` on, each ended one of four ways."""
        batch = [open_attempt(self.port, first + offset) for offset in range(BATCH)]
        self.assertEqual(wait_connected(batch), 0, "newcomers did not connect")
        registering = []
        for offset, sock in enumerate(batch):
            number = first + offset
            way = (number // 2) % 4
            try:
                if way == HALF_LINE:
                    sock.send(b"NICK half")
                elif way == REGISTER:
                    sock.send(b"NICK c%d\r\nUSER c 0 * :Churn\r\n" % number)
                    registering.append(sock)
                elif way == RESET:
                    reset_on_close(sock)
            except OSError:
                pass  # its end shows in the count of those not welcomed
        missed = wait_welcomed(registering)
        for sock in batch:
            sock.close()
        return len(registering), len(missed)

    def churn(self, cycles):
        registered = 0
        for first in range(0, cycles, BATCH):
            welcomed, missed = self.churn_batch(first)
            self.assertEqual(missed, 0, "newcomers from cycle %d on got no 001" % first)
            registered += welcomed
        return registered

    def assert_served_over_ipv6(self):
        """A new client over ::1 registers and talks with a new IPv4 one both ways."""
        six = connect(LOOPBACK6, self.port)
        four = Client(self.port)
        self.clients.extend([six, four])
        self.assertTrue(six.register("newsix"), "no registration over ::1")
        self.assertTrue(four.register("newfour"), "no registration over IPv4")
        self.assertTrue(six.join("#both") and four.join("#both"))
        six.send("PRIVMSG #both :from six\r\n")
        heard = four.wait_for(b" PRIVMSG #both :from six")
        self.assertIsNotNone(heard, "the IPv4 client did not hear the IPv6 one")
        self.assertTrue(heard.startswith(b":newsix!newsix@"), heard)
        self.assertNotIn(":", host_of(heard), "the IPv6 client's host is not cloaked")
        four.send("PRIVMSG newsix :from four\r\n")
        self.assertIsNotNone(six.wait_for(b" PRIVMSG newsix :from four"))
        self.close_clients()

    def hold_and_churn(self, cycles):
        """HELD clients that stay while `cycles` newcomers come and go, then answer a PING
        each and leave; a new client of each family is served after them."""
        held = self.hold_clients(HELD)
        registered = self.churn(cycles)
        for client in held:
            client.send("PING :still\r\n")
        for number, client in enumerate(held):
            self.assertIsNotNone(client.wait_for(b" :still"), "held%d is no longer served" % number)
        self.close_clients()
        self.assert_served_over_ipv6()
        return registered

    def test_five_thousand_cycles_over_both_families_leave_nothing_behind(self):
        # The figures start from a server whose heap and code pages have grown to what
        # the work needs, so they compare the churn alone.
        for _ in range(WARM_UP_ROUNDS):
            self.hold_and_churn(WARM_UP_CYCLES)
        self.start_descriptors = self.quiet_descriptors()
        self.start_memory = resident_kib(self.pid)

        started = time.monotonic()
        registered = self.hold_and_churn(CYCLES)
        figure("two-family churn", "%d cycles (%d registered) beside %d held clients in %.1f s"
               % (CYCLES, registered, HELD, time.monotonic() - started))
        self.assertGreater(registered, CYCLES // 5)
        self.assert_recovered("two-family churn")
        memory = resident_kib(self.pid)
        figure("two-family churn memory",
               "%d KiB before, %d KiB after" % (self.start_memory, memory))
        if not SANITIZED:
            self.assertLessEqual(memory - self.start_memory, MEMORY_SLACK_KIB)

if __name__ == "__main__":
    if len(sys.argv) < 2:
        sys.exit(__doc__)
    FaultTest.binary = os.path.abspath(sys.argv.pop(1))
    if not has_ipv6_loopback():
        print("no IPv6 loopback on this machine (/proc/net/if_inet6)")
        sys.exit(77)
    unittest.main(verbosity=2)
