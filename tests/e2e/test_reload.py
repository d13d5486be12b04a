#!/usr/bin/python3
"""The reload on the real binary, asked with `rehash` at its console: a renewed TLS
certificate serves the next client while a session opened before keeps working; a
broken settings file changes nothing and says why; a new message of the day reaches the
clients, and a changed port is kept and named.

Usage: /usr/bin/python3 test_reload.py /path/to/kelpvane
"""

import os
import ssl
import sys
import time
import unittest

from kelpvane_server import CHOSEN_PORT, STEP_BOUND, ServerProcess, free_port
from needed_tools import exit_skipped_without
from tls_peers import CERT, KEY, LineClient, client_context, make_certificate

BINARY = None


class ReloadTest(unittest.TestCase):
    def start(self, **options):
        server = ServerProcess(BINARY, "reload", "irc.reload.test", "ReloadNet", **options)
        self.addCleanup(server.remove)
        self.addCleanup(self.stop, server)
        self.assertTrue(server.wait_ready(probe=False), server.output_text())
        return server

    def stop(self, server):
        self.assertEqual(server.stop(), 0, server.output_text())

    def client(self, port, context=None):
        client = LineClient(port, context)
        self.addCleanup(client.close)
        return client

    def rehash(self, server):
        """Types rehash at the console; the result line, once it is written."""
        seen = server.output_text().count("\nReload")
        server.process.stdin.write(b"rehash\n")
        server.process.stdin.flush()
        deadline = time.monotonic() + STEP_BOUND
        while time.monotonic() < deadline:
            lines = [line for line in server.output_text().split("\n")
                     if line.startswith("Reload")]
            if len(lines) > seen:
                return lines[-1]
            time.sleep(0.05)
        raise AssertionError("no reload result in %r" % server.output_text())

    def ini(self, server):
        return os.path.join(server.directory, "conf", "ircd.ini")

    def add_settings(self, server, *lines):
        with open(self.ini(server), "a", newline="") as ini:
            ini.write("".join(line + "\r\n" for line in lines))

    def test_a_renewed_certificate_serves_new_clients_and_old_sessions_go_on(self):
        server = self.start(
            settings=["tlsport " + CHOSEN_PORT, "tlscert " + CERT, "tlskey " + KEY],
            prepare=make_certificate)
        tls_port = server.port_of("tlsport")
        old_cafile = os.path.join(server.directory, "old-cert.pem")
        with open(os.path.join(server.directory, CERT), "rb") as source:
            old_pem = source.read()
        with open(old_cafile, "wb") as copy:
            copy.write(old_pem)
        alice = self.client(tls_port, client_context(old_cafile))
        alice.register("alice")

        make_certificate(server.directory)  # a new pair under the same names
        self.assertEqual(self.rehash(server), "Reloaded: tls changed.")
        new_cafile = os.path.join(server.directory, CERT)

        bob = self.client(tls_port, client_context(new_cafile))
        with open(new_cafile) as pem:
            self.assertEqual(bob.link.sock.getpeercert(binary_form=True),
                             ssl.PEM_cert_to_DER_cert(pem.read()))
        bob.register("bob")
        # A client that trusts only the old certificate is refused it now.
        with self.assertRaises(ssl.SSLError):
            self.client(tls_port, client_context(old_cafile))
        # The session from before the reload still works both ways.
        alice.send("PRIVMSG bob :from before the reload")
        self.assertIn("from before the reload", bob.expect("PRIVMSG bob"))
        bob.send("PRIVMSG alice :and back")
        self.assertIn("and back", alice.expect("PRIVMSG alice"))
        self.assertIn("reload result=done changed=tls restart=-", server.events_text())

    def test_a_broken_file_changes_nothing_and_a_good_one_applies_what_it_can(self):
        server = self.start(motd="Welcome.\r\n")
        alice = self.client(server.port)
        alice.register("alice")
        with open(self.ini(server), "rb") as ini:
            good = ini.read()

        self.add_settings(server, "motdfile x", "flood 0")
        reason = "Bad setting in conf/ircd.ini: flood 0 is below 1."
        self.assertEqual(self.rehash(server), "Reload refused, nothing changed: " + reason)
        self.assertIn('Warning: conf/ircd.ini line 6: unknown key "motdfile".',
                      server.output_text())
        self.assertIn('reload result=refused reason="%s"' % reason, server.events_text())

        with open(self.ini(server), "wb") as ini:
            ini.write(good)
        self.add_settings(server, "port %d" % free_port())
        with open(os.path.join(server.directory, "conf", "motd.txt"), "w", newline="") as motd:
            motd.write("Maintenance at noon.\r\n")
        self.assertEqual(self.rehash(server), "Reloaded: motd changed; port needs a restart.")
        alice.send("MOTD")
        self.assertIn("Maintenance at noon.", alice.expect("Maintenance"))
        # Still on the port it started on.
        carol = self.client(server.port)
        carol.register("carol")


if __name__ == "__main__":
    if len(sys.argv) < 2:
        sys.exit(__doc__)
    BINARY = os.path.abspath(sys.argv.pop(1))
    exit_skipped_without("openssl")
    unittest.main(verbosity=2)
