"""Raw loopback clients and process figures for the fault tests: a line-reading client
with bounded waits, the server's descriptor count and resident memory from /proc, and
the check that a server is still whole after a fault.
"""

import os
import selectors
import socket
import ssl
import struct
import time
import unittest

from kelpvane_server import HOST, STEP_BOUND, ServerProcess

# The sanitizer build keeps shadow memory and quarantines freed blocks, so its memory
# figures say nothing about the server's own.
SANITIZED = os.environ.get("KELPVANE_SANITIZED") == "1"
# How long the server may take to finish the sockets of clients that have gone.
SETTLE_BOUND = 10.0
TCP_LISTEN = "0A"  # in the state column of /proc/net/tcp


def descriptor_count(pid):
    return len(os.listdir("/proc/%d/fd" % pid))


def connection_sockets(pid):
    """How many of the process's descriptors are sockets of connections: every socket
    but a listening TCP one or a Unix one. A connection that has ended while its
    descriptor is still open is in no table, so it counts too."""
    others = set()  # inodes of the sockets that are no connection
    for table in ("/proc/net/tcp", "/proc/net/tcp6", "/proc/net/unix"):
        try:
            with open(table) as rows:
                for row in rows.readlines()[1:]:
                    fields = row.split()
                    if table.endswith("unix"):
                        others.add(fields[6])
                    elif fields[3] == TCP_LISTEN:
                        others.add(fields[9])
        except FileNotFoundError:
            pass
    count = 0
    for fd in os.listdir("/proc/%d/fd" % pid):
        try:
            target = os.readlink("/proc/%d/fd/%s" % (pid, fd))
        except FileNotFoundError:  # closed meanwhile
            continue
        if target.startswith("socket:[") and target[len("socket:["):-1] not in others:
            count += 1
    return count


def resident_kib(pid):
    with open("/proc/%d/status" % pid) as status:
        for line in status:
            if line.startswith("VmRSS:"):
                return int(line.split()[1])
    raise AssertionError("no VmRSS for %d" % pid)


def figure(name, value):
    """One figure the test saw, for ctest --verbose and the report."""
    print("FIGURE %s: %s" % (name, value), flush=True)


def connect_from(port, address):
    """A client whose connection comes from the loopback address `address` (127.0.0.x),
    so one machine plays several hosts. Its port is bound before the connect, so it is
    bound as reusable: a server that another test is starting on the same port number
    may still listen on it."""
    sock = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
    sock.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
    sock.settimeout(STEP_BOUND)
    sock.bind((address, 0))
    sock.connect((HOST, port))
    return Client.adopt(sock)


def wait_connected(sockets, bound=5.0):
    """The number of `sockets` whose connect has not completed within the bound."""
    selector = selectors.DefaultSelector()
    for sock in sockets:
        selector.register(sock, selectors.EVENT_WRITE)
    deadline = time.monotonic() + bound
    waiting = len(sockets)
    while waiting and time.monotonic() < deadline:
        for key, _ in selector.select(0.5):
            selector.unregister(key.fileobj)
            waiting -= 1
    selector.close()
    return waiting


def reset_on_close(sock):
    """SO_LINGER 0: close sends RST instead of FIN."""
    sock.setsockopt(socket.SOL_SOCKET, socket.SO_LINGER, struct.pack("ii", 1, 0))


class Client:
    """One raw connection, plain or TLS, that reads CR LF lines within bounds."""

    def __init__(self, port, receive_buffer=None, sock=None):
        if sock is None:
            sock = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
            if receive_buffer is not None:
                sock.setsockopt(socket.SOL_SOCKET, socket.SO_RCVBUF, receive_buffer)
            sock.settimeout(STEP_BOUND)
            sock.connect((HOST, port))
        self.sock = sock
        self.pending = b""
        self.ended = False  # EOF or reset seen
        self.reset = False

    @classmethod
    def adopt(cls, sock):
        """A client on a socket that is already connected."""
        sock.setblocking(True)
        return cls(None, sock=sock)

    def send(self, data):
        self.sock.sendall(data if isinstance(data, bytes) else data.encode())

    def _fill(self, deadline):
        """Reads once more; False when the deadline passed or the link ended."""
        left = deadline - time.monotonic()
        if left <= 0 or self.ended:
            return False
        self.sock.settimeout(left)
        try:
            chunk = self.sock.recv(65536)
        except socket.timeout:
            return False
        except ConnectionResetError:
            self.ended = self.reset = True
            return False
        except ssl.SSLError:  # a TLS stream broken off
            self.ended = True
            return False
        if not chunk:
            self.ended = True
            return False
        self.pending += chunk
        return True

    def line(self, bound=STEP_BOUND):
        """The next line without its CR LF, or None when none came within the bound."""
        deadline = time.monotonic() + bound
        while b"\r\n" not in self.pending:
            if not self._fill(deadline):
                return None
        line, self.pending = self.pending.split(b"\r\n", 1)
        return line

    def wait_for(self, needle, bound=STEP_BOUND):
        """The first line holding `needle` (bytes), or None; earlier lines are dropped."""
        deadline = time.monotonic() + bound
        while True:
            line = self.line(max(0.0, deadline - time.monotonic()))
            if line is None or needle in line:
                return line

    def lines_until_end(self, bound=STEP_BOUND):
        """Every line until the server ends the link; None if it stays open."""
        deadline = time.monotonic() + bound
        while not self.ended:
            if not self._fill(deadline) and not self.ended:
                return None
        lines = self.pending.split(b"\r\n")
        self.pending = b""
        return [line for line in lines if line]

    def register(self, nick):
        self.send("NICK %s\r\nUSER %s 0 * :Fault %s\r\n" % (nick, nick, nick))
        return self.wait_for(b" 001 ") is not None

    def join(self, channel):
        # The PONG comes after every line the JOIN brings.
        self.send("JOIN %s\r\nPING :joined\r\n" % channel)
        return self.wait_for(b" :joined") is not None

    def close(self):
        self.sock.close()


