#!/usr/bin/python3
"""irssi in a tmux pane connects over TLS, trusting the test's own certificate, joins a
channel and talks with a plain client.

Usage: /usr/bin/python3 test_tls_irssi.py /path/to/kelpvane

Exits 77 (ctest: skipped) when irssi, tmux or openssl is not installed.
"""

import os
import shutil
import subprocess
import sys
import tempfile
import time
import unittest

from kelpvane_server import CHOSEN_PORT, STEP_BOUND, ServerProcess
from needed_tools import exit_skipped_without
from tls_peers import CERT, KEY, LineClient, make_certificate

BINARY = None


class Pane:
    """irssi alone in a tmux server of our own, with a private HOME."""

    def __init__(self, home, command):
        self.socket_name = "kelpvane-irssi-%d" % os.getpid()
        self.env = dict(os.environ, HOME=home, LANG="C.UTF-8", TERM="xterm")
        self.env.pop("TMUX", None)
        self.tmux("new-session", "-d", "-x", "100", "-y", "30", command)

    def tmux(self, *args):
        return subprocess.run(["tmux", "-L", self.socket_name, "-f", "/dev/null"] + list(args),
                              env=self.env, check=True, timeout=10, stdout=subprocess.PIPE,
                              stderr=subprocess.PIPE, text=True).stdout

    def type_line(self, text):
        self.tmux("send-keys", "-l", text)
        self.tmux("send-keys", "Enter")

    def wait_for_text(self, text):
        deadline = time.monotonic() + STEP_BOUND
        while True:
            screen = self.tmux("capture-pane", "-p")
            if text in screen:
                return screen
            if time.monotonic() > deadline:
                raise AssertionError("irssi never showed %r; the screen:\n%s" % (text, screen))
            time.sleep(0.1)

    def kill(self):
        subprocess.run(["tmux", "-L", self.socket_name, "kill-server"], env=self.env,
                       stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL, timeout=10)


class IrssiTlsTest(unittest.TestCase):
    def test_irssi_talks_over_tls(self):
        server = ServerProcess(
            BINARY, "tls-irssi", "irc.tls.test", "TlsNet",
            settings=["tlsport " + CHOSEN_PORT, "tlscert " + CERT, "tlskey " + KEY],
            prepare=make_certificate)
        self.addCleanup(server.remove)
        # Run after irssi has gone: a server that ends other than with exit code 0 fails.
        self.addCleanup(lambda: self.assertEqual(server.stop(), 0, server.output_text()))
        self.assertTrue(server.wait_ready(), server.output_text())
        tls_port = server.port_of("tlsport")

        plain = LineClient(server.port)
        self.addCleanup(plain.close)
        plain.register("watcher")
        plain.send("JOIN #shore")
        plain.expect(" 366 ")

        home = tempfile.mkdtemp(prefix="kelpvane-irssi-home-")
        self.addCleanup(shutil.rmtree, home, True)
        pane = Pane(home, "irssi --home=%s --nick=shellfish" % os.path.join(home, ".irssi"))
        self.addCleanup(pane.kill)
        pane.wait_for_text("Irssi")
        pane.type_line("/connect -tls -tls_cafile %s 127.0.0.1 %d"
                       % (os.path.join(server.directory, CERT), tls_port))
        pane.wait_for_text("Welcome")
        pane.type_line("/join #shore")
        self.assertIn(":shellfish!", plain.expect("JOIN"))
        pane.type_line("hello from irssi")
        self.assertIn("#shore :hello from irssi", plain.expect("PRIVMSG"))
        plain.send("PRIVMSG #shore :hello back over tls")
        pane.wait_for_text("hello back over tls")


if __name__ == "__main__":
    BINARY = os.path.abspath(sys.argv.pop(1))
    exit_skipped_without("irssi", "tmux", "openssl")
    sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
    unittest.main()
