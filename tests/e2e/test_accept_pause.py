#!/usr/bin/python3
"""The real binary out of descriptors: its descriptor limit is lowered while it runs (by
prlimit, to the number of its reserve descriptor), so an accept fails even after the
listener gives up that reserve. The listener then pauses accepting instead of spinning
on the newcomer left in the backlog, the clients already connected are served as
before, and once the limit is back the newcomer is accepted after the pause.

Usage: /usr/bin/python3 test_accept_pause.py /path/to/kelpvane
"""

import os
import resource
import sys
import time
import unittest

from fault_clients import Client, ServedTest, figure
from kelpvane_server import STEP_BOUND

# Long enough for many pauses of the listener in a row; what it measures is processor
# time, which a paused listener hardly uses and a spinning one uses all of.
WATCH_SECONDS = 1.0
SPIN_SHARE = 0.3  # of WATCH_SECONDS: far above a waiting server, far below a spinning one


def processor_seconds(pid):
    """User and system time the process has used, from /proc/PID/stat."""
    with open("/proc/%d/stat" % pid) as stat:
        fields = stat.read().rsplit(")", 1)[1].split()
    return (int(fields[11]) + int(fields[12])) / os.sysconf("SC_CLK_TCK")


def reserve_descriptor(pid):
    """The number of the descriptor the listener keeps open on /dev/null, for a moment
    out of descriptors."""
    held = [int(fd) for fd in os.listdir("/proc/%d/fd" % pid)
            if os.readlink("/proc/%d/fd/%s" % (pid, fd)) == "/dev/null"]
    if len(held) != 1:
        raise AssertionError("not one reserve descriptor: %s" % held)
    return held[0]


class AcceptPauseTest(ServedTest):
    binary = None

    def setUp(self):
        self.start_server(self.binary, "pause", "irc.pause.test", "PauseNet")
        self.pid = self.server.process.pid
        self.limit = resource.prlimit(self.pid, resource.RLIMIT_NOFILE)

    def stop_server(self):
        resource.prlimit(self.pid, resource.RLIMIT_NOFILE, self.limit)
        super().stop_server()

    def client(self):
        client = Client(self.server.port)
        self.clients.append(client)
        return client

    def registered(self, nick):
        client = self.client()
        self.assertTrue(client.register(nick), "%s did not get 001" % nick)
        return client

    def assert_served(self, alice, bob, token):
        alice.send("PING :%s\r\nPRIVMSG bob :%s\r\n" % (token, token))
        self.assertIsNotNone(alice.wait_for(b"PONG"), "no PONG while out of descriptors")
        got = bob.wait_for(b"PRIVMSG bob")
        self.assertIsNotNone(got, "no message relayed while out of descriptors")
        self.assertTrue(got.startswith(b":alice!alice@"), got)
        self.assertTrue(got.endswith((" PRIVMSG bob :%s" % token).encode()), got)

    def test_out_of_descriptors_the_listener_pauses_and_resumes_once_there_are_more(self):
        alice = self.registered("alice")
        bob = self.registered("bob")
        # The limit down to the reserve's own number: every descriptor below it is in
        # use, so no new one can be had, not even once the reserve is given up. Those
        # above it (the listening socket, the clients) go on working, and no more are
        # watched than the limit allows.
        resource.prlimit(self.pid, resource.RLIMIT_NOFILE,
                         (reserve_descriptor(self.pid), self.limit[1]))
        newcomer = self.client()  # the kernel completes its handshake into the backlog
        newcomer.send("NICK carol\r\nUSER carol 0 * :Carol\r\n")
        self.assert_served(alice, bob, "first")

        before = processor_seconds(self.pid)
        started = time.monotonic()
        time.sleep(WATCH_SECONDS)
        used = processor_seconds(self.pid) - before
        share = used / (time.monotonic() - started)
        figure("processor share while out of descriptors", "%.2f" % share)
        self.assertLess(share, SPIN_SHARE, "the server spins on the failing accept")
        self.assert_served(alice, bob, "second")
        self.assertIsNone(self.server.process.poll())

        resource.prlimit(self.pid, resource.RLIMIT_NOFILE, self.limit)
        welcome = newcomer.wait_for(b" 001 ", STEP_BOUND)
        self.assertIsNotNone(welcome, "the newcomer was not accepted once descriptors were back")
        self.assertIn(b" 001 carol ", welcome)
        self.assert_served(alice, bob, "third")


if __name__ == "__main__":
    if len(sys.argv) < 2:
        sys.exit(__doc__)
    AcceptPauseTest.binary = os.path.abspath(sys.argv.pop(1))
    unittest.main(verbosity=2)
