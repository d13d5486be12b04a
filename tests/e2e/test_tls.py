#!/usr/bin/python3
"""TLS clients beside plain ones on the real binary: Python's ssl module and the openssl
command talk with a plain client in one channel; a silent or garbled newcomer on the TLS
port is closed alone; TLS clients fill the thirty slots as plain ones do.

Usage: /usr/bin/python3 test_tls.py /path/to/kelpvane
"""

import os
import select
import socket
import subprocess
import sys
import time
import unittest

from kelpvane_server import CHOSEN_PORT, HOST, STEP_BOUND, ServerProcess, free_port
from needed_tools import exit_skipped_without
from tls_peers import CERT, KEY, LineClient, client_context, make_certificate, tls_burst

BINARY = None
HANDSHAKE_BOUND = 10.0  # seconds the server gives a TLS newcomer


class OpensslClient:
    """`openssl s_client` trusting the test's certificate, one line in, lines out."""

    def __init__(self, port, cafile):
        self.process = subprocess.Popen(
            ["openssl", "s_client", "-connect", "%s:%d" % (HOST, port), "-CAfile", cafile,
             "-verify_return_error", "-quiet", "-crlf"],
            stdin=subprocess.PIPE, stdout=subprocess.PIPE, stderr=subprocess.DEVNULL)
        self.buffer = b""

    def send(self, *lines):
        self.process.stdin.write(b"".join(line.encode() + b"\n" for line in lines))
        self.process.stdin.flush()

    def expect(self, needle):
        deadline = time.monotonic() + STEP_BOUND
        fd = self.process.stdout.fileno()
        while True:
            while b"\n" in self.buffer:
                line, self.buffer = self.buffer.split(b"\n", 1)
                if needle in line.decode("utf-8", "replace"):
                    return line.decode("utf-8", "replace").rstrip("\r")
            left = deadline - time.monotonic()
            if left <= 0 or not select.select([fd], [], [], left)[0]:
                raise AssertionError("openssl s_client: no line with %r" % needle)
            data = os.read(fd, 4096)
            if not data:
                raise AssertionError("openssl s_client ended before %r" % needle)
            self.buffer += data

    def stop(self):
        if self.process.poll() is None:
            self.process.kill()
        self.process.wait(STEP_BOUND)
        self.process.stdin.close()
        self.process.stdout.close()


def host_of(line):
    """The host part of a ':nick!user@host ...' line."""
    return line.split(" ", 1)[0].split("@", 1)[1]


