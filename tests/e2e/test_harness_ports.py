#!/usr/bin/python3
"""The Python harness's choice of ports, which suites run in parallel depend on: ports
outside the kernel's source ports, a port it chose that turns out taken chosen again,
and every other failed start left a failure.

Usage: /usr/bin/python3 test_harness_ports.py /path/to/kelpvane
"""

import os
import shutil
import socket
import sys
import tempfile
import unittest

from fault_clients import Client
from free_ports import free_port
from kelpvane_server import CHOSEN_PORT, HOST, ServerProcess
from needed_tools import exit_skipped_without
from tls_peers import CERT, KEY, make_certificate

BINARY = None


def settings_in(directory):
    """conf/ircd.ini's lines as "key value" pairs."""
    with open(os.path.join(directory, "conf", "ircd.ini"), newline="") as ini:
        return [line.split(" ", 1) for line in ini.read().split("\r\n") if line]


def holder(port):
    """A listener on 127.0.0.1:port, as another test's server on the same number."""
    sock = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
    sock.bind((HOST, port))
    sock.listen(4)
    return sock


class HarnessPortsTest(unittest.TestCase):
    def start(self, settings=(), prepare=None):
        server = ServerProcess(BINARY, "ports", "irc.ports.test", "PortsNet",
                               settings=settings, prepare=prepare)
        self.addCleanup(server.remove)
        self.addCleanup(server.stop)
        return server

    def hold_before_start(self, key):
        """A prepare step that holds the port `key` has in conf/ircd.ini."""
        held = {}

        def prepare(directory):
            if key == "tlsport":
                make_certificate(directory)
            held["port"] = int(dict(settings_in(directory))[key])
            held["socket"] = holder(held["port"])
            self.addCleanup(held["socket"].close)
        return held, prepare

    def test_free_ports_lie_outside_the_source_ports_client_sockets_get(self):
        # The kernel's files as a machine may have them, so every case runs whatever this
        # machine's own ranges are: (source ports, reserved ports, the ports left).
        cases = [
            ("the usual source ports", "32768\t60999\n", "\n",
             list(range(10000, 32768)) + list(range(61000, 65536))),
            ("source ports up to the top", "20000\t65535\n", "\n", range(10000, 20000)),
            ("reserved ports too", "20000 65535\n", "10000-10999,12000\n",
             [port for port in range(11000, 20000) if port != 12000]),
        ]
        for name, source, reserved, left in cases:
            with self.subTest(name):
                files = tempfile.mkdtemp(prefix="kelpvane-ports-")
                self.addCleanup(shutil.rmtree, files)
                for file_name, text in (("ip_local_port_range", source),
                                        ("ip_local_reserved_ports", reserved)):
                    with open(os.path.join(files, file_name), "w") as f:
                        f.write(text)
                left = set(left)
                for _ in range(20):
                    port = free_port(files)
                    self.assertTrue(port in left, "%d is a source or reserved port" % port)

    def test_with_no_port_outside_the_source_ports_the_kernel_chooses_one(self):
        files = tempfile.mkdtemp(prefix="kelpvane-ports-")
        self.addCleanup(shutil.rmtree, files)
        with open(os.path.join(files, "ip_local_port_range"), "w") as f:
            f.write("1024\t65535\n")
        port = free_port(files)
        self.assertGreater(port, 0)
        with holder(port):
            pass  # the port could be bound

    def test_a_chosen_port_found_taken_is_chosen_again_and_the_server_serves(self):
        for key, settings in (("port", []),
                              ("tlsport", ["tlsport " + CHOSEN_PORT, "tlscert " + CERT,
                                           "tlskey " + KEY])):
            with self.subTest(key=key):
                held, prepare = self.hold_before_start(key)
                server = self.start(settings, prepare)
                self.assertTrue(server.wait_ready(probe=False), server.output_text())
                self.assertNotEqual(server.port_of(key), held["port"])
                self.assertEqual(int(dict(settings_in(server.directory))[key]),
                                 server.port_of(key))
                # Only the run that served: no line of the run that found the port taken.
                self.assertNotIn("already in use", server.output_text())
                client = Client(server.port)
                self.addCleanup(client.close)
                self.assertTrue(client.register("alice"))

    def test_a_start_that_fails_otherwise_is_not_repeated(self):
        given = free_port()
        held = holder(given)
        self.addCleanup(held.close)
        cases = [
            ("a given port that is taken", ["port %d" % given],
             "port %d is already in use" % given),
            ("a chosen port and a bad setting", ["flood 0"],
             "Bad setting in conf/ircd.ini: flood 0 is below 1."),
        ]
        for name, settings, last_line in cases:
            with self.subTest(name):
                server = self.start(settings)
                port = server.port
                self.assertFalse(server.wait_ready(probe=False))
                self.assertEqual(server.port, port, "the port was chosen again")
                self.assertEqual(server.process.returncode, 1)
                self.assertEqual(server.output_text().splitlines()[-1], last_line)


if __name__ == "__main__":
    BINARY = os.path.abspath(sys.argv.pop(1))
    exit_skipped_without("openssl")
    unittest.main(verbosity=2)
