#!/usr/bin/python3
"""Bans typed at the console of the real binary: a ban disconnects a client from the
banned address, keeps newcomers from it out and lets other addresses in; conf/bans.txt
holds it, readable by its owner alone, and a restarted server still keeps it.

Usage: /usr/bin/python3 test_console_bans.py /path/to/kelpvane

Clients bind 127.0.0.x source addresses, so one machine plays several hosts.
"""

import os
import re
import socket
import stat
import subprocess
import sys
import time
import unittest

from fault_clients import Client, ServedTest
from kelpvane_server import HOST, STEP_BOUND

BINARY = None
BANNED = "127.0.0.3"
CLOSING = re.compile(rb"ERROR :Closing Link: \[[0-9A-F]*\] \(Banned from the admin console\)")


def client_from(address, port):
    """A raw client connected from `address`."""
    sock = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
    sock.settimeout(STEP_BOUND)
    sock.bind((address, 0))
    sock.connect((HOST, port))
    return Client.adopt(sock)


class ConsoleBansTest(ServedTest):
    def setUp(self):
        self.start_server(BINARY, "bans", "irc.bans.test", "BansNet", probe=False)

    def client(self, address):
        client = client_from(address, self.server.port)
        self.clients.append(client)
        return client

    def registered(self, address, nick):
        client = self.client(address)
        self.assertTrue(client.register(nick), "%s from %s did not get 001" % (nick, address))
        return client

    def bans_file(self):
        return os.path.join(self.server.directory, "conf", "bans.txt")

    def test_a_ban_disconnects_its_client_is_kept_in_the_file_and_outlives_a_restart(self):
        banned = self.registered(BANNED, "banned")
        watcher = self.registered(HOST, "watcher")
        self.assertTrue(banned.join("#room") and watcher.join("#room"))

        self.assertEqual(self.command("ban %s" % BANNED),
                         ["Banned %s until unbanned." % BANNED, "Disconnected 1 client."])
        ended = banned.lines_until_end()
        self.assertIsNotNone(ended, "the banned client stays connected")
        self.assertTrue(ended and CLOSING.fullmatch(ended[-1]), ended)
        quit_line = watcher.wait_for(b" QUIT ")
        self.assertIsNotNone(quit_line)
        self.assertTrue(quit_line.startswith(b":banned!"), quit_line)
        self.assertTrue(quit_line.endswith(b" QUIT :Banned from the admin console"), quit_line)

        # Another address still comes in, and the client that stayed is still served.
        self.registered("127.0.0.1", "other")
        watcher.send("PING :still\r\n")
        self.assertIsNotNone(watcher.wait_for(b"PONG"))

        with open(self.bans_file(), "rb") as bans:
            self.assertEqual(bans.read(), b"127.0.0.3 0\n")
        self.assertEqual(stat.S_IMODE(os.stat(self.bans_file()).st_mode), 0o600)
        self.assertEqual(self.command("ban 127.0.0.5/30 60"),
                         ["Banned 127.0.0.4/30 for 60 minutes."])
        self.assertEqual(sorted(name for name in os.listdir(os.path.dirname(self.bans_file()))
                                if name.startswith("bans")), ["bans.txt"])

        self.close_clients()
        self.clients.clear()
        self.assertEqual(self.server.restart(), 0, self.server.output_text())
        self.assertTrue(self.server.wait_ready(probe=False), self.server.output_text())
        self.assertIn("Bans: conf/bans.txt, 2 in force.", self.server.output_text().splitlines())
        self.assertEqual(self.command("show bans"),
                         ["Bans in force:", "  127.0.0.3 until unbanned",
                          "  127.0.0.4/30 for 60 more minutes"])
        self.assertEqual(self.command("unban 127.0.0.3"), ["Unbanned 127.0.0.3."])
        self.registered(BANNED, "back")
        with open(self.bans_file(), "rb") as bans:
            self.assertRegex(bans.read(), rb"\A127\.0\.0\.4/30 \d+\n\Z")

    def test_the_check_reports_the_bans_file_and_leaves_it_alone(self):
        conf = os.path.dirname(self.bans_file())
        with open(self.bans_file(), "wb") as bans:
            bans.write(b"10.0.0.7 0\r\n10.0.0.8 1\n10.0.0.9 soon\n%d\n10.0.0.0/8 %d"
                       % (time.time(), time.time() + 30 * 86400))
        os.chmod(self.bans_file(), 0o644)
        before = {name: os.stat(os.path.join(conf, name)) for name in os.listdir(conf)}
        check = subprocess.run([BINARY, "--check"], cwd=self.server.directory,
                               stdin=subprocess.DEVNULL, capture_output=True, timeout=STEP_BOUND)
        self.assertEqual(check.returncode, 0, check.stdout)
        lines = check.stdout.decode().splitlines()
        self.assertIn("conf/bans.txt line 3 is not a ban (MASK EXPIRY) and is skipped: "
                      "10.0.0.9 soon", lines)
        self.assertIn("Bans: conf/bans.txt, 2 in force.", lines)
        self.assertEqual(len([line for line in lines if "is not a ban" in line]), 2, lines)
        after = {name: os.stat(os.path.join(conf, name)) for name in os.listdir(conf)}
        self.assertEqual(sorted(after), sorted(before))
        self.assertEqual((after["bans.txt"].st_mtime_ns, stat.S_IMODE(after["bans.txt"].st_mode)),
                         (before["bans.txt"].st_mtime_ns, 0o644))

    def test_a_newcomer_from_a_banned_address_is_refused_with_one_line(self):
        self.assertEqual(self.command("ban %s" % BANNED), ["Banned %s until unbanned." % BANNED])
        newcomer = self.client(BANNED)
        self.assertEqual(newcomer.lines_until_end(), [b"ERROR :Closing Link: [] (Banned)"])
        self.registered("127.0.0.1", "other")


if __name__ == "__main__":
    if len(sys.argv) < 2:
        sys.exit(__doc__)
    BINARY = os.path.abspath(sys.argv.pop(1))
    unittest.main()