class TlsTest(unittest.TestCase):
    def setUp(self):
        self.server = ServerProcess(
            BINARY, "tls", "irc.tls.test", "TlsNet",
            settings=["tlsport " + CHOSEN_PORT, "tlscert " + CERT, "tlskey " + KEY],
            prepare=make_certificate)
        self.addCleanup(self.server.remove)
        self.addCleanup(self.stop_server)
        # Fresh, with its one listening slot: every newcomer here is one the server has
        # to open the other slots for.
        self.assertTrue(self.server.wait_ready(probe=False), self.server.output_text())
        self.tls_port = self.server.port_of("tlsport")
        self.cafile = os.path.join(self.server.directory, CERT)
        self.context = client_context(self.cafile)
        self.clients = []

    def stop_server(self):
        for client in self.clients:
            client.close()
        code = self.server.stop()
        self.assertEqual(code, 0, self.server.output_text())

    def plain(self):
        client = LineClient(self.server.port)
        self.clients.append(client)
        return client

    def tls(self):
        client = LineClient(self.tls_port, self.context)
        self.clients.append(client)
        return client

    def test_tls_and_plain_clients_talk_in_one_channel(self):
        self.assertIn("TLS port: %d" % self.tls_port, self.server.output_text())
        self.assertIn("Kelpvane is listening for TLS connections on port %d.\n" % self.tls_port,
                      self.server.output_text())
        plain = self.plain()
        plain.register("plainer")
        plain.send("JOIN #mixed")
        own_host = host_of(plain.expect("JOIN"))
        secure = self.tls()
        secure.register("secure")
        secure.send("JOIN #mixed")
        secure.expect(" 366 ")
        # Same address, same cloak: the server cannot tell how the client came in.
        self.assertEqual(host_of(plain.expect("JOIN")), own_host)

        command = OpensslClient(self.tls_port, self.cafile)
        self.addCleanup(command.stop)
        command.send("NICK shelly", "USER shelly 0 * :Shelly")
        command.expect(" 001 ")
        command.send("JOIN #mixed")
        command.expect(" 366 ")
        self.assertIn(":shelly!", plain.expect("JOIN"))

        plain.send("PRIVMSG #mixed :from the plain side")
        self.assertIn(":from the plain side", secure.expect("PRIVMSG"))
        self.assertIn(":from the plain side", command.expect("PRIVMSG"))
        secure.send("PRIVMSG #mixed :from the ssl module")
        self.assertIn(":secure!", plain.expect(":from the ssl module"))
        self.assertIn(":secure!", command.expect(":from the ssl module"))
        command.send("PRIVMSG #mixed :from s_client")
        self.assertIn(":shelly!", plain.expect(":from s_client"))
        self.assertIn(":shelly!", secure.expect(":from s_client"))
        # One record far larger than a read: the rest waits inside the library, where
        # no readiness shows it, and must still be read, in order.
        secure.send(*("PRIVMSG plainer :line %02d %s" % (n, "x" * 400) for n in range(15)))
        for n in range(15):
            self.assertIn(":line %02d " % n, plain.expect("PRIVMSG plainer"))
        secure.send("QUIT :bye")
        self.assertIn("QUIT", plain.expect(":secure!"))
        # The event log tells the two kinds of client apart.
        events = self.server.events_text()
        self.assertRegex(events, r" connect slot=\d+ addr=127\.0\.0\.1 via=plain\n")
        self.assertRegex(events, r" connect slot=\d+ addr=127\.0\.0\.1 via=tls\n")
        self.assertRegex(events, r" register slot=\d+ nick=secure addr=127\.0\.0\.1\n")

    def test_garbage_instead_of_a_client_hello_closes_that_connection_only(self):
        plain = self.plain()
        plain.register("steady")
        garbled = socket.create_connection((HOST, self.tls_port), timeout=STEP_BOUND)
        self.addCleanup(garbled.close)
        garbled.sendall(b"NICK notls\r\nUSER a 0 * :a\r\n" * 20)
        start = time.monotonic()
        try:
            while garbled.recv(4096):
                pass
        except ConnectionError:
            pass
        self.assertLess(time.monotonic() - start, 5.0)
        plain.send("PING :still")
        plain.expect("still")
        secure = self.tls()
        secure.register("after")
        self.assertIn(" refuse addr=127.0.0.1 reason=tls-failed\n", self.server.events_text())

    def test_silent_newcomer_is_closed_after_the_bound_and_tls_fills_the_slots(self):
        silent = socket.create_connection((HOST, self.tls_port), timeout=STEP_BOUND)
        self.addCleanup(silent.close)
        opened = time.monotonic()
        plain = self.plain()
        plain.register("waiter")
        # Served all along while the silent one waits out its bound.
        silent.setblocking(False)
        closed_at = None
        while closed_at is None and time.monotonic() - opened < HANDSHAKE_BOUND + 5:
            plain.send("PING :tick")
            plain.expect("tick", bound=2.0)
            if select.select([silent], [], [], 0.5)[0]:
                try:
                    if silent.recv(4096) == b"":
                        closed_at = time.monotonic()
                except ConnectionError:
                    closed_at = time.monotonic()
        self.assertIsNotNone(closed_at, "the silent TLS newcomer was never closed")
        self.assertGreater(closed_at - opened, HANDSHAKE_BOUND - 1)
        self.assertIn(" refuse addr=127.0.0.1 reason=tls-timeout\n", self.server.events_text())

        # 29 more over TLS make thirty; the next on either port is refused.
        for n in range(29):
            self.tls().register("t%02d" % n)
        for port, context in ((self.tls_port, self.context), (self.server.port, None)):
            try:
                extra = LineClient(port, context)
            except (ConnectionError, OSError):
                continue  # refused during the handshake
            self.clients.append(extra)
            self.assertTrue(extra.closed_within(STEP_BOUND), "a 31st client was served")
        plain.send("PING :full")
        plain.expect("full")
        self.assertIn(" refuse addr=127.0.0.1 reason=full\n", self.server.events_text())


    def burst_registers(self, count):
        """`count` TLS clients arrive together at a server that so far holds one listening
        slot: each shakes hands on its own while the others wait, and every one gets a
        slot and registers; a plain client is served beside them."""
        burst, failed = tls_burst(self.tls_port, self.context, count)
        self.clients.extend(burst)
        self.assertEqual((len(burst), failed), (count, 0), "handshakes done, failed")
        for n, client in enumerate(burst):
            client.send("NICK b%02d" % n, "USER b 0 * :b")
        for client in burst:
            client.expect(" 001 ")
        self.plain().register("beside")

    def test_two_tls_clients_that_arrive_together_are_both_served(self):
        self.burst_registers(2)

    def test_burst_of_29_tls_clients_all_register(self):
        self.burst_registers(29)


