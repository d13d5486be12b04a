#!/usr/bin/python3
"""The real binary as a service manager runs it: standard input on the null device,
so the console is in plain mode. A SIGHUP then reloads the configuration and detaches
nothing (the closing texts still reach standard output after it) and stops nothing;
with NOTIFY_SOCKET pointed at the test's own datagram socket, the server says READY=1
once it listens, STATUS= with its counts as they change, RELOADING=1 and READY=1 around
a reload, and STOPPING=1 when it shuts down, in that order.

Usage: /usr/bin/python3 test_service_manager.py /path/to/kelpvane
"""

import os
import re
import shutil
import signal
import socket
import subprocess
import sys
import tempfile
import time
import unittest

from fault_clients import Client
from kelpvane_server import START_BOUND, STEP_BOUND, STOP_BOUND, ServerProcess

BINARY = None


def closing_texts(server):
    """The lines the shutdown ends with; the version is the output's first line."""
    version = server.output_text().split("\n", 1)[0]
    return [
        "Releasing all socket handles... done!",
        "",
        "Thank you for using %s." % version,
        "You are now back in the mundane world of DOS.",
    ]


class ServiceProcess(ServerProcess):
    """The server with standard input on the null device and NOTIFY_SOCKET as given
    (unset when None); its standard error, apart from its output, is the event log."""

    notify_socket = None

    def __init__(self, *args, notify_socket=None, **kwargs):
        self.notify_socket = notify_socket
        super().__init__(*args, **kwargs)

    def _start(self):
        env = dict(os.environ)
        env.pop("NOTIFY_SOCKET", None)
        if self.notify_socket is not None:
            env["NOTIFY_SOCKET"] = self.notify_socket
        return subprocess.Popen(
            [self.binary], cwd=self.directory, stdin=subprocess.DEVNULL,
            stdout=self.output, stderr=self.errors, env=env)


class NotifyListener:
    """The test's own AF_UNIX datagram socket, bound to a path or an abstract name."""

    def __init__(self, address):
        self.sock = socket.socket(socket.AF_UNIX, socket.SOCK_DGRAM)
        self.sock.bind("\0" + address[1:] if address.startswith("@") else address)

    def next(self, bound=STEP_BOUND):
        """The next datagram as text, or None when none came within the bound."""
        self.sock.settimeout(bound)
        try:
            return self.sock.recv(4096).decode()
        except socket.timeout:
            return None

    def next_matching(self, prefix, bound=STEP_BOUND):
        """Datagrams until one starting with `prefix`; those before it are returned too."""
        seen = []
        deadline = time.monotonic() + bound
        while time.monotonic() < deadline:
            got = self.next(max(0.01, deadline - time.monotonic()))
            if got is None:
                break
            seen.append(got)
            if got.startswith(prefix):
                return seen
        raise AssertionError("no %r among %r" % (prefix, seen))

    def close(self):
        self.sock.close()


