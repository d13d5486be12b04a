#!/usr/bin/python3
"""The standard dialect over real TCP: registration on NICK and USER, the welcome with
its recipient, ISUPPORT and LUSERS, PING, the 512-byte bound, and the server password
as a real hash from --hash-password, with python3-irc giving it as its own setting.

Usage: test_standard_core.py <path to the kelpvane binary>
"""

import socket
import subprocess
import sys
import time
import unittest

import irc.client
import irc.connection

from kelpvane_server import HOST, STEP_BOUND, Reactor, ServerProcess

SERVER_NAME = "irc.std.test"


class RawClient:
    """A plain socket that reads whole lines, every wait bounded."""

    def __init__(self, port, source="127.0.0.1"):
        self.sock = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
        self.sock.settimeout(STEP_BOUND)
        self.sock.bind((source, 0))
        self.sock.connect((HOST, port))
        self.pending = b""
        self.closed = False

    def send(self, text):
        self.sock.sendall(text.encode("utf-8"))

    def lines_until(self, done):
        """Lines (bytes, CR LF kept) up to and including the first for which `done` holds,
        or up to the close."""
        lines = []
        deadline = time.monotonic() + STEP_BOUND
        while time.monotonic() < deadline:
            while b"\r\n" in self.pending:
                line, self.pending = self.pending.split(b"\r\n", 1)
                lines.append(line + b"\r\n")
                if done(line.decode("utf-8", "replace")):
                    return lines
            if self.closed:
                return lines
            chunk = self.sock.recv(65536)
            if not chunk:
                self.closed = True
            self.pending += chunk
        raise AssertionError("timed out; seen: %r" % lines)

    def close(self):
        self.sock.close()


def numeric(line):
    words = line.split(" ")
    return words[1] if len(words) > 1 else ""