class TlsRefusalTest(unittest.TestCase):
    """A certificate or key that cannot serve stops the start-up, naming the file, and
    --check gives the same message."""

    def run_binary(self, directory, *arguments):
        result = subprocess.run([BINARY] + list(arguments), cwd=directory,
                                stdin=subprocess.DEVNULL, stdout=subprocess.PIPE,
                                stderr=subprocess.STDOUT, timeout=STEP_BOUND * 2)
        return result.returncode, result.stdout.decode("utf-8", "replace")

    def test_bad_certificate_or_key_stops_the_start(self):
        def other_pair(directory):
            make_certificate(directory)
            make_certificate(directory, "conf/other-cert.pem", "conf/other-key.pem")
            with open(os.path.join(directory, "conf/not-pem.txt"), "w") as text:
                text.write("not a certificate\n")

        bad = "Bad setting in conf/ircd.ini: "
        cases = [
            ("conf/missing.pem", KEY,
             bad + "tlscert conf/missing.pem cannot be read (No such file or directory)."),
            (CERT, "conf/missing.pem",
             bad + "tlskey conf/missing.pem cannot be read (No such file or directory)."),
            (CERT, "conf/other-key.pem",
             bad + "tlskey conf/other-key.pem does not match the certificate in " + CERT + "."),
            ("conf/not-pem.txt", KEY, bad + "tlscert conf/not-pem.txt holds no usable PEM certificate."),
            (CERT, "conf/not-pem.txt", bad + "tlskey conf/not-pem.txt holds no usable PEM private key."),
        ]
        for cert, key, message in cases:
            with self.subTest(cert=cert, key=key):
                server = ServerProcess(
                    BINARY, "tls-refused", "irc.tls.test", "TlsNet",
                    settings=["tlsport %d" % free_port(), "tlscert " + cert, "tlskey " + key],
                    prepare=other_pair)
                self.addCleanup(server.remove)
                self.addCleanup(server.stop)
                server.process.wait(STEP_BOUND)
                self.assertEqual(server.process.returncode, 1, server.output_text())
                lines = server.output_text().splitlines()
                self.assertIn(message, lines)
                self.assertNotIn("Ready.", lines)
                code, output = self.run_binary(server.directory, "--check")
                self.assertEqual(code, 1, output)
                self.assertIn(message, output.splitlines())


if __name__ == "__main__":
    BINARY = os.path.abspath(sys.argv.pop(1))
    exit_skipped_without("openssl")
    sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
    unittest.main()