class ServiceTest(unittest.TestCase):
    def start(self, **options):
        server = ServiceProcess(BINARY, "service", "irc.service.test", "ServiceNet", **options)
        self.addCleanup(server.remove)
        self.addCleanup(server.stop)
        return server

    def wait_listening(self, server):
        self.assertTrue(server.wait_ready(probe=False), server.output_text())

    def wait_output(self, server, line, count=1):
        """Whether `line` is in the output at least `count` times within the bound."""
        deadline = time.monotonic() + STEP_BOUND
        while time.monotonic() < deadline:
            if server.output_text().splitlines().count(line) >= count:
                return True
            time.sleep(0.05)
        return False

    def terminate(self, server):
        """SIGTERM by PID; the exit code, or None if it did not end within the bound."""
        os.kill(server.process.pid, signal.SIGTERM)
        try:
            return server.process.wait(STOP_BOUND)
        except subprocess.TimeoutExpired:
            return None

    def test_sighup_without_a_terminal_detaches_nothing(self):
        server = self.start()
        self.wait_listening(server)
        alice = Client(server.port)
        self.addCleanup(alice.close)
        self.assertTrue(alice.register("alice"))
        os.kill(server.process.pid, signal.SIGHUP)
        os.kill(server.process.pid, signal.SIGHUP)
        # One reload for the two, or one each if they came in different passes.
        self.assertTrue(self.wait_output(server, "Reloaded: nothing changed."),
                        server.output_text())
        # Still serving, and still running once the signals have surely been taken.
        alice.send("PING :after-hangup\r\n")
        self.assertIsNotNone(alice.wait_for(b"PONG"), server.output_text())
        self.assertIsNone(server.process.poll(), server.output_text())
        before = server.output_text()
        self.assertEqual(self.terminate(server), 0, server.output_text())
        self.assertIsNotNone(alice.wait_for(b"NOTICE alice :Administrator manually shut down"))
        closing = server.output_text()[len(before):].split("\n")
        self.assertEqual(closing, [
            "", "Please wait, sending server shutdown message to 1 connected users... done!"
        ] + closing_texts(server) + [""])

    def test_notify_socket_hears_ready_status_reload_and_stopping_in_order(self):
        path = os.path.join(self.start_directory(), "notify")
        listener = NotifyListener(path)
        self.addCleanup(listener.close)
        server = self.start(notify_socket=path)
        told = listener.next_matching("READY=1", START_BOUND)
        self.assertEqual(told, ["READY=1"], "nothing before READY")
        self.assertEqual(listener.next(), "STATUS=0 clients, 0 channels")
        # By the time READY=1 came, a client can connect.
        alice = Client(server.port)
        self.addCleanup(alice.close)
        self.assertTrue(alice.register("alice"))
        self.assertTrue(alice.join("#kelp"))
        # At most one STATUS a second: the counts come in one or two steps.
        told = listener.next_matching("STATUS=1 client, 1 channel")
        for message in told:
            self.assertIn(message, ("STATUS=1 client, 0 channels", "STATUS=1 client, 1 channel"))
        # A reload in the same run: RELOADING=1 with the moment it began on the clock the
        # manager reads, then READY=1 again, and the unchanged counts bring no STATUS.
        before = time.clock_gettime_ns(time.CLOCK_MONOTONIC) // 1000
        os.kill(server.process.pid, signal.SIGHUP)
        reloading = listener.next()
        after = time.clock_gettime_ns(time.CLOCK_MONOTONIC) // 1000
        match = re.fullmatch(r"RELOADING=1\nMONOTONIC_USEC=([0-9]+)", reloading or "")
        self.assertIsNotNone(match, "not the reload's start: %r" % reloading)
        self.assertTrue(before <= int(match.group(1)) <= after,
                        "%s not within [%d, %d]" % (match.group(1), before, after))
        self.assertEqual(listener.next(), "READY=1")
        self.assertTrue(self.wait_output(server, "Reloaded: nothing changed."),
                        server.output_text())
        self.assertEqual(self.terminate(server), 0, server.output_text())
        self.assertEqual(listener.next(), "STOPPING=1")
        self.assertIsNone(listener.next(0.2), "nothing after STOPPING=1")
        self.assertTrue(server.output_text().endswith("\n".join(closing_texts(server)) + "\n"))

    def test_abstract_notify_socket_hears_a_hangup_as_a_reload(self):
        name = "@kelpvane-e2e-notify-%d" % os.getpid()
        listener = NotifyListener(name)
        self.addCleanup(listener.close)
        server = self.start(notify_socket=name)
        self.assertEqual(listener.next_matching("READY=1", START_BOUND), ["READY=1"])
        self.assertEqual(listener.next(), "STATUS=0 clients, 0 channels")
        os.kill(server.process.pid, signal.SIGHUP)
        # With the moment it began, as the protocol asks of a reload.
        reloading = listener.next()
        self.assertRegex(reloading or "", r"\ARELOADING=1\nMONOTONIC_USEC=[0-9]+\Z")
        self.assertEqual(listener.next(), "READY=1")
        # The counts did not change: no STATUS follows the reload.
        self.assertIsNone(listener.next(1.5))
        self.assertTrue(self.wait_output(server, "Reloaded: nothing changed."),
                        server.output_text())
        self.assertIn("reload result=done changed=- restart=-", server.events_text())
        self.assertIsNone(server.process.poll())
        self.assertEqual(self.terminate(server), 0, server.output_text())
        self.assertEqual(listener.next(), "STOPPING=1")
        self.assertIsNone(listener.next(0.2), "nothing after STOPPING=1")

    def test_without_notify_socket_the_server_opens_no_unix_socket(self):
        server = self.start()
        self.wait_listening(server)
        pid = server.process.pid
        with open("/proc/net/unix") as table:
            inodes = {line.split()[6] for line in table.readlines()[1:]}
        ours = set()
        for fd in os.listdir("/proc/%d/fd" % pid):
            try:
                target = os.readlink("/proc/%d/fd/%s" % (pid, fd))
            except OSError:
                continue
            if target.startswith("socket:["):
                ours.add(target[len("socket:["):-1])
        self.assertFalse(ours & inodes, "a unix socket is open without NOTIFY_SOCKET")
        self.assertEqual(self.terminate(server), 0, server.output_text())

    def start_directory(self):
        """A directory of the test's own for its socket, removed afterwards."""
        directory = tempfile.mkdtemp(prefix="kelpvane-notify-")
        self.addCleanup(shutil.rmtree, directory, True)
        return directory


if __name__ == "__main__":
    if len(sys.argv) < 2:
        sys.exit(__doc__)
    BINARY = os.path.abspath(sys.argv.pop(1))
    unittest.main(verbosity=2)
