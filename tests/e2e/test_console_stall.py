#!/usr/bin/python3
"""The real binary with its console output on a pipe, or on a terminal, that nobody
reads: once it is full, the server must still register clients, relay between them,
answer PING, and shut down cleanly when told. The console never waits for its reader:
what a stalled reader does not take is lost.

Usage: /usr/bin/python3 test_console_stall.py /path/to/kelpvane
"""

import fcntl
import os
import pty
import select
import subprocess
import struct
import sys
import termios
import threading
import time
import unittest

from fault_clients import Client
from kelpvane_server import START_BOUND, STOP_BOUND, ServerProcess

PAGE = 4096  # the smallest pipe the kernel gives
# A console command with a short answer (its echo, "Unrecognized command." and a blank
# line), so the pipe can be filled to within a few lines.
COMMAND = b"x\n"
ANSWER_END = b"Unrecognized command.\n\n"


class StalledConsoleServer(ServerProcess):
    """Standard output a pipe of one page, read by nobody until drain()."""

    def _start(self):
        self.stalled, write_end = os.pipe()
        fcntl.fcntl(write_end, fcntl.F_SETPIPE_SZ, PAGE)
        try:
            return subprocess.Popen([self.binary], cwd=self.directory, stdin=subprocess.PIPE,
                                    stdout=write_end, stderr=self.errors)
        finally:
            os.close(write_end)

    def read_until(self, text):
        """Reads the pipe until `text` (bytes) has come, within the bound; the bytes read."""
        seen = b""
        deadline = time.monotonic() + START_BOUND
        while text not in seen:
            left = deadline - time.monotonic()
            if left <= 0 or not select.select([self.stalled], [], [], left)[0]:
                raise AssertionError("no %r on the console; seen %r" % (text, seen))
            chunk = os.read(self.stalled, 65536)
            if not chunk:
                raise AssertionError("the console output ended; seen %r" % seen)
            seen += chunk
        return seen

    def drain(self):
        """Reads the pipe from now on, so a server held up on it can go on."""
        def read_all():
            try:
                while not self.drained.is_set():
                    if select.select([self.stalled], [], [], 0.1)[0]:
                        if not os.read(self.stalled, 65536):
                            return
            except OSError:  # a terminal's screen end once the server has ended
                return
        self.drained = threading.Event()
        self.reader = threading.Thread(target=read_all, daemon=True)
        self.reader.start()

    def remove(self):
        if getattr(self, "reader", None) is not None:
            self.drained.set()
            self.reader.join(STOP_BOUND)
        os.close(self.stalled)
        super().remove()


class StalledTerminalServer(StalledConsoleServer):
    """Standard input and output a pseudo-terminal of 80 by 25, whose screen (the master
    end) is read by nobody until drain(); so the console draws its screen there."""

    def _start(self):
        self.stalled, terminal = pty.openpty()
        fcntl.ioctl(terminal, termios.TIOCSWINSZ, struct.pack("HHHH", 25, 80, 0, 0))
        try:
            return subprocess.Popen([self.binary], cwd=self.directory, stdin=terminal,
                                    stdout=terminal, stderr=self.errors)
        finally:
            os.close(terminal)


def pipe_bytes(fd):
    """How many bytes wait in the pipe (or terminal's master end) `fd`."""
    return struct.unpack("i", fcntl.ioctl(fd, termios.FIONREAD, struct.pack("i", 0)))[0]


class StallTest:
    """What both cases share; each names the server it starts."""
    binary = None
    server_class = None

    def setUp(self):
        self.server = self.server_class(self.binary, "stall", "irc.stall.test", "StallNet")
        self.addCleanup(self.server.remove)
        self.addCleanup(self.stop_held_up_server)
        self.clients = []
        self.addCleanup(self.close_clients)

    def stop_held_up_server(self):
        """After a failure: lets the server write, then stops it by its PID."""
        self.server.drain()
        self.server.stop()

    def close_clients(self):
        for client in self.clients:
            client.close()

    def client(self, nick):
        client = Client(self.server.port)
        self.clients.append(client)
        self.assertTrue(client.register(nick), "%s did not get 001 while the console stalls" % nick)
        return client

    def serves_and_stops(self):
        """Registration, a relay, PING and a clean stop on SIGTERM, all within bounds."""
        alice = self.client("alice")
        bob = self.client("bob")
        alice.send("PRIVMSG bob :through a stalled console\r\nPING :stalled\r\n")
        got = bob.wait_for(b"PRIVMSG bob")
        self.assertIsNotNone(got, "no message relayed while the console stalls")
        self.assertTrue(got.startswith(b":alice!alice@"), got)
        self.assertIsNotNone(alice.wait_for(b" :stalled"), "no PONG while the console stalls")

        self.close_clients()
        self.clients.clear()
        self.server.process.terminate()  # SIGTERM, by its PID
        try:
            code = self.server.process.wait(STOP_BOUND)
        except subprocess.TimeoutExpired:
            code = None
        self.assertEqual(code, 0, "no clean shutdown while the console stalls")


class ConsoleStallTest(StallTest, unittest.TestCase):
    server_class = StalledConsoleServer

    def setUp(self):
        super().setUp()
        self.server.read_until(b"\nReady.\n")

    def test_server_goes_on_serving_and_stops_while_its_console_output_is_not_read(self):
        # One answer read, to learn its size; then enough commands, unread, to fill the
        # pipe and overflow it by one or two answers.
        self.server.process.stdin.write(COMMAND)
        self.server.process.stdin.flush()
        answer = len(self.server.read_until(ANSWER_END))
        self.server.process.stdin.write(COMMAND * (PAGE // answer + 2))
        self.server.process.stdin.flush()
        deadline = time.monotonic() + START_BOUND
        while pipe_bytes(self.server.stalled) < PAGE - answer and time.monotonic() < deadline:
            time.sleep(0.02)
        self.assertGreaterEqual(pipe_bytes(self.server.stalled), PAGE - answer,
                                "the console output did not fill the pipe")
        self.serves_and_stops()


class TerminalStallTest(StallTest, unittest.TestCase):
    server_class = StalledTerminalServer

    def setUp(self):
        super().setUp()
        self.server.read_until(b"Ready.")

    def test_server_goes_on_serving_and_stops_while_its_terminal_is_not_read(self):
        # Each "help" (Enter is a carriage return on a terminal) draws a screenful of
        # lines; these fill more than a terminal holds, so its screen stops taking output.
        os.set_blocking(self.server.stalled, False)
        os.write(self.server.stalled, b"help\r" * 100)
        held, steady_since = -1, time.monotonic()
        deadline = time.monotonic() + START_BOUND
        while time.monotonic() - steady_since < 0.5 and time.monotonic() < deadline:
            now = pipe_bytes(self.server.stalled)
            if now != held:
                held, steady_since = now, time.monotonic()
            time.sleep(0.05)
        # The screen end tells only what its own buffer holds, full at 4095 bytes.
        self.assertGreaterEqual(held, 4095, "the console output did not fill the terminal")
        self.serves_and_stops()


if __name__ == "__main__":
    if len(sys.argv) < 2:
        sys.exit(__doc__)
    StallTest.binary = os.path.abspath(sys.argv.pop(1))
    unittest.main(verbosity=2)
