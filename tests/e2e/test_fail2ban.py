#!/usr/bin/python3
"""The fail2ban examples against lines the real binary wrote: fail2ban-regex runs each
filter of examples/fail2ban/ on the server's `logfile` and must find exactly the failed
OPERs and the refusals that a ban is right for, with the attacker's address and never
an address a client typed; fail2ban-client reads the jail example with the journal and
with the file backend.

Usage: /usr/bin/python3 test_fail2ban.py /path/to/kelpvane

Exits 77 (ctest: skipped) when fail2ban is not installed. Clients bind 127.0.0.x source
addresses, so one machine plays several hosts.
"""

import os
import re
import shutil
import subprocess
import sys
import tempfile
import time
import unittest
from datetime import datetime

from fault_clients import ServedTest, connect_from
from kelpvane_server import HOST, STEP_BOUND
from needed_tools import exit_skipped_without

BINARY = None
EXAMPLES = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "examples",
                        "fail2ban")
FILTERS = os.path.join(os.path.normpath(EXAMPLES), "filter.d")
JAIL = os.path.join(os.path.normpath(EXAMPLES), "jail.d", "kelpvane.conf")
SLOTS = 30
TOOL_BOUND = 20.0

GUESSER = "127.0.0.2"  # wrong OPER passwords
CROWDER = "127.0.0.3"  # more connections than maxperaddress allows
TYPIST = "127.0.0.4"  # OPER names that hold another address
LATECOMER = "127.0.0.5"  # turned away because the server is full: no attacker
FORGED = "1.2.3.4"
# The server's local time, half an hour off a whole hour from UTC, which fail2ban is
# given: a reader that dropped the stamp's offset would be hours out.
SERVER_ZONE = "KVT-5:30"

# An event line of the file: its time stamp, then the event word and its fields.
STAMPED = re.compile(r"^(\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d[+-]\d\d:\d\d) (\S+)(?: (.*))?$")
# The OPER names a client may send, and how the event line writes each.
TYPED_NAMES = [
    ("addr=" + FORGED, "name=addr=%s" % FORGED),
    ('"addr=%s"' % FORGED, 'name="\\"addr=%s\\""' % FORGED),
    ("x\taddr=" + FORGED, 'name="x?addr=%s"' % FORGED),
]


