#!/usr/bin/python3
"""The real binary under load on loopback: a storm of connection attempts, thousands of
short-lived connections, and a reader that stops while others flood its channel. After
each, the server registers and relays again with the descriptors it started with.

Usage: /usr/bin/python3 test_faults_load.py /path/to/kelpvane
"""

import errno
import os
import selectors
import socket
import sys
import time
import unittest

from fault_clients import (SANITIZED, Client, FaultTest, figure, reset_on_close,
                           resident_kib, wait_connected)
from kelpvane_server import HOST, STEP_BOUND

SLOTS = 30
# A refused attempt sees its end this soon after its connect: the server turns it away
# rather than leaving it to a time-out.
REFUSAL_BOUND = 2.0
# The largest output a connection may have waiting in the server before it is reset.
OUTPUT_QUEUE_LIMIT = 1024 * 1024
MEMORY_SLACK_KIB = 64


def kernel_limit(name):
    """The largest buffer TCP may give a socket, from /proc/sys/net/ipv4/`name`."""
    with open("/proc/sys/net/ipv4/" + name) as limits:
        return int(limits.read().split()[2])


def open_nonblocking(count):
    sockets = []
    for _ in range(count):
        sock = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
        sock.setblocking(False)
        sockets.append(sock)
    return sockets


class StormTest(FaultTest):
    def test_storm_of_attempts_serves_thirty_and_refuses_the_rest_at_once(self):
        attempts = open_nonblocking(200)
        started = {}
        selector = selectors.DefaultSelector()
        for sock in attempts:
            started[sock] = time.monotonic()
            result = sock.connect_ex((HOST, self.port))
            self.assertIn(result, (0, errno.EINPROGRESS))
            selector.register(sock, selectors.EVENT_READ)
        refused_after = {}
        # Served attempts get nothing until they speak; the refused ones see EOF or RST.
        deadline = time.monotonic() + REFUSAL_BOUND + 1.0
        while time.monotonic() < deadline and len(refused_after) < len(attempts) - SLOTS:
            for key, _ in selector.select(0.05):
                sock = key.fileobj
                try:
                    ended = sock.recv(1) == b""
                except (ConnectionResetError, ConnectionRefusedError):
                    ended = True
                except BlockingIOError:
                    ended = False
                if ended:
                    refused_after[sock] = time.monotonic() - started[sock]
                    selector.unregister(sock)
        # Each attempt not refused yet is asked for a PONG: one that a slot has taken
        # answers it, and one still to be refused sees its end instead.
        waiting = [Client.adopt(key.fileobj) for key in selector.get_map().values()]
        selector.close()
        self.clients.extend(waiting)
        for client in waiting:
            try:
                client.send("PING :served\r\n")
            except (ConnectionResetError, ConnectionRefusedError, BrokenPipeError):
                client.ended = True
        served = []
        deadline = time.monotonic() + STEP_BOUND
        for client in waiting:
            try:
                answered = (not client.ended and client.wait_for(
                    b" :served", max(0.0, deadline - time.monotonic())) is not None)
            except (ConnectionResetError, ConnectionRefusedError):
                client.ended, answered = True, False
            if answered:
                served.append(client)
            elif client.ended:
                refused_after[client.sock] = time.monotonic() - started[client.sock]
        slowest = max(refused_after.values(), default=0.0)
        figure("storm served", len(served))
        figure("storm refused", len(refused_after))
        figure("storm slowest refusal", "%.3f s" % slowest)
        self.assertEqual(len(served), SLOTS)
        self.assertEqual(len(refused_after), len(attempts) - SLOTS)
        self.assertLess(slowest, REFUSAL_BOUND)
        for sock in refused_after:
            sock.close()

        # Every one served is a whole client: it registers, joins, and hears the others.
        clients = []
        for number, client in enumerate(served):
            self.assertTrue(client.register("storm%d" % number), "storm%d" % number)
            self.assertTrue(client.join("#storm"))
            clients.append(client)
        clients[0].send("PRIVMSG #storm :all of you\r\n")
        for client in clients[1:]:
            self.assertIsNotNone(client.wait_for(b"PRIVMSG #storm :all of you"))
        for client in clients:
            client.close()
        self.clients.clear()
        self.assert_recovered("storm")


class ChurnTest(FaultTest):
    CYCLES = 10000
    BATCH = 40

    def churn_batch(self, first):
        """BATCH connections at once, each ended one of three ways once connected."""
        batch = open_nonblocking(self.BATCH)
        for sock in batch:
            sock.connect_ex((HOST, self.port))
        self.assertEqual(wait_connected(batch), 0, "connections did not complete")
        for offset, sock in enumerate(batch):
            way = (first + offset) % 3
            try:
                if way == 1:
                    sock.send(b"NICK half")  # half a line, then a plain close
                elif way == 2:
                    reset_on_close(sock)
            except OSError:
                pass  # already turned away: the server was full
            sock.close()

    def test_ten_thousand_connect_and_close_cycles_leave_nothing_behind(self):
        started = time.monotonic()
        for first in range(0, self.CYCLES, self.BATCH):
            self.churn_batch(first)
        figure("churn cycles", "%d in %.1f s" % (self.CYCLES, time.monotonic() - started))
        self.assert_recovered("churn")
        memory = resident_kib(self.pid)
        figure("churn memory", "%d KiB before, %d KiB after" % (self.start_memory, memory))
        if not SANITIZED:
            self.assertLessEqual(memory - self.start_memory, MEMORY_SLACK_KIB)


