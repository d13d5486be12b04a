#!/bin/sh
# irssi_journey.sh: walk through the server by hand with two irssi clients in tmux.
#
# Usage: tools/irssi_journey.sh /path/to/kelpvane [--detached]
#
# Starts the server in a temporary directory with its own conf/ on a free loopback port,
# then opens a tmux session (on a tmux server of its own) with two irssi windows side by
# side, "alice" on the left and "bob" on the right, both connected to it. A journey to
# try: /join #journey in both; say something; /msg alice hi; /nick alicia; /topic new
# words; /topic; /kick bob enough; /join #journey; /part; /quit.
#
# Leave with /quit in both windows, or with the tmux key Ctrl-b d (detach) or by
# killing the session: when the session is gone the server is stopped by its PID and the
# temporary directory removed. With --detached the script does not attach; it prints
# the tmux command to attach (or to drive it with send-keys) and waits for the session
# to end. The server's console output is in server.txt in the temporary directory.
set -eu

if [ $# -lt 1 ]; then
  sed -n '2,17p' "$0" | sed 's/^# \{0,1\}//'
  exit 2
fi
binary=$(readlink -f "$1")
attach=yes
[ "${2:-}" = "--detached" ] && attach=no
[ -x "$binary" ] || { echo "not an executable: $1" >&2; exit 2; }
command -v tmux >/dev/null || { echo "tmux is needed" >&2; exit 2; }
command -v irssi >/dev/null || { echo "irssi is needed" >&2; exit 2; }

work=$(mktemp -d "${TMPDIR:-/tmp}/kelpvane-irssi-XXXXXX")
port=$(/usr/bin/python3 -c 'import socket
s = socket.socket(); s.bind(("127.0.0.1", 0)); print(s.getsockname()[1]); s.close()')
socket_name="kelpvane-journey-$$"
server_pid=""

cleanup() {
  tmux -L "$socket_name" kill-server 2>/dev/null || true
  if [ -n "$server_pid" ] && kill -0 "$server_pid" 2>/dev/null; then
    kill -TERM "$server_pid"
    tries=0
    while kill -0 "$server_pid" 2>/dev/null && [ $tries -lt 150 ]; do
      sleep 0.1
      tries=$((tries + 1))
    done
    kill -0 "$server_pid" 2>/dev/null && kill -KILL "$server_pid"
  fi
  exec 3>&-
  rm -rf "$work"
}
trap cleanup EXIT
trap 'exit 130' INT TERM HUP

mkdir "$work/conf"
printf 'hostname irc.journey.test\r\nnetwork JourneyNet\r\nport %s\r\npinginterval 90\r\npingtimeout 120\r\n' \
  "$port" >"$work/conf/ircd.ini"
printf 'Welcome to the irssi journey.\r\n' >"$work/conf/motd.txt"
: >"$work/conf/opers.ini"

# The server's standard input is a pipe this script holds open until it ends.
mkfifo "$work/console"
exec 3<>"$work/console"
(cd "$work" && exec "$binary" <"$work/console" >"$work/server.txt" 2>&1) &
server_pid=$!

tries=0
until /usr/bin/python3 -c "import socket; socket.create_connection(('127.0.0.1', $port), 0.5).close()" \
    2>/dev/null; do
  tries=$((tries + 1))
  if [ $tries -gt 100 ] || ! kill -0 "$server_pid" 2>/dev/null; then
    echo "the server did not come up; its output:" >&2
    cat "$work/server.txt" >&2
    exit 1
  fi
  sleep 0.1
done

client() {
  mkdir -p "$work/irssi-$1"
  echo "irssi --home='$work/irssi-$1' --connect=127.0.0.1 --port=$port --nick=$1"
}
tmux -L "$socket_name" new-session -d -s journey -x 200 -y 50 "$(client alice)"
tmux -L "$socket_name" split-window -h -t journey "$(client bob)"

echo "server PID $server_pid on port $port, working directory $work"
if [ "$attach" = yes ] && [ -t 0 ]; then
  tmux -L "$socket_name" attach -t journey || true
else
  echo "attach with: tmux -L $socket_name attach -t journey"
  while tmux -L "$socket_name" has-session -t journey 2>/dev/null; do sleep 1; done
fi
