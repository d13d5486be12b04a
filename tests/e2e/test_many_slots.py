#!/usr/bin/python3
"""The real binary with 250 connection slots: 249 registered clients in one channel, a
message from one reaches each of the 248 others byte for byte, the 250th slot is taken
and a 251st connection is turned away.

Usage: /usr/bin/python3 test_many_slots.py /path/to/kelpvane
"""

import resource
import sys
import unittest

from fault_clients import Client, ServedTest
from kelpvane_server import STEP_BOUND
from needed_tools import SKIPPED

SLOTS = 250
MEMBERS = SLOTS - 1
CHANNEL = "#crowd"
# A refused connection sees its end this soon: the server closes it rather than letting
# it wait.
REFUSAL_BOUND = 5.0


def raise_descriptor_limit(needed):
    """This process holds a socket per client: the soft limit goes up to what is needed,
    within the hard limit."""
    soft, hard = resource.getrlimit(resource.RLIMIT_NOFILE)
    if soft != resource.RLIM_INFINITY and soft < needed:
        top = needed if hard == resource.RLIM_INFINITY else min(needed, hard)
        resource.setrlimit(resource.RLIMIT_NOFILE, (top, hard))
    return resource.getrlimit(resource.RLIMIT_NOFILE)[0]


class ManySlotsTest(ServedTest):
    binary = None

    def setUp(self):
        # Each join brings a JOIN line to every member before it; nobody floods, but the
        # lines wait in the clients' buffers until the message is read.
        self.start_server(self.binary, "slots", "irc.slots.test", "SlotNet", probe=False,
                          settings=["maxclients %d" % SLOTS, "maxchannels 40", "flood 50"])

    def connect(self):
        client = Client(self.server.port)
        self.clients.append(client)
        return client

    def test_a_message_reaches_every_other_member_of_two_hundred_forty_nine(self):
        self.assertIn("Max connections: %d" % SLOTS, self.server.output_text())
        members = []
        for i in range(MEMBERS):
            client = self.connect()
            self.assertTrue(client.register("m%d" % (i + 1)), "m%d got no 001" % (i + 1))
            members.append(client)
        sender = members[0]
        # The sender's own JOIN line carries the prefix every member sees on its lines.
        sender.send("JOIN %s\r\n" % CHANNEL)
        own = sender.wait_for((" JOIN %s" % CHANNEL).encode())
        self.assertIsNotNone(own)
        prefix = own.split(b" ", 1)[0]
        self.assertTrue(prefix.startswith(b":m1!m1@"), own)
        for i, client in enumerate(members[1:], start=2):
            self.assertTrue(client.join(CHANNEL), "m%d did not join" % i)

        text = "one for all " + "x" * 200
        sender.send("PRIVMSG %s :%s\r\n" % (CHANNEL, text))
        expected = prefix + (" PRIVMSG %s :%s" % (CHANNEL, text)).encode()
        for i, client in enumerate(members[1:], start=2):
            got = client.wait_for(b" PRIVMSG ", STEP_BOUND)
            self.assertEqual(got, expected, "m%d" % i)
        # The sender hears nothing of its own message: its next line answers its PING.
        sender.send("PING :after\r\n")
        line = sender.wait_for(b" :after")
        self.assertIsNotNone(line)

        # The last slot is taken; one more connection is closed without a line.
        last = self.connect()
        self.assertTrue(last.register("last"))
        late = self.connect()
        self.assertEqual(late.lines_until_end(REFUSAL_BOUND), [], "the 251st is turned away")


if __name__ == "__main__":
    ManySlotsTest.binary = sys.argv.pop(1)
    if raise_descriptor_limit(SLOTS + 64) < SLOTS + 64:
        # Cannot run here: skipped (ctest reports it so), never passed.
        print("skipped: too few descriptors for %d clients" % SLOTS)
        sys.exit(SKIPPED)
    unittest.main(verbosity=2)