class ServedTest(unittest.TestCase):
    """A test with a server of its own, which must end with exit code 0, and clients that
    are closed at its end."""

    def start_server(self, *args, probe=True, **kwargs):
        """Starts ServerProcess(*args, **kwargs) and waits until it serves."""
        self.server = ServerProcess(*args, **kwargs)
        self.addCleanup(self.server.remove)
        self.addCleanup(self.stop_server)
        self.assertTrue(self.server.wait_ready(probe=probe), self.server.output_text())
        self.clients = []
        self.addCleanup(self.close_clients)
        return self.server

    def stop_server(self):
        self.assertEqual(self.server.stop(), 0, self.server.output_text())

    def close_clients(self):
        for client in self.clients:
            client.close()
        self.clients.clear()

    def command(self, line):
        """Types `line` at the server's console; the lines it printed after its echo, up
        to the empty line that ends every command."""
        before = len(self.server.output_text().splitlines())
        self.server.process.stdin.write(line.encode() + b"\n")
        self.server.process.stdin.flush()
        deadline = time.monotonic() + STEP_BOUND
        while time.monotonic() < deadline:
            lines = self.server.output_text().splitlines()[before:]
            if ">" + line in lines:
                after = lines[lines.index(">" + line) + 1:]
                if "" in after:
                    return after[:after.index("")]
            time.sleep(0.02)
        self.fail("no answer to %r:\n%s" % (line, self.server.output_text()))


class FaultTest(ServedTest):
    """A server of its own for each test, its figures at the start, and the check that
    it is whole after the fault. SETTINGS adds to or replaces ircd.ini's defaults."""

    binary = None
    SETTINGS = {}

    def setUp(self):
        # A later line of ircd.ini wins over the defaults before it.
        self.start_server(self.binary, "faults", "irc.faults.test", "FaultNet",
                          settings=["%s %s" % item for item in self.SETTINGS.items()])
        self.pid = self.server.process.pid
        self.port = self.server.port
        # One registration and relay first, so the figures start from a server that has
        # already served once.
        self.assert_whole("warm-up")
        self.start_descriptors = self.quiet_descriptors()
        self.start_memory = resident_kib(self.pid)

    def client(self, **options):
        client = Client(self.port, **options)
        self.clients.append(client)
        return client

    def registered(self, nick, channel=None):
        client = self.client()
        self.assertTrue(client.register(nick), "%s did not get 001" % nick)
        if channel:
            self.assertTrue(client.join(channel), "%s did not join %s" % (nick, channel))
        return client

    def registered_when_room(self, nick):
        """A client registered as `nick`, or None. Right after a fault the slots may all
        still hold connections whose peers have gone, so a newcomer turned away at once
        (closed without a line: the server was full) tries again until they are freed;
        one that is kept but gets no 001 is a failure at once."""
        deadline = time.monotonic() + SETTLE_BOUND
        while True:
            client = Client(self.port)
            if client.register(nick):
                return client
            client.close()
            if not client.ended or time.monotonic() >= deadline:
                return None
            time.sleep(0.05)

    def assert_whole(self, name):
        """A new client registers and a channel message reaches another member."""
        first = self.registered_when_room("whole1")
        second = self.registered_when_room("whole2")
        try:
            self.assertIsNotNone(first, "after %s: no registration" % name)
            self.assertIsNotNone(second, "after %s: no registration" % name)
            self.assertTrue(first.join("#whole") and second.join("#whole"))
            first.send("PRIVMSG #whole :still here\r\n")
            got = second.wait_for(b"PRIVMSG #whole")
            self.assertIsNotNone(got, "after %s: no relay" % name)
            self.assertTrue(got.startswith(b":whole1!whole1@"), got)
            self.assertTrue(got.endswith(b" PRIVMSG #whole :still here"), got)
        finally:
            for client in (first, second):
                if client is not None:
                    client.close()

    def quiet_descriptors(self):
        """The descriptor count once the server holds no socket of a connection: those of
        the clients that left (none is connected now) are finished in the background."""
        deadline = time.monotonic() + SETTLE_BOUND
        while connection_sockets(self.pid) and time.monotonic() < deadline:
            time.sleep(0.02)
        self.assertEqual(connection_sockets(self.pid), 0, "sockets of clients that left stay open")
        return descriptor_count(self.pid)

    def settled_descriptors(self, expected):
        """The descriptor count once it is back at `expected`, or the last seen."""
        deadline = time.monotonic() + SETTLE_BOUND
        count = descriptor_count(self.pid)
        while count != expected and time.monotonic() < deadline:
            time.sleep(0.05)
            count = descriptor_count(self.pid)
        return count

    def assert_recovered(self, name):
        """Once the test's clients have left: whole again, and with as many descriptors
        as at the start."""
        self.close_clients()
        self.clients.clear()
        self.assertIsNone(self.server.process.poll(), self.server.output_text())
        self.assert_whole(name)
        count = self.settled_descriptors(self.start_descriptors)
        figure("%s descriptors" % name, "%d before, %d after" % (self.start_descriptors, count))
        self.assertEqual(count, self.start_descriptors, "descriptors leaked by %s" % name)
