#!/usr/bin/python3
"""IPv6 and chosen addresses on the real binary: clients over ::1 register and talk with
IPv4 ones, are cloaked and named in RFC 5952 text, are held to maxperaddress and banned
by an IPv6 block from the console; `bind 127.0.0.1` serves that address alone, `bind ::`
takes IPv4 peers as their dotted quad, and the TLS port listens on ::1 too. Skipped
(exit 77) on a machine without IPv6 loopback.

Usage: /usr/bin/python3 test_ipv6.py /path/to/kelpvane
"""

import re
import socket
import subprocess
import sys
import time
import unittest

from fault_clients import Client, ServedTest
from kelpvane_server import CHOSEN_PORT, HOST, STEP_BOUND, ServerProcess
from tls_peers import CERT, KEY, LineClient, client_context, make_certificate

BINARY = None
LOOPBACK6 = "::1"
TOO_MANY = b"ERROR :Closing Link: [] (Too many connections from your address)"
BANNED = b"ERROR :Closing Link: [] (Banned)"
# An IPv6 cloak: 16 pairs of upper-case hex digits, each 80..FF.
IPV6_CLOAK = re.compile(r"^(?:[89A-F][0-9A-F]){16}$")


def has_ipv6_loopback():
    try:
        with open("/proc/net/if_inet6") as table:
            return any(line.split()[0] == "0" * 31 + "1" for line in table if line.strip())
    except OSError:
        return False


def connect(address, port):
    """A raw client connected to `address` (IPv4 or IPv6) at `port`."""
    family = socket.AF_INET6 if ":" in address else socket.AF_INET
    sock = socket.socket(family, socket.SOCK_STREAM)
    sock.settimeout(STEP_BOUND)
    try:
        sock.connect((address, port))
    except OSError:
        sock.close()
        raise
    return Client.adopt(sock)


def refused(address, port):
    """True when nothing listens for `address` at `port`."""
    try:
        connect(address, port).close()
    except ConnectionRefusedError:
        return True
    return False


def host_of(line):
    """The host of the prefix of a line ":nick!user@host ..."."""
    return line.split(b" ", 1)[0].split(b"@", 1)[1].decode()


class Ipv6Case(ServedTest):
    SETTINGS = ["bind 127.0.0.1, ::1", "flood 50"]

    def setUp(self):
        # Started when "Ready." shows: a probe would dial 127.0.0.1, which not every
        # case listens on.
        self.start_server(BINARY, "ipv6", "irc.six.test", "SixNet", settings=self.SETTINGS,
                          prepare=self.prepare, probe=False)

    def prepare(self, directory):
        pass

    def client(self, address):
        client = connect(address, self.server.port)
        self.clients.append(client)
        return client

    def registered(self, address, nick):
        client = self.client(address)
        self.assertTrue(client.register(nick), "%s over %s did not get 001" % (nick, address))
        return client

    def events_with(self, needle):
        deadline = time.monotonic() + STEP_BOUND
        while time.monotonic() < deadline:
            if needle in self.server.events_text():
                return True
            time.sleep(0.05)
        return False


class LoopbackBothTest(Ipv6Case):
    def test_ipv6_clients_register_are_cloaked_and_talk_with_ipv4_ones(self):
        self.assertIn("Kelpvane is listening for connections on port %d of 127.0.0.1, ::1."
                      % self.server.port, self.server.output_text())
        six = self.registered(LOOPBACK6, "six")
        four = self.registered(HOST, "four")
        self.assertTrue(six.join("#mixed") and four.join("#mixed"))
        six.send("PRIVMSG #mixed :from six\r\n")
        heard = four.wait_for(b" PRIVMSG #mixed :from six")
        self.assertIsNotNone(heard)
        self.assertRegex(host_of(heard), IPV6_CLOAK)
        four.send("PRIVMSG six :from four\r\n")
        heard = six.wait_for(b" PRIVMSG six :from four")
        self.assertIsNotNone(heard)
        # The IPv4 cloak keeps its shape: a pair per character of "127.0.0.1".
        self.assertEqual(len(host_of(heard)), 2 * len(HOST))
        self.assertTrue(self.events_with("register slot="), self.server.events_text())
        self.assertRegex(self.server.events_text(), r"register slot=\d+ nick=six addr=::1\b")

        # Without the cloak the host is the address, with a 0 in front of its colon.
        six.send("MODE six -x\r\nPRIVMSG #mixed :bare\r\n")
        heard = four.wait_for(b" PRIVMSG #mixed :bare")
        self.assertIsNotNone(heard)
        self.assertEqual(host_of(heard), "0::1")

    def test_a_console_ban_of_an_ipv6_block_refuses_and_disconnects(self):
        six = self.registered(LOOPBACK6, "six")
        four = self.registered(HOST, "four")
        self.assertEqual(self.command("ban ::/64"),
                         ["Banned ::/64 until unbanned.", "Disconnected 1 client."])
        self.assertIsNotNone(six.lines_until_end())
        newcomer = self.client(LOOPBACK6)
        self.assertEqual(newcomer.lines_until_end(), [BANNED])
        four.send("PING :still\r\n")
        self.assertIsNotNone(four.wait_for(b" :still"))
        self.assertEqual(self.command("unban ::1"), ["Unbanned ::/64."])
        self.registered(LOOPBACK6, "again")


