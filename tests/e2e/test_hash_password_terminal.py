#!/usr/bin/python3
"""kelpvane --hash-password on a real terminal (a pseudo-terminal): the two prompts, echo
off while they wait and back on afterwards, a hash that verifies, and a mismatch refused.
Standard input and standard error are the terminal; standard output, where the hash goes,
is a pipe of its own.

Usage: /usr/bin/python3 test_hash_password_terminal.py /path/to/kelpvane
"""

import os
import select
import subprocess
import sys
import termios
import time
import unittest
import warnings

with warnings.catch_warnings():
    warnings.simplefilter("ignore", DeprecationWarning)
    import crypt  # the same libcrypt the server's OPER check calls

BOUND = 10.0  # seconds; only bounds waiting
PASSWORD = b"kelp-Vane7"


class HashOnTerminal:
    """One run of --hash-password with a pseudo-terminal as its standard input and error."""

    def __init__(self, binary):
        self.master, self.slave = os.openpty()
        self.screen = b""  # every byte the program wrote to the terminal
        # Looked at before the program starts: it may turn echo off at any moment after.
        self.echoed_at_first = self.echo_on()
        self.process = subprocess.Popen(
            [binary, "--hash-password"], stdin=self.slave, stdout=subprocess.PIPE,
            stderr=self.slave, start_new_session=True)

    def read_until(self, text):
        """The terminal's output once it ends with `text` (bytes), within the bound."""
        deadline = time.monotonic() + BOUND
        while not self.screen.endswith(text):
            left = deadline - time.monotonic()
            if left <= 0 or not select.select([self.master], [], [], left)[0]:
                raise AssertionError("no %r on the terminal; seen %r" % (text, self.screen))
            try:
                self.screen += os.read(self.master, 4096)
            except OSError:  # every slave end closed
                raise AssertionError("terminal closed; seen %r" % self.screen)
        return self.screen

    def echo_on(self):
        return bool(termios.tcgetattr(self.slave)[3] & termios.ECHO)

    def type_line(self, text):
        os.write(self.master, text + b"\r")  # Enter, as a keyboard sends it

    def finish(self):
        """The exit code and standard output, once the program has ended; the terminal's
        last output is read too."""
        out, _ = self.process.communicate(timeout=BOUND)
        while select.select([self.master], [], [], 0)[0]:
            try:
                chunk = os.read(self.master, 4096)
            except OSError:
                break
            if not chunk:
                break
            self.screen += chunk
        return self.process.returncode, out

    def close(self):
        if self.process.poll() is None:
            self.process.kill()
            self.process.wait()
        if self.process.stdout is not None:
            self.process.stdout.close()
        os.close(self.master)
        os.close(self.slave)


class HashPasswordTerminalTest(unittest.TestCase):
    binary = None

    def run_program(self):
        run = HashOnTerminal(self.binary)
        self.addCleanup(run.close)
        self.assertTrue(run.echoed_at_first, "a new terminal echoes")
        return run

    def answer_both_prompts(self, run, first, second):
        """Types the two entries, checking that each prompt waits with echo off."""
        run.read_until(b"Password: ")
        self.assertFalse(run.echo_on(), "echo is on while the password is asked")
        run.type_line(first)
        run.read_until(b"Again: ")
        self.assertFalse(run.echo_on(), "echo is on while the password is asked again")
        run.type_line(second)

    def test_two_equal_entries_print_a_hash_of_the_password_that_was_never_shown(self):
        run = self.run_program()
        self.answer_both_prompts(run, PASSWORD, PASSWORD)
        code, out = run.finish()
        self.assertEqual(code, 0, run.screen)
        # Enter was not echoed either, so the program ends each answer's line itself.
        self.assertEqual(run.screen, b"Password: \r\nAgain: \r\n")
        self.assertNotIn(PASSWORD, run.screen)
        self.assertTrue(out.endswith(b"\n") and out.count(b"\n") == 1, out)
        hash_text = out[:-1].decode()
        self.assertTrue(hash_text.startswith(("$y$", "$6$")), hash_text)
        self.assertEqual(crypt.crypt(PASSWORD.decode(), hash_text), hash_text)
        self.assertNotEqual(crypt.crypt("kelp-Vane8", hash_text), hash_text)
        self.assertTrue(run.echo_on(), "echo was not put back")

    def test_different_entries_are_refused_with_nothing_hashed(self):
        run = self.run_program()
        self.answer_both_prompts(run, PASSWORD, PASSWORD + b"x")
        code, out = run.finish()
        self.assertEqual(code, 1)
        self.assertEqual(out, b"")
        self.assertEqual(
            run.screen,
            b"Password: \r\nAgain: \r\nkelpvane: the two passwords differ; nothing hashed.\r\n")
        self.assertTrue(run.echo_on(), "echo was not put back")


if __name__ == "__main__":
    if len(sys.argv) < 2:
        sys.exit(__doc__)
    HashPasswordTerminalTest.binary = os.path.abspath(sys.argv.pop(1))
    unittest.main(verbosity=2)
