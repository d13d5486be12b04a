"""TLS for the end-to-end tests: a throwaway certificate made with the openssl command
in the test's own directory, and a line-based client over Python's ssl module.
"""

import os
import select
import socket
import ssl
import subprocess
import time

from fault_clients import Client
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
    """An IRC connection that sends text lines and waits for them, plain or over TLS: the
    fault tests' raw client underneath, with text in and out and a failed wait an error."""

    def __init__(self, port, context=None, timeout=STEP_BOUND, sock=None):
        """Connects to `port`, or takes over `sock`, already connected (and shaken hands)."""
        if sock is None:
            raw = socket.create_connection((HOST, port), timeout=timeout)
            sock = context.wrap_socket(raw, server_hostname=HOST) if context else raw
        self.link = Client(None, sock=sock)

    def send(self, *lines):
        self.link.send("".join(line + "\r\n" for line in lines))

    def expect(self, needle, bound=STEP_BOUND):
        """The first line holding `needle`, within the bound; the lines before it are read."""
        line = self.link.wait_for(needle.encode(), bound)
        if line is None:
            raise AssertionError("%s before a line with %r"
                                 % ("closed" if self.link.ended else "the bound passed", needle))
        return line.decode("utf-8", "replace")

    def register(self, nick):
        self.send("NICK " + nick, "USER %s 0 * :%s" % (nick, nick))
        return self.expect(" 001 ")

    def closed_within(self, bound):
        """True when the server closes the connection within `bound` seconds."""
        return self.link.lines_until_end(bound) is not None

    def close(self):
        try:
            self.link.close()
        except OSError:
            pass


def tls_burst(port, context, count, bound=STEP_BOUND, pause=0.2):
    """`count` TLS clients that arrive together: every socket is connected first, then,
    after `pause` seconds (the server sees every newcomer before any speaks, as when
    the ClientHello follows the connect by a network's round trip), every handshake is
    started before any is waited for, and all are driven at once. The clients whose
    handshake finished within the bound, and the number that failed."""
    raws = [socket.create_connection((HOST, port), timeout=bound) for _ in range(count)]
    time.sleep(pause)
    waiting = {}
    for raw in raws:
        raw.setblocking(False)
        wrapped = context.wrap_socket(raw, server_hostname=HOST, do_handshake_on_connect=False)
        waiting[wrapped] = "w"  # first step: it has a ClientHello to write
    done, failed = [], 0
    deadline = time.monotonic() + bound
    while waiting and time.monotonic() < deadline:
        readers = [s for s, want in waiting.items() if want == "r"]
        writers = [s for s, want in waiting.items() if want == "w"]
        readable, writable, _ = select.select(readers, writers, [], 0.1)
        for sock in readable + writable:
            try:
                sock.do_handshake()
            except ssl.SSLWantReadError:
                waiting[sock] = "r"
                continue
            except ssl.SSLWantWriteError:
                waiting[sock] = "w"
                continue
            except (ssl.SSLError, OSError):
                failed += 1
                del waiting[sock]
                sock.close()
                continue
            del waiting[sock]
            sock.settimeout(bound)
            done.append(LineClient(port, sock=sock))
    for sock in waiting:
        sock.close()
    return done, failed + len(waiting)