class StandardCoreTest(unittest.TestCase):
    binary = None

    def start(self, settings=()):
        server = ServerProcess(self.binary, "standard-core", SERVER_NAME, "StdNet",
                               motd="Hello\r\n", settings=["protocol standard"] + list(settings))
        self.addCleanup(server.remove)
        self.addCleanup(lambda: self.assertEqual(server.stop(), 0, server.output_text()))
        self.assertTrue(server.wait_ready(), server.output_text())
        return server

    def raw(self, server, source="127.0.0.1"):
        client = RawClient(server.port, source)
        self.addCleanup(client.close)
        return client

    def test_registration_waits_for_user_and_the_welcome_names_the_client(self):
        server = self.start()
        client = self.raw(server)
        client.send("NICK alice\r\nPING :early\r\n")
        lines = client.lines_until(lambda line: " PONG " in line)
        # NICK alone registers nothing: the PONG is the first reply after the notices.
        self.assertEqual(lines[-1], b":irc.std.test PONG irc.std.test :early\r\n")
        self.assertFalse(any(numeric(l.decode()) == "001" for l in lines))

        client.send("USER al 0 * :Alice Liddell\r\n")
        lines = [l.decode() for l in client.lines_until(lambda line: "MODE alice" in line)]
        numerics = [l for l in lines if numeric(l).isdigit()]
        self.assertEqual(numerics[0], ":irc.std.test 001 alice :Welcome to the StdNet "
                         "Internet Relay Chat Network alice\r\n")
        for line in numerics:
            self.assertEqual(line.split(" ")[2], "alice", line)
        codes = [numeric(l) for l in numerics]
        self.assertEqual(codes[:6], ["001", "002", "003", "004", "005", "005"])
        self.assertEqual(len(numerics[3].split(" ")), 8, numerics[3])  # 004: five words
        self.assertIn(" CASEMAPPING=ascii ", numerics[4])
        for code in ("251", "255", "265", "266", "375", "372", "376"):
            self.assertIn(code, codes)
        self.assertLess(codes.index("266"), codes.index("375"))

        client.send("PING\r\nPING :\r\nUSER again 0 * :x\r\n")
        lines = client.lines_until(lambda line: numeric(line) == "462")
        self.assertEqual(lines, [
            b":irc.std.test 461 alice PING :Not enough parameters\r\n",
            b":irc.std.test 409 alice :No origin specified\r\n",
            b":irc.std.test 462 alice :You may not reregister\r\n",
        ])

    def test_no_line_passes_512_bytes(self):
        server = self.start()
        sender = self.raw(server)
        sender.send("USER %s 0 * :S\r\nNICK %s\r\n" % ("u" * 20, "n" * 32))
        sender.lines_until(lambda line: "MODE " in line)
        listener = self.raw(server)
        listener.send("NICK bob\r\nUSER bob 0 * :Bob\r\n")
        listener.lines_until(lambda line: "MODE bob" in line)

        sender.send("x" * 510 + "\r\n")
        sender.send("PRIVMSG " + "y" * 502 + "\r\n")
        lines = sender.lines_until(lambda line: numeric(line) == "401")
        self.assertEqual([numeric(l.decode()) for l in lines], ["421", "401"])
        for line in lines:
            self.assertLessEqual(len(line), 512, line)

        text = "\u00e9" * 248  # two bytes each: the line is 510 bytes
        sender.send("PRIVMSG bob :" + text + "\r\n")
        relayed = listener.lines_until(lambda line: " PRIVMSG bob " in line)[-1]
        self.assertLessEqual(len(relayed), 512)
        self.assertTrue(relayed.endswith(b"\r\n"))
        relayed.decode("utf-8")  # whole characters only

    def test_a_password_hash_lets_in_only_a_matching_pass(self):
        made = subprocess.run([self.binary, "--hash-password"], input="sesame\nsesame\n",
                              capture_output=True, text=True, timeout=STEP_BOUND)
        hashed = made.stdout.strip()
        self.assertTrue(hashed.startswith("$"), made.stdout + made.stderr)
        server = self.start(["password " + hashed])

        wrong = self.raw(server, "127.0.0.2")
        wrong.send("PASS guess\r\nNICK mallory\r\nUSER m 0 * :M\r\n")
        lines = wrong.lines_until(lambda line: line.startswith("ERROR "))
        self.assertEqual(lines[-2], b":irc.std.test 464 mallory :Password incorrect\r\n")
        self.assertEqual(wrong.lines_until(lambda line: False), [])  # then the close
        self.assertTrue(wrong.closed)

        missing = self.raw(server, "127.0.0.3")
        missing.send("NICK eve\r\nUSER e 0 * :E\r\n")
        lines = missing.lines_until(lambda line: line.startswith("ERROR "))
        self.assertEqual(lines[-2], b":irc.std.test 464 eve :Password incorrect\r\n")

        # A real client, its password given as its own setting.
        reactor = Reactor()
        events = []
        reactor.add_global_handler("all_events", lambda c, e: events.append(e))
        factory = irc.connection.Factory(bind_address=("127.0.0.4", 0))
        connection = reactor.server().connect(HOST, server.port, "carol", password="sesame",
                                              connect_factory=factory)
        deadline = time.monotonic() + STEP_BOUND
        while not any(e.type == "welcome" for e in events) and time.monotonic() < deadline:
            reactor.process_once(0.05)
        self.assertEqual([e.target for e in events if e.type == "welcome"], ["carol"])
        self.assertFalse([e for e in events if e.type == "error"])
        connection.disconnect("bye")

        log = server.events_text()
        self.assertIn("pass-failed slot=", log)
        self.assertIn("addr=127.0.0.2", log)
        self.assertIn("addr=127.0.0.3", log)
        self.assertNotIn("guess", log)
        self.assertNotIn("sesame", log)


if __name__ == "__main__":
    StandardCoreTest.binary = sys.argv.pop(1)
    unittest.main()