class FloodTest(FaultTest):
    # The flooders send many lines in a row; the default limit would end them.
    SETTINGS = {"flood": "32767"}
    FLOODERS = 5
    LINES = 3000
    GAP_BOUND = 1.0

    def flood_line(self, k, seq):
        return ("PRIVMSG #flood :f%d %d %s\r\n" % (k, seq, "x" * 360)).encode()

    def test_stuck_reader_is_dropped_while_the_flood_reaches_everyone_in_order(self):
        stuck = self.client(receive_buffer=4096)
        self.assertTrue(stuck.register("stuck") and stuck.join("#flood"))
        flooders = [self.registered("f%d" % k, "#flood") for k in range(self.FLOODERS)]
        # From here on the stuck one reads nothing.
        selector = selectors.DefaultSelector()
        state = []
        for k, client in enumerate(flooders):
            client.sock.setblocking(False)
            out = b"".join(self.flood_line(k, seq) for seq in range(self.LINES))
            entry = {"k": k, "out": out, "in": b"", "next": [0] * self.FLOODERS,
                     "last": None, "gap": 0.0, "quit_seen": False, "before_quit": None}
            state.append(entry)
            selector.register(client.sock, selectors.EVENT_READ | selectors.EVENT_WRITE, entry)
        expected = self.LINES * (self.FLOODERS - 1)
        received = [0] * self.FLOODERS
        line_bytes = [0] * self.FLOODERS  # bytes of each flooder's relayed lines, CR LF included
        peak = self.start_memory
        deadline = time.monotonic() + 40.0
        while time.monotonic() < deadline and (
                min(received) < expected or not all(e["quit_seen"] for e in state)):
            for key, events in selector.select(0.05):
                entry = key.data
                sock = key.fileobj
                if events & selectors.EVENT_WRITE and entry["out"]:
                    try:
                        sent = sock.send(entry["out"][:65536])
                        entry["out"] = entry["out"][sent:]
                    except BlockingIOError:
                        pass
                    if not entry["out"]:
                        selector.modify(sock, selectors.EVENT_READ, entry)
                if events & selectors.EVENT_READ:
                    chunk = sock.recv(262144)
                    self.assertTrue(chunk, "f%d was disconnected" % entry["k"])
                    entry["in"] += chunk
                    *lines, entry["in"] = entry["in"].split(b"\r\n")
                    now = time.monotonic()
                    for line in lines:
                        if b" QUIT " in line and line.startswith(b":stuck!"):
                            entry["quit_seen"] = True
                            entry["before_quit"] = list(entry["next"])
                            continue
                        if b" PRIVMSG #flood :f" not in line:
                            continue
                        if entry["last"] is not None:
                            entry["gap"] = max(entry["gap"], now - entry["last"])
                        entry["last"] = now
                        text = line.split(b" PRIVMSG #flood :", 1)[1].split(b" ")
                        sender, seq = int(text[0][1:]), int(text[1])
                        self.assertEqual(seq, entry["next"][sender],
                                         "f%d got f%d's lines out of order" % (entry["k"], sender))
                        entry["next"][sender] += 1
                        received[entry["k"]] += 1
                        line_bytes[sender] = len(line) + 2
            peak = max(peak, resident_kib(self.pid))
        selector.close()
        longest_gap = max(entry["gap"] for entry in state)
        figure("flood lines received per watcher", received)
        figure("flood longest gap", "%.3f s" % longest_gap)
        figure("flood memory", "%d KiB before, %d KiB peak" % (self.start_memory, peak))
        self.assertEqual(received, [expected] * self.FLOODERS)
        self.assertLess(longest_gap, self.GAP_BOUND)

        # The stuck one was dropped, after more than its bound was queued for it: the
        # lines relayed before its QUIT are those every watcher saw before that line.
        self.assertTrue(all(entry["quit_seen"] for entry in state))
        relayed = [0] * self.FLOODERS
        for entry in state:
            for sender in range(self.FLOODERS):
                if sender != entry["k"]:
                    relayed[sender] = max(relayed[sender], entry["before_quit"][sender])
        before_drop = sum(count * size for count, size in zip(relayed, line_bytes))
        kernel = kernel_limit("tcp_wmem") + 8192
        figure("flood bytes relayed to the stuck reader before its drop", before_drop)
        self.assertGreater(before_drop, OUTPUT_QUEUE_LIMIT)
        self.assertLess(before_drop, OUTPUT_QUEUE_LIMIT + kernel + 65536)
        stuck.lines_until_end(5.0)
        self.assertTrue(stuck.ended, "the stuck reader's link is still open")
        if not SANITIZED:
            self.assertLess(peak - self.start_memory, 4096)
        for client in flooders:
            client.sock.setblocking(True)
        self.assert_recovered("flood")


if __name__ == "__main__":
    if len(sys.argv) < 2:
        sys.exit(__doc__)
    FaultTest.binary = os.path.abspath(sys.argv.pop(1))
    unittest.main(verbosity=2)
