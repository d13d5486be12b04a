#!/usr/bin/python3
"""The real binary on loopback against clients that leave abruptly, send odd or
oversized input, are online at a SIGTERM, or never answer PING. After each, the server
registers and relays again with the descriptors it started with.

Usage: /usr/bin/python3 test_faults_input.py /path/to/kelpvane
"""

import os
import signal
import socket
import sys
import time
import unittest

from fault_clients import SANITIZED, FaultTest, figure, reset_on_close, resident_kib
from kelpvane_server import STOP_BOUND

LINE_LIMIT = 510  # bytes of a line that are kept, without its CR LF
HUGE = 2 * 1000 * 1000


class AbruptClientsTest(FaultTest):
    def test_clients_that_leave_abruptly_are_gone_and_only_whole_lines_count(self):
        # How the client leaves, and whether its last line is carried out.
        cases = [
            ("line then reset", b"PRIVMSG #abrupt :line then reset\r\n", "reset", None),
            ("line then half-close", b"PRIVMSG #abrupt :last words\r\n", "half", True),
            ("close mid-line", b"PRIVMSG #abrupt :never end", "close", False),
            ("reset mid-line", b"PRIVMSG #abrupt :never end either", "reset", False),
        ]
        watcher = self.registered("watcher", "#abrupt")
        for number, (name, data, way, carried_out) in enumerate(cases):
            with self.subTest(name):
                nick = "leaver%d" % number
                leaver = self.registered(nick, "#abrupt")
                self.assertIsNotNone(watcher.wait_for(b":" + nick.encode() + b"!"))
                leaver.send(data)
                if way == "reset":
                    reset_on_close(leaver.sock)
                    leaver.close()
                elif way == "half":
                    leaver.sock.shutdown(socket.SHUT_WR)
                else:
                    leaver.close()
                seen = []
                while True:
                    line = watcher.line()
                    self.assertIsNotNone(line, "%s: no QUIT; saw %r" % (name, seen))
                    seen.append(line)
                    if line.startswith(b":%s!" % nick.encode()) and b" QUIT " in line:
                        break
                said = [line for line in seen if b" PRIVMSG #abrupt :" in line]
                if carried_out is True:
                    self.assertEqual(len(said), 1, seen)
                    self.assertTrue(said[0].endswith(data.rstrip(b"\r\n")[9:]), said)
                elif carried_out is False:
                    self.assertEqual(said, [], "half a line was carried out")
                if way == "half":
                    # The half-closed one still reads: it gets its link's end.
                    self.assertIsNotNone(leaver.lines_until_end())
        self.assert_recovered("abrupt leavers")


class OddInputTest(FaultTest):
    def setUp(self):
        super().setUp()
        self.alice = self.registered("alice", "#odd")
        self.bob = self.registered("bob", "#odd")
        self.assertIsNotNone(self.alice.wait_for(b":bob!bob@"))

    def test_odd_bytes_line_ends_and_parameters_get_their_answers(self):
        names = ["x%d" % k for k in range(98)]
        cases = [
            # (what, sent by alice, who reads, the lines expected, each as a regex)
            ("NUL and 0xFF pass through", b"PRIVMSG #odd :a\x00b\xffc\r\n", "bob",
             [rb":alice!alice@\S+ PRIVMSG #odd :a\x00b\xffc"]),
            ("lone CR and lone LF end lines", b"PING :one\rPING :two\nPING :three\r\n", "alice",
             [rb":\S+ PONG \S+ :one", rb":\S+ PONG \S+ :two", rb":\S+ PONG \S+ :three"]),
            ("ISON looks at all 100 names", ("ISON alice %s bob\r\n" % " ".join(names)).encode(),
             "alice", [rb":\S+ 303 alice :alice bob"]),
            ("USERHOST answers for the first five of 100",
             ("USERHOST x1 x2 x3 bob %s alice\r\n" % " ".join(names[4:])).encode(), "alice",
             [rb":\S+ 302 alice :bob=\+bob@\S+"]),
        ]
        for what, data, reader, expected in cases:
            with self.subTest(what):
                self.alice.send(data)
                reading = self.alice if reader == "alice" else self.bob
                for pattern in expected:
                    line = reading.line()
                    self.assertIsNotNone(line, "%s: no answer" % what)
                    self.assertRegex(line, b"^" + pattern + b"$")
        self.assert_recovered("odd input")

    def test_two_megabyte_line_is_cut_to_the_line_limit(self):
        head = b"PRIVMSG #odd :"
        self.alice.send(head + b"y" * HUGE)
        # Still without its line end, it neither blocks the others nor grows the server.
        self.assert_whole("a 2 MB line without its end")
        memory = resident_kib(self.pid)
        figure("2 MB line memory", "%d KiB before, %d KiB with it pending" % (
            self.start_memory, memory))
        if not SANITIZED:
            self.assertLess(memory - self.start_memory, 256)
        self.alice.send(b"\r\nPRIVMSG #odd :after\r\n")
        line = self.bob.wait_for(b" PRIVMSG #odd :")
        self.assertTrue(line.endswith(b" PRIVMSG #odd :" + b"y" * (LINE_LIMIT - len(head))), line)
        self.assertIsNotNone(self.bob.wait_for(b" PRIVMSG #odd :after"))
        self.assert_recovered("a 2 MB line")

    def test_five_hundred_lines_in_one_packet_meet_the_flood_limit(self):
        self.alice.send(b"".join(b"PRIVMSG #odd :n %d\r\n" % k for k in range(500)))
        relayed = []
        while True:
            line = self.bob.line()
            self.assertIsNotNone(line, "no end; relayed %d" % len(relayed))
            if b" QUIT " in line:
                break
            relayed.append(line.split(b" :", 1)[1])
        # The default limit: 20 lines in consecutive passes; the 21st ends the sender.
        self.assertEqual(relayed, [b"n %d" % k for k in range(20)])
        self.assertTrue(line.startswith(b":alice!alice@"), line)
        self.assertIn(b"QUIT :User has been killed by the server for flooding.", line)
        closing = self.alice.lines_until_end()
        self.assertIsNotNone(closing)
        self.assertRegex(closing[-1], rb"^ERROR :Closing Link: \[\S+\] \(User has been killed "
                                      rb"by the server for flooding\. \[.*\]\)$")
        self.assert_recovered("500 lines in one packet")


