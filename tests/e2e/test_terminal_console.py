"""The console's commands on a real terminal (a tmux pane of 80x50): the typed line shows
on the prompt, show status and show chan list the real slots and channel on screen, and
kill asks for its reason in line mode and ends the client.

Usage: test_terminal_console.py <path-to-kelpvane-binary>

Exits 77 (ctest: skipped) when tmux is not installed.
"""

import os
import re
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import test_terminal as terminal  # noqa: E402  (the pane and server helpers)

Failure = terminal.Failure

# As the shared run script, with the 50-row screen, so a listing of all 30 slots fits.
RUN_SCRIPT = """#!/bin/sh
ulimit -c 0
sh -c 'echo $$ > "$0.pid"; exec "$1" /50' "$1" "$KELPVANE_BINARY"
echo "$?" > "$1.exit"
stty -a > "$1.stty"
"""

ONLINE = re.compile(r"^  1: Online \(watcher!watcher@[0-9A-F]+ - True IP: 127\.0\.0\.1\)$")


def slot_rows(rows):
    """The rows of the latest slot listing, from its heading to the slot of 30."""
    headings = [i for i, row in enumerate(rows)
                if row == "Monitoring connections 1 through 30 of 30 max:"]
    if not headings:
        return None
    start = headings[-1]
    return rows[start:start + 31]


def listing_done(rows):
    """The whole listing is on screen with the empty prompt below it."""
    listing = slot_rows(rows)
    if listing is None or len(listing) < 31 or not listing[30].startswith(" 30: "):
        return False
    return terminal.prompt_row(rows[rows.index(listing[0]) + 31:]) == ">"


def check_slot_listing(rows):
    listing = slot_rows(rows)
    heading = rows.index(listing[0])
    if heading == 0 or rows[heading - 1] != ">show status":
        raise Failure("the carried-out line is not right above the listing:\n" + "\n".join(rows))
    if not ONLINE.match(listing[1]):
        raise Failure("slot 1 does not show the client: %r" % listing[1])
    for n in range(2, 31):
        expected = "%3d: Waiting for connection..." % n
        if listing[n] != expected:
            raise Failure("slot %d shows %r, not %r" % (n, listing[n], expected))
    after = rows[heading + 31:]
    if not after or after[0] != "" or terminal.prompt_row(after) != ">":
        raise Failure("no empty line and empty prompt after the listing:\n" + "\n".join(rows))


def console_commands(pane, port):
    terminal.start_server(pane, "console")
    client = terminal.connect(port)
    client.sendall(b"NICK watcher\r\n")
    if b" 001 watcher " not in terminal.received_until(client, b" 001 watcher "):
        raise Failure("the client was not welcomed")
    client.sendall(b"JOIN #tmux\r\n")
    if b" 366 watcher #tmux " not in terminal.received_until(client, b" 366 watcher #tmux "):
        raise Failure("the client did not get into #tmux")
    pane.wait_for("one client on the bar", lambda rows: terminal.bar_shows(rows, 1))

    pane.type("show status")
    pane.wait_for("the typed line on the prompt",
                  lambda rows: terminal.prompt_row(rows) == ">show status")
    pane.press("Enter")
    check_slot_listing(pane.wait_for("the slot listing and the prompt below it", listing_done))

    pane.type("show chan")
    pane.wait_for("show chan on the prompt", lambda rows: terminal.prompt_row(rows) == ">show chan")
    pane.press("Enter")
    pane.wait_for_row("Full channel list: #tmux (1)")

    pane.type("kill 1")
    pane.press("Enter")
    pane.wait_for_row("Enter kill reason:")  # rows lose their trailing blanks
    pane.type("tmux says bye")  # read in line mode: the terminal echoes it
    pane.wait_for_row("Enter kill reason: tmux says bye")
    pane.press("Enter")
    closing = terminal.received_until(client, b")\r\n")
    client.close()
    if not re.search(rb"ERROR :Closing Link: \[[0-9A-F]+\] \(Local kill from the admin console"
                     rb" - tmux says bye\)\r\n", closing):
        raise Failure("the client did not get its closing line: %r" % closing)
    pane.wait_for("no client on the bar", lambda rows: terminal.bar_shows(rows, 0))

    pane.type("quit")
    pane.press("Enter")
    pane.wait_for_text("Thank you for using Kelpvane-1.0.0-testing.")
    if terminal.exit_status(pane.workdir, "console") != 0:
        raise Failure("the server did not exit with 0")
    terminal.check_terminal_usable(pane.workdir, "console")


def run_checks(workdir, binary):
    port = terminal.free_port()
    terminal.write_configuration(workdir, port)
    with open(os.path.join(workdir, "run.sh"), "w") as f:
        f.write(RUN_SCRIPT)
    pane = terminal.Pane(workdir, binary)
    try:
        pane.tmux("resize-window", "-x", "80", "-y", "50")
        pane.wait_for("the shell", lambda rows: any(row.strip() for row in rows))
        if len(pane.rows()) < 50:
            raise Failure("the pane did not grow to 50 rows")
        console_commands(pane, port)
        print("ok: console commands")
    except Failure as failure:
        print("FAIL: %s" % failure)
        return 1
    finally:
        pane.kill()
        terminal.end_started_servers()
    print("PASS")
    return 0


def main():
    return terminal.run_script("test_terminal_console.py", run_checks)


if __name__ == "__main__":
    sys.exit(main())