class Fail2banTest(ServedTest):
    def setUp(self):
        zone = os.environ.get("TZ")
        os.environ["TZ"] = SERVER_ZONE
        self.addCleanup(restore_zone, zone)
        # 127.0.0.1 fills the server; the other addresses meet the limits.
        self.start_server(
            BINARY, "fail2ban", "irc.fail2ban.test", "BanNet", probe=False,
            settings=["logfile events.log", "maxperaddress 2", "exempt 127.0.0.1/32"],
            prepare=write_opers)
        self.log = os.path.join(self.server.directory, "events.log")

    def client(self, address):
        client = connect_from(self.server.port, address)
        self.clients.append(client)
        return client

    def registered(self, address, nick):
        client = self.client(address)
        self.assertTrue(client.register(nick), "%s from %s did not get 001" % (nick, address))
        return client

    def oper_refused(self, client, name):
        client.send("OPER %s wrong-password\r\n" % name)
        self.assertIsNotNone(client.wait_for(b" 464 "), "no 464 for OPER %r" % name)

    def events(self):
        """The file's lines as (line, word, fields)."""
        with open(self.log) as log:
            # A line still being written is left for the next look.
            lines = log.read().split("\n")[:-1]
        events = []
        for line in lines:
            match = STAMPED.match(line)
            self.assertIsNotNone(match, "not an event line: %r" % line)
            events.append((line, match.group(2), match.group(3) or ""))
        return events

    def wait_for_lines(self, word, fields, count):
        """The file's `word` lines once `count` of them hold `fields`."""
        deadline = time.monotonic() + STEP_BOUND
        while time.monotonic() < deadline:
            found = [event for event in self.events() if event[1] == word and fields in event[2]]
            if len(found) >= count:
                return found
            time.sleep(0.05)
        self.fail("fewer than %d %r lines with %r:\n%s" % (count, word, fields,
                                                            "\n".join(e[0] for e in self.events())))

    def write_attacks(self):
        guesser = self.registered(GUESSER, "guesser")
        for _ in range(3):
            self.oper_refused(guesser, "root")
        typist = self.registered(TYPIST, "typist")
        for name, _ in TYPED_NAMES:
            self.oper_refused(typist, name)
        held = [self.client(CROWDER), self.client(CROWDER)]
        for client in held:
            client.send("PING :held\r\n")
            self.assertIsNotNone(client.wait_for(b" :held"))
        for _ in range(2):
            self.assertIsNotNone(self.client(CROWDER).wait_for(b"Too many connections"))
        self.wait_for_lines("refuse", "addr=%s reason=limit" % CROWDER, 2)
        self.close_clients()
        # 30 from the exempt address; the next one, from anywhere, finds no slot.
        fillers = [self.client(HOST) for _ in range(SLOTS)]
        for client in fillers:
            client.send("PING :filled\r\n")
            self.assertIsNotNone(client.wait_for(b" :filled"))
        late = self.client(LATECOMER)
        self.assertIsNotNone(late.lines_until_end(), "the 31st connection stayed open")
        self.wait_for_lines("refuse", "addr=%s reason=full" % LATECOMER, 1)
        self.close_clients()

    def test_filters_match_exactly_the_attackers_lines(self):
        self.write_attacks()
        events = self.events()
        opers = [line for line, word, _ in events if word == "oper-failed"]
        typed = [fields for _, word, fields in events if word == "oper-failed" and TYPIST in fields]
        # The fixture sent what it meant to: the names as the log writes them.
        self.assertEqual([re.sub(r"^slot=\d+ ", "", fields) for fields in typed],
                         ["%s addr=%s" % (written, TYPIST) for _, written in TYPED_NAMES])
        refusals = [line for line, word, _ in events if word == "refuse"]
        limit = [line for line in refusals if line.endswith("addr=%s reason=limit" % CROWDER)]
        self.assertEqual(len(limit), 2, refusals)
        self.assertTrue(any(line.endswith("addr=%s reason=full" % LATECOMER) for line in refusals))

        # In the journal a line reaches fail2ban after "host unit[pid]: ", the server's
        # time stamp still in it; a file of that shape, with the journal's time first,
        # reaches the filters the same way.
        journal = os.path.join(self.server.directory, "journal.log")
        with open(journal, "w") as out:
            out.write("".join(journal_shape(line) + "\n" for line, _, _ in events))

        expected = {
            "kelpvane-oper": (opers, [GUESSER] * 3 + [TYPIST] * len(TYPED_NAMES)),
            "kelpvane-refuse": (limit, [CROWDER] * 2),
        }
        for name, (lines, hosts) in expected.items():
            for path, shape in ((self.log, lambda line: line), (journal, journal_shape)):
                with self.subTest(filter=name, log=os.path.basename(path)):
                    matches = run_filter(path, name)
                    self.assertEqual([host for host, _, _ in matches], hosts)
                    self.assertEqual([line for _, _, line in matches], [shape(l) for l in lines])
                    self.assertEqual([when for _, when, _ in matches],
                                     [int(datetime.fromisoformat(l.split(" ", 1)[0]).timestamp())
                                      for l in lines])

    def test_jail_reads_the_journal_or_the_log_file(self):
        self.assertTrue(self.wait_for_lines("start", "", 1))
        # What the jail reads with each backend; the journal's jail reads no file. (The
        # journal match is passed to a file's jail as well, which does not use it.)
        backends = {"systemd": ("addjournalmatch', '_SYSTEMD_UNIT=kelpvane.service']",
                                "addlogpath"),
                    "auto": ("addlogpath', '%s', 'head']" % self.log, None)}
        for backend, (source, unused) in backends.items():
            with self.subTest(backend=backend):
                dump = jail_dump(backend, self.log)
                for jail, filter_word in (("kelpvane-oper", " oper-failed "),
                                          ("kelpvane-refuse", " refuse addr=")):
                    lines = [line for line in dump if line.startswith("['set', '%s'," % jail)
                             or line.startswith("['add', '%s'," % jail)]
                    self.assertIn("['add', '%s', '%s']" % (jail, backend), lines)
                    self.assertTrue(any(source in line for line in lines), "\n".join(lines))
                    if unused is not None:
                        self.assertFalse(any(unused in line for line in lines), "\n".join(lines))
                    self.assertTrue(any("addfailregex" in line and filter_word in line
                                        for line in lines), "\n".join(lines))
                    self.assertIn("['start', '%s']" % jail, dump)


