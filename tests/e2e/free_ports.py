"""Ports for the servers the tests start. They are drawn at random from the ports the
kernel does not hand out as source ports (outside ip_local_port_range and the reserved
ones), so a client socket of a test running beside this one cannot take a server's port
before the server binds it. Two tests can still draw the same number: kelpvane_server
starts again on a fresh port when that happens. Without such ports, one the kernel picks.
"""

import os
import random
import socket

# Below this lie the ports of the services a machine commonly runs.
LOWEST_CHOSEN_PORT = 10000
DRAWS = 64
# Where the kernel tells its source ports and its reserved ones.
KERNEL_PORT_FILES = "/proc/sys/net/ipv4"


def port_ranges(path, one_pair):
    """The (first, last) ranges of a file of /proc/sys/net/ipv4: "32768\t60999"
    (ip_local_port_range) or "8080,48270-48279" (ip_local_reserved_ports)."""
    try:
        with open(path) as f:
            text = f.read().strip()
    except OSError:
        return []
    if one_pair:
        words = text.split()
        return [(int(words[0]), int(words[1]))] if len(words) == 2 else []
    ranges = []
    for item in filter(None, text.split(",")):
        first, _, last = item.partition("-")
        ranges.append((int(first), int(last or first)))
    return ranges


def can_bind_everywhere(port):
    """Whether a listener on every address (as the server's) could take `port` now;
    without SO_REUSEADDR, so a port with connections still winding down is passed over."""
    with socket.socket(socket.AF_INET, socket.SOCK_STREAM) as probe:
        try:
            probe.bind(("0.0.0.0", port))
        except OSError:
            return False
    return True


def port_outside_source_ports(port_files=KERNEL_PORT_FILES):
    """A free port the kernel never gives a client socket, or None; `port_files` holds
    ip_local_port_range and ip_local_reserved_ports."""
    source = port_ranges(os.path.join(port_files, "ip_local_port_range"), True)
    if not source:
        return None
    excluded = source + port_ranges(os.path.join(port_files, "ip_local_reserved_ports"),
                                    False)
    candidates = [port for port in range(LOWEST_CHOSEN_PORT, 65536)
                  if not any(first <= port <= last for first, last in excluded)]
    if not candidates:
        return None
    draw = random.SystemRandom()
    for _ in range(DRAWS):
        port = draw.choice(candidates)
        if can_bind_everywhere(port):
            return port
    return None


def free_port(port_files=KERNEL_PORT_FILES):
    """A port that could be bound a moment ago."""
    port = port_outside_source_ports(port_files)
    if port is not None:
        return port
    with socket.socket(socket.AF_INET, socket.SOCK_STREAM) as probe:
        probe.bind(("127.0.0.1", 0))
        return probe.getsockname()[1]