class ShutdownTest(FaultTest):
    FAREWELL = b"Administrator manually shut down this server, you are being disconnected."

    def test_sigterm_gives_twenty_nine_clients_the_farewell_and_exits_zero(self):
        clients = [self.registered("user%d" % k, "#all" if k % 2 else None) for k in range(29)]
        for client in clients:
            client.send("PING :ready\r\n")
            self.assertIsNotNone(client.wait_for(b" :ready"))
        os.kill(self.pid, signal.SIGTERM)
        ends = []
        for k, client in enumerate(clients):
            lines = client.lines_until_end(STOP_BOUND)
            self.assertIsNotNone(lines, "user%d: the link outlived the server" % k)
            self.assertFalse(client.reset, "user%d: reset instead of closed" % k)
            notices = [line for line in lines if b" NOTICE " in line]
            targets = [b"user%d" % k] + ([b"#all"] if k % 2 else [])
            self.assertEqual([n.split(b" ")[2] for n in notices], targets, lines)
            for notice in notices:
                self.assertTrue(notice.endswith(b" :" + self.FAREWELL), notice)
            ends.append(len(notices))
        self.server.process.wait(STOP_BOUND)
        figure("SIGTERM clients with the farewell", "%d of %d" % (len(ends), len(clients)))
        self.assertEqual(self.server.process.returncode, 0)
        output = self.server.output_text()
        self.assertIn("sending server shutdown message to 29 connected users... done!", output)
        self.assertIn("You are now back in the mundane world of DOS.", output)


class PingTest(FaultTest):
    SETTINGS = {"pinginterval": "5", "pingtimeout": "2"}

    def test_client_that_never_answers_ping_is_dropped_and_the_others_stay(self):
        answering = [self.registered("answer%d" % k, "#ping") for k in range(2)]
        silent = self.registered("silent", "#ping")
        started = time.monotonic()
        deadline = started + 15.0
        dropped = None
        pings = [0, 0]
        while dropped is None and time.monotonic() < deadline:
            for k, client in enumerate(answering):
                line = client.line(0.05)
                if line is None:
                    continue
                if line.startswith(b"PING "):
                    pings[k] += 1
                    client.send(b"PONG " + line[5:] + b"\r\n")
                elif line.startswith(b":silent!") and b" QUIT " in line:
                    dropped = line
        figure("ping drop after", "%.1f s" % (time.monotonic() - started))
        self.assertIsNotNone(dropped, "the silent client was never dropped")
        self.assertTrue(dropped.endswith(b" QUIT :Ping timeout: 2 seconds"), dropped)
        closing = silent.lines_until_end()
        self.assertIsNotNone(closing)
        self.assertTrue(any(line.startswith(b"PING :") for line in closing), closing)
        self.assertEqual(closing[-1][:22], b"ERROR :Closing Link: [")
        self.assertTrue(all(count >= 1 for count in pings), pings)
        # Those that answered are still here and still talk.
        answering[0].send(b"PRIVMSG #ping :still on\r\n")
        self.assertIsNotNone(answering[1].wait_for(b"PRIVMSG #ping :still on"))
        self.assert_recovered("a silent client")


if __name__ == "__main__":
    if len(sys.argv) < 2:
        sys.exit(__doc__)
    FaultTest.binary = os.path.abspath(sys.argv.pop(1))
    unittest.main(verbosity=2)