def journal_shape(line):
    """The line as a file of journal entries holds it: the journal's time, then
    "host identifier[pid]: " and the message."""
    return "%s testhost kelpvane[4242]: %s" % (line.split(" ", 1)[0], line)


def write_opers(directory):
    path = os.path.join(directory, "conf", "opers.ini")
    with open(path, "w") as opers:
        opers.write("root,right-password,o\r\n")
    os.chmod(path, 0o600)


def restore_zone(zone):
    if zone is None:
        os.environ.pop("TZ", None)
    else:
        os.environ["TZ"] = zone


def run_filter(log, name):
    """(host, time read, matched line) for every line fail2ban-regex matches with the
    filter; fail2ban itself runs in UTC."""
    result = subprocess.run(
        ["fail2ban-regex", "--out", "<ip> <time> <msg>", log,
         os.path.join(FILTERS, name + ".conf")],
        stdin=subprocess.DEVNULL, capture_output=True, text=True, timeout=TOOL_BOUND,
        env=dict(os.environ, TZ="UTC"))
    if result.returncode != 0:
        raise AssertionError("fail2ban-regex failed:\n" + result.stdout + result.stderr)
    matches = []
    for line in result.stdout.splitlines():
        host, when, text = line.split(" ", 2)
        matches.append((host, int(float(when)), text))
    return matches


def jail_dump(backend, log):
    """The commands fail2ban-client would send for the jail example, with `backend` and
    `log` as its logpath, in a copy of this machine's fail2ban configuration."""
    conf = tempfile.mkdtemp(prefix="kelpvane-fail2ban-")
    try:
        root = os.path.join(conf, "fail2ban")
        shutil.copytree("/etc/fail2ban", root)
        # The machine's own jails are not under test.
        shutil.rmtree(os.path.join(root, "jail.d"))
        os.mkdir(os.path.join(root, "jail.d"))
        for local in ("jail.local", "fail2ban.local"):
            if os.path.exists(os.path.join(root, local)):
                os.remove(os.path.join(root, local))
        for name in os.listdir(FILTERS):
            shutil.copy(os.path.join(FILTERS, name), os.path.join(root, "filter.d"))
        with open(JAIL) as jail:
            text = jail.read()
        text = text.replace("backend  = systemd", "backend  = " + backend)
        text = text.replace("/var/lib/kelpvane/events.log", log)
        with open(os.path.join(root, "jail.d", "kelpvane.conf"), "w") as jail:
            jail.write(text)
        result = subprocess.run(["fail2ban-client", "-c", root, "-d"], stdin=subprocess.DEVNULL,
                                capture_output=True, text=True, timeout=TOOL_BOUND)
        if result.returncode != 0:
            raise AssertionError("fail2ban-client -d failed:\n" + result.stdout + result.stderr)
        return result.stdout.splitlines()
    finally:
        shutil.rmtree(conf, ignore_errors=True)


if __name__ == "__main__":
    BINARY = sys.argv.pop(1)
    exit_skipped_without("fail2ban-regex", "fail2ban-client", paths=["/etc/fail2ban"])
    unittest.main()
