"""TLS for the end-to-end tests: a throwaway certificate made with the openssl command
in the test's own directory, and a line-based client over Python's ssl module.
"""

import os
import socket
import ssl
import subprocess
import time

from kelpvane_server import HOST, STEP_BOUND

CERT = "conf/tls-cert.pem"
KEY = "conf/tls-key.pem"


def make_certificate(directory, cert=CERT, key=KEY, name="127.0.0.1"):
    """A self-signed certificate for 127.0.0.1 and its key, as PEM files."""
    subprocess.run(
        ["openssl", "req", "-x509", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:prime256v1",
         "-nodes", "-days", "2", "-subj", "/CN=" + name, "-addext", "subjectAltName=IP:" + name,
         "-keyout", os.path.join(directory, key), "-out", os.path.join(directory, cert)],
        check=True, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL, timeout=30)


def client_context(cafile):
    context = ssl.create_default_context(cafile=cafile)
    context.minimum_version = ssl.TLSVersion.TLSv1_2
    return context


class LineClient:
    """An IRC connection that sends lines and waits for lines, plain or over TLS."""

    def __init__(self, port, context=None, timeout=STEP_BOUND):
        raw = socket.create_connection((HOST, port), timeout=timeout)
        self.sock = context.wrap_socket(raw, server_hostname=HOST) if context else raw
        self.buffer = b""

    def send(self, *lines):
        self.sock.sendall(b"".join(line.encode() + b"\r\n" for line in lines))

    def expect(self, needle, bound=STEP_BOUND):
        """The first line holding `needle`, within the bound; the lines before it are read."""
        deadline = time.monotonic() + bound
        while True:
            while b"\n" in self.buffer:
                line, self.buffer = self.buffer.split(b"\n", 1)
                text = line.rstrip(b"\r").decode("utf-8", "replace")
                if needle in text:
                    return text
            left = deadline - time.monotonic()
            if left <= 0:
                raise AssertionError("no line with %r" % needle)
            self.sock.settimeout(left)
            data = self.sock.recv(4096)
            if not data:
                raise AssertionError("closed before a line with %r" % needle)
            self.buffer += data

    def register(self, nick):
        self.send("NICK " + nick, "USER %s 0 * :%s" % (nick, nick))
        return self.expect(" 001 ")

    def closed_within(self, bound):
        """True when the server closes the connection within `bound` seconds."""
        deadline = time.monotonic() + bound
        try:
            while time.monotonic() < deadline:
                self.sock.settimeout(max(0.01, deadline - time.monotonic()))
                if not self.sock.recv(4096):
                    return True
        except (ConnectionError, ssl.SSLError):
            return True
        except socket.timeout:
            return False
        return False

    def close(self):
        try:
            self.sock.close()
        except OSError:
            pass