class LimitTest(Ipv6Case):
    SETTINGS = Ipv6Case.SETTINGS + ["maxperaddress 2"]

    def test_a_third_connection_over_ipv6_is_refused_while_ipv4_is_served(self):
        held = [self.registered(LOOPBACK6, "one"), self.registered(LOOPBACK6, "two")]
        third = self.client(LOOPBACK6)
        self.assertEqual(third.lines_until_end(), [TOO_MANY])
        self.registered(HOST, "four")
        for client in held:
            client.send("PING :alive\r\n")
            self.assertIsNotNone(client.wait_for(b" :alive"))
        self.assertTrue(self.events_with("reason=limit"), self.server.events_text())
        self.assertIn("addr=::1 reason=limit", self.server.events_text())


class OneAddressTest(Ipv6Case):
    SETTINGS = ["bind 127.0.0.1"]

    def test_bind_serves_its_address_alone(self):
        self.registered(HOST, "here")
        self.assertTrue(refused(LOOPBACK6, self.server.port), "::1 must not be served")
        self.assertTrue(refused("127.0.0.2", self.server.port), "127.0.0.2 must not be served")


class EveryAddressTest(Ipv6Case):
    SETTINGS = ["bind ::"]

    def test_bind_any_ipv6_takes_ipv4_peers_as_their_dotted_quad(self):
        if refused(HOST, self.server.port):
            self.skipTest("this system keeps IPv6 sockets to IPv6 alone")
        self.registered(HOST, "four")
        self.registered(LOOPBACK6, "six")
        self.assertRegex(self.server.events_text(), r"register slot=\d+ nick=four addr=127\.0\.0\.1\b")
        self.assertRegex(self.server.events_text(), r"register slot=\d+ nick=six addr=::1\b")


class TlsOverIpv6Test(Ipv6Case):
    SETTINGS = Ipv6Case.SETTINGS + ["tlsport " + CHOSEN_PORT, "tlscert " + CERT, "tlskey " + KEY]

    def prepare(self, directory):
        make_certificate(directory)
        self.directory = directory

    def test_the_tls_port_serves_ipv6_clients(self):
        port = self.server.port_of("tlsport")
        self.assertIn("Kelpvane is listening for TLS connections on port %d of 127.0.0.1, ::1."
                      % port, self.server.output_text())
        context = client_context("%s/%s" % (self.directory, CERT))
        raw = socket.create_connection((LOOPBACK6, port), timeout=STEP_BOUND)
        secure = LineClient(None, sock=context.wrap_socket(raw, server_hostname=HOST))
        self.clients.append(secure.link)
        secure.register("secure")
        four = self.registered(HOST, "four")
        secure.send("PRIVMSG four :over tls and ipv6")
        heard = four.wait_for(b" PRIVMSG four :over tls and ipv6")
        self.assertIsNotNone(heard)
        self.assertRegex(host_of(heard), IPV6_CLOAK)
        self.assertRegex(self.server.events_text(), r"addr=::1 via=tls")


class CheckTest(unittest.TestCase):
    """--check and a start with an address that no interface of this machine has
    (192.0.2.1, kept for documentation): both name it and refuse."""

    def test_an_address_the_machine_lacks_is_named(self):
        server = ServerProcess(BINARY, "ipv6-check", "irc.six.test", "SixNet",
                               settings=["bind ::1, 192.0.2.1"])
        self.addCleanup(server.remove)
        self.assertEqual(server.process.wait(STEP_BOUND), 1, server.output_text())
        self.assertIn("port %d on 192.0.2.1 is not available on this machine" % server.port,
                      server.output_text())
        check = subprocess.run([BINARY, "--check"], cwd=server.directory, stdin=subprocess.DEVNULL,
                               capture_output=True, timeout=STEP_BOUND)
        self.assertEqual(check.returncode, 1, check.stdout)
        self.assertIn(b"Bad setting in conf/ircd.ini: bind 192.0.2.1 is not an address of this "
                      b"machine.", check.stdout)

    def test_an_address_the_list_already_serves_is_named(self):
        # Refused before any socket is opened, never blamed on another program; "::"
        # beside an IPv4 address serves IPv6 alone and stays accepted.
        cases = [("::1, ::1", b"bind lists ::1 twice."),
                 ("0.0.0.0, 127.0.0.1", b"bind lists 127.0.0.1, which 0.0.0.0 already covers."),
                 ("::, ::1", b"bind lists ::1, which :: already covers."),
                 (":: , 127.0.0.1", None)]
        for addresses, refusal in cases:
            with self.subTest(bind=addresses):
                server = ServerProcess(BINARY, "ipv6-clash", "irc.six.test", "SixNet",
                                       settings=["bind " + addresses])
                self.addCleanup(server.remove)
                self.addCleanup(server.stop)
                if refusal is None:
                    self.assertTrue(server.wait_ready(), server.output_text())
                else:
                    self.assertEqual(server.process.wait(STEP_BOUND), 1, server.output_text())
                    output = server.output_text().encode()
                    self.assertIn(b"Bad setting in conf/ircd.ini: " + refusal, output)
                    self.assertNotIn(b"already in use", output)
                check = subprocess.run([BINARY, "--check"], cwd=server.directory,
                                       stdin=subprocess.DEVNULL, capture_output=True,
                                       timeout=STEP_BOUND)
                if refusal is None:
                    self.assertEqual(check.returncode, 0, check.stdout)
                    self.assertIn(b"The configuration can work", check.stdout)
                else:
                    self.assertEqual(check.returncode, 1, check.stdout)
                    self.assertIn(b"Bad setting in conf/ircd.ini: " + refusal, check.stdout)


if __name__ == "__main__":
    BINARY = sys.argv.pop(1)
    if not has_ipv6_loopback():
        print("no IPv6 loopback on this machine (/proc/net/if_inet6)")
        sys.exit(77)
    unittest.main(verbosity=2)
