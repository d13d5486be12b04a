#!/usr/bin/env bash
# Benchmarks one IRC server on a loopback port of its own.
#
#   bench/run.sh ngircd|ergo|inspircd|hybrid [-- IRCBENCH_ARGS...]
#   bench/run.sh kelpvane BINARY [-- IRCBENCH_ARGS...]
#   bench/run.sh mini                (the generator's own minimal IRC relay)
#   bench/run.sh loopback            (plain TCP floor, no IRC server)
#
# It builds the load generator (ircbench.cpp) if needed, makes a temporary
# directory, writes a minimal config there, starts the server in the
# foreground, waits until its port accepts, runs `ircbench run`, prints the
# figures ("figure NAME VALUE UNIT", or "figure NAME FAIL UNIT reason") and
# stops the server by its PID.
#
# Environment:
#   BENCH_PORT=N        use this port instead of a random free one in
#                       20000..31999
#   BENCH_KEEP=1        keep the temporary directory (configs, server log)
#   NGIRCD_BIN, INSPIRCD_BIN, ERGO_BIN, HYBRID_BIN   override the binaries
#   KELPVANE_INI_EOL=lf write conf/ircd.ini with LF line ends (default CR LF,
#                       the settings file's own format)
#   KELPVANE_STDIN=eof  give Kelpvane a standard input at its end (/dev/null)
#                       instead of a pipe that stays open
# Peers are installed by bench/setup-peers.sh.
set -u
here=$(cd "$(dirname "$0")" && pwd)
# Built tools and unpacked peers live beside this script, or in the temp dir when this
# folder is read-only.
state_dir() {
    if [ -w "$here" ]; then echo "$here/$1"; else echo "${TMPDIR:-/tmp}/ircbench-state/$1"; fi
}
server=${1:-}
if [ -z "$server" ]; then
    sed -n '2,24p' "$0" | sed 's/^# \{0,1\}//'
    exit 2
fi
shift
binary=""
if [ "$server" = kelpvane ]; then
    binary=${1:-}
    if [ -z "$binary" ] || [ ! -x "$binary" ]; then
        echo "run.sh: kelpvane needs the path of an executable BINARY" >&2
        exit 2
    fi
    shift
    binary="$(cd "$(dirname "$binary")" && pwd)/$(basename "$binary")"
fi
[ "${1:-}" = "--" ] && shift
extra=("$@")

# ------------------------------------------------------------------ build
bin="$(state_dir .build)/ircbench"
mkdir -p "$(state_dir .build)"
[ -f "$(state_dir .build)/.gitignore" ] || echo '*' > "$(state_dir .build)/.gitignore"
if [ ! -x "$bin" ] || [ "$here/ircbench.cpp" -nt "$bin" ]; then
    g++ -O2 -std=c++17 -pthread -o "$bin" "$here/ircbench.cpp" || exit 1
fi

if [ "$server" = loopback ]; then
    echo "# loopback floor: plain TCP through a tiny epoll echo/relay process"
    exec "$bin" loopback "${extra[@]}"
fi

# ------------------------------------------------------------- workspace
work=$(mktemp -d -t ircbench.XXXXXX) || exit 1
chmod 755 "$work"
port=${BENCH_PORT:-$("$bin" free-port --min 20000 --max 32000)} || exit 1
pid=""
helpers=()  # PIDs of helper processes started here (stopped at exit)

cleanup() {
    if [ -n "$pid" ] && kill -0 "$pid" 2>/dev/null; then
        kill -TERM "$pid" 2>/dev/null
        for _ in $(seq 1 100); do
            kill -0 "$pid" 2>/dev/null || break
            sleep 0.1
        done
        if kill -0 "$pid" 2>/dev/null; then
            echo "# server PID $pid ignored SIGTERM for 10 s: SIGKILL" >&2
            kill -KILL "$pid" 2>/dev/null
        fi
        wait "$pid" 2>/dev/null
    fi
    for h in "${helpers[@]}"; do
        if kill -0 "$h" 2>/dev/null; then
            kill "$h" 2>/dev/null
            wait "$h" 2>/dev/null
        fi
    done
    if [ "${BENCH_KEEP:-0}" = 1 ]; then
        echo "# kept $work" >&2
    else
        rm -rf "$work"
    fi
}
trap cleanup EXIT
trap 'exit 130' INT TERM

find_bin() {  # find_bin OVERRIDE NAME FALLBACK...
    local o=$1 name=$2
    shift 2
    if [ -n "$o" ]; then echo "$o"; return; fi
    for f in "$@"; do [ -x "$f" ] && { echo "$f"; return; }; done
    command -v "$name" 2>/dev/null
}

# -------------------------------------------------------------- configs
case "$server" in
ngircd)
    exe=$(find_bin "${NGIRCD_BIN:-}" ngircd /usr/sbin/ngircd)
    [ -n "$exe" ] || { echo "run.sh: ngircd not found (bench/setup-peers.sh)" >&2; exit 1; }
    # Flood controls: MaxPenaltyTime = 0 turns the per-command penalty (the
    # throttling) off altogether; MaxConnectionsIP = 0 lifts the default of 5
    # connections per IP; MaxJoins = 0 no channel limit; Ping/PongTimeout long.
    # DNS, Ident and PAM off: no lookups, no authentication. As root ngircd
    # switches itself to the user nobody after binding (same PID).
    cat > "$work/ngircd.conf" <<EOF
[Global]
	Name = bench.local
	Info = ircbench
	Network = Bench
	AdminInfo1 = ircbench
	AdminInfo2 = ircbench
	AdminEMail = bench@bench.local
	Listen = 127.0.0.1
	Ports = $port
	MotdPhrase = ircbench
[Limits]
	MaxConnections = 0
	MaxConnectionsIP = 0
	MaxJoins = 0
	MaxNickLength = 30
	MaxPenaltyTime = 0
	PingTimeout = 600
	PongTimeout = 600
[Options]
	DNS = no
	Ident = no
	PAM = no
EOF
    cmd=("$exe" -n -f "$work/ngircd.conf")
    version=$("$exe" --version 2>/dev/null | head -1)
    ;;
inspircd)
    exe=$(find_bin "${INSPIRCD_BIN:-}" inspircd /usr/sbin/inspircd)
    [ -n "$exe" ] || { echo "run.sh: inspircd not found (bench/setup-peers.sh)" >&2; exit 1; }
    mkdir -p "$work/data" "$work/logs"
    echo "ircbench" > "$work/motd.txt"
    # Connect class: commandrate (millicommands per second) 100000000 so the
    # command penalty never grows, threshold 1000000, fakelag off, softsendq
    # 1M (server delays a client's commands when its sendq is above it),
    # hardsendq 16M, recvq 1M, localmax/globalmax 1000 connections per IP,
    # no DNS lookups. Runs as root with --runasroot.
    cat > "$work/inspircd.conf" <<EOF
<path configdir="$work" datadir="$work/data" logdir="$work/logs">
<server name="bench.local" description="ircbench" network="Bench">
<admin name="ircbench" nick="bench" email="bench@bench.local">
<bind address="127.0.0.1" port="$port" type="clients">
<connect name="bench" allow="*" timeout="60" pingfreq="600"
         threshold="1000000" commandrate="100000000" fakelag="no"
         hardsendq="16M" softsendq="1M" recvq="1M"
         localmax="1000" globalmax="1000" maxconnwarn="no"
         resolvehostnames="no" useident="no" limit="100000">
<files motd="$work/motd.txt">
<channels users="100" opers="100">
<pid file="$work/inspircd.pid">
<options prefixquit="Quit: " syntaxhints="no" announcets="yes" hostintopic="yes"
         pingwarning="15" splitwhois="no" exemptchanops="">
<security hideserver="" userstats="Pu" customversion="" flatlinks="no"
          hidesplits="no" hideulines="no" hidebans="no" maxtargets="20">
<performance quietbursts="yes" softlimit="1024" somaxconn="128" netbuffersize="10240"
             clonesonconnect="no">
<log method="file" type="* -USERINPUT -USEROUTPUT" level="default" target="$work/logs/ircd.log">
EOF
    cmd=("$exe" --config "$work/inspircd.conf" --nofork --runasroot)
    version=$("$exe" --version 2>/dev/null | head -1)
    ;;
ergo)
    exe=$(find_bin "${ERGO_BIN:-}" ergo-irc "$(state_dir .peers)/ergo/ergo")
    [ -n "$exe" ] || { echo "run.sh: ergo not built (bench/setup-peers.sh ERGO_SOURCE)" >&2; exit 1; }
    echo "ircbench" > "$work/ergo.motd"
    # fakelag disabled (it would hold clients to 2 lines/s after a burst of 5);
    # ip-limits count/throttle off (loopback is exempt anyway); max-sendq 16M;
    # no hostname lookups or ident; history off (other peers keep none);
    # accounts, nick reservation, channel registration and cloaking off.
    cat > "$work/ergo.yaml" <<EOF
network:
    name: Bench
server:
    name: bench.local
    listeners:
        "127.0.0.1:$port": {}
    casemapping: "ascii"
    enforce-utf8: true
    lookup-hostnames: false
    forward-confirm-hostnames: false
    check-ident: false
    coerce-ident: '~u'
    motd: "$work/ergo.motd"
    max-sendq: 16M
    ip-limits:
        count: false
        throttle: false
    ip-cloaking:
        enabled: false
accounts:
    authentication-enabled: false
    registration:
        enabled: false
    nick-reservation:
        enabled: false
    multiclient:
        enabled: false
channels:
    default-modes: +nt
    max-channels-per-client: 100
    registration:
        enabled: false
logging:
    -
        method: stderr
        type: "* -userinput -useroutput"
        level: info
lock-file: "$work/ircd.lock"
datastore:
    path: "$work/ircd.db"
    autoupgrade: true
languages:
    enabled: false
limits:
    nicklen: 32
    identlen: 20
    channellen: 64
    awaylen: 390
    kicklen: 390
    topiclen: 390
    monitor-entries: 100
    whowas-entries: 100
    chan-list-modes: 60
    registration-messages: 1024
    multiline:
        max-bytes: 4096
        max-lines: 100
fakelag:
    enabled: false
history:
    enabled: false
EOF
    "$exe" initdb --conf "$work/ergo.yaml" --quiet > "$work/initdb.log" 2>&1 ||
        { echo "run.sh: ergo initdb failed:" >&2; cat "$work/initdb.log" >&2; exit 1; }
    cmd=("$exe" run --conf "$work/ergo.yaml")
    version=$("$exe" --version 2>/dev/null | head -1)
    ;;
hybrid)
    root="$(state_dir .peers)/hybrid/root"
    exe=$(find_bin "${HYBRID_BIN:-}" ircd-hybrid "$root/usr/sbin/ircd-hybrid")
    [ -n "$exe" ] || { echo "run.sh: ircd-hybrid not found (bench/setup-peers.sh)" >&2; exit 1; }
    # Core modules load from the compiled-in /usr/lib/ircd-hybrid/modules.
    # For the unpacked copy, that directory is provided by an overlay of the
    # unpacked usr/lib over /usr/lib inside the server's private mount
    # namespace (nothing changes outside it).
    moddir=/usr/lib/ircd-hybrid/modules
    overlay=""
    if [ ! -d "$moddir" ]; then
        libroot="$(dirname "$(dirname "$exe")")/lib"
        [ -d "$libroot/ircd-hybrid/modules" ] ||
            { echo "run.sh: no ircd-hybrid modules beside $exe" >&2; exit 1; }
        overlay="mount -t overlay overlay -o 'lowerdir=$libroot:/usr/lib' /usr/lib && "
    fi
    mkdir -p "$work/var"
    # ircd-hybrid refuses to run as root: it runs as nobody via setpriv
    # (unshare, sh and setpriv all exec, so the PID stays the server's). Its
    # resolver has no off switch and would ask the nameservers of
    # /etc/resolv.conf about every client; in its private mount namespace
    # resolv.conf names 127.0.0.153 only, where `ircbench dns-nx` answers
    # NXDOMAIN at once (with no answer at all hybrid waits about 12 s per
    # client). Nothing leaves loopback.
    # Flood controls: auth flags can_flood (no per-client line rate) and
    # exceed_limit; default_floodcount = 0 (no channel/target flood notice
    # limit); throttle_count 10000 per throttle_time (connection throttle);
    # number_per_ip/cidr and max_number 1000; sendq 16 MB, recvq 64 KB;
    # anti_nick_flood off; ident lookups off (disable_auth).
    cat > "$work/ircd.conf" <<EOF
serverinfo {
	name = "bench.local";
	description = "ircbench";
	network_name = "Bench";
	network_description = "ircbench";
	hub = no;
	default_max_clients = 1000;
	max_nick_length = 30;
};
admin {
	name = "ircbench";
	description = "ircbench";
	email = "<bench@bench.local>";
};
class {
	name = "users";
	ping_time = 600 seconds;
	number_per_ip_local = 1000;
	number_per_ip_global = 1000;
	max_number = 1000;
	cidr_bitlen_ipv4 = 32;
	cidr_bitlen_ipv6 = 128;
	number_per_cidr = 1000;
	max_channels = 100;
	sendq = 16 megabytes;
	recvq = 64 kbytes;
};
listen {
	host = "127.0.0.1";
	port = $port;
};
auth {
	user = "*@*";
	class = "users";
	flags = exceed_limit, can_flood, no_tilde;
};
channel {
	max_channels = 100;
	default_join_flood_count = 0;
	default_join_flood_time = 0 seconds;
};
general {
	disable_auth = yes;
	default_floodcount = 0;
	default_floodtime = 0 seconds;
	anti_nick_flood = no;
	throttle_count = 10000;
	throttle_time = 1 second;
	ping_cookie = no;
	no_oper_flood = yes;
	max_targets = 20;
	stats_e_disabled = no;
	warn_no_connect_block = no;
};
modules {
	path = "$moddir";
	path = "$moddir/autoload";
};
log {
	use_logging = no;
};
EOF
    printf 'nameserver 127.0.0.153\n' > "$work/resolv.conf"
    "$bin" dns-nx --host 127.0.0.153 --port 53 --seconds 1800 2> "$work/dns-nx.log" &
    helpers+=($!)
    chown -R nobody:nogroup "$work/var"
    chmod 644 "$work/ircd.conf" "$work/resolv.conf"
    inner="mount --bind '$work/resolv.conf' /etc/resolv.conf && $overlay exec setpriv --reuid=nobody --regid=nogroup --clear-groups -- '$exe' -foreground -configfile '$work/ircd.conf' -pidfile '$work/var/ircd.pid' -logfile '$work/var/ircd.log' -klinefile '$work/var/kline.db' -dlinefile '$work/var/dline.db' -xlinefile '$work/var/xline.db' -resvfile '$work/var/resv.db'"
    cmd=(unshare -m --propagation private sh -c "$inner")
    version=$(setpriv --reuid=nobody --regid=nogroup --clear-groups -- "$exe" -version 2>&1 | head -1)
    ;;
mini)
    # The load generator's own minimal IRC relay: the reference for an ideal
    # small single-threaded server (and a self-test of the harness).
    cmd=("$bin" mini-ircd --host 127.0.0.1 --port "$port" --seconds 1800)
    version="ircbench mini-ircd"
    ;;
kelpvane)
    mkdir -p "$work/conf"
    # conf/ircd.ini in its own format (CR LF line ends).
    eol=$'\r\n'
    [ "${KELPVANE_INI_EOL:-crlf}" = lf ] && eol=$'\n'
    {
        printf 'hostname bench.local%s' "$eol"
        printf 'network Bench%s' "$eol"
        printf 'port %s%s' "$port" "$eol"
        printf 'pinginterval 600%s' "$eol"
        printf 'pingtimeout 600%s' "$eol"
        printf 'flood 32000%s' "$eol"
    } > "$work/conf/ircd.ini"
    : > "$work/conf/motd.txt"
    : > "$work/conf/opers.ini"
    # Standard input: a pipe that stays open (bounded: 30 minutes) so the
    # admin console sees no end of input while the benchmark runs.
    # KELPVANE_STDIN=eof: /dev/null instead, so the console is at its end from the start.
    if [ "${KELPVANE_STDIN:-pipe}" = eof ]; then
        ln -s /dev/null "$work/console"
    else
        mkfifo "$work/console"
        sleep 1800 > "$work/console" &
        helpers+=($!)
    fi
    cmd=(sh -c 'cd "$1" && exec "$2"' kelpvane "$work" "$binary")
    version=$(basename "$binary")
    ;;
*)
    echo "run.sh: unknown server '$server' (ngircd, ergo, inspircd, hybrid, mini, kelpvane BINARY, loopback)" >&2
    exit 2
    ;;
esac

# --------------------------------------------------------------- start
echo "# server $server ($version) on 127.0.0.1:$port"
echo "# work dir $work" >&2
if [ "$server" = kelpvane ]; then
    "${cmd[@]}" < "$work/console" > "$work/server.log" 2>&1 &
else
    "${cmd[@]}" < /dev/null > "$work/server.log" 2>&1 &
fi
pid=$!
echo "# server PID $pid"

up=0
for _ in $(seq 1 20); do
    kill -0 "$pid" 2>/dev/null || break
    if "$bin" wait-port --host 127.0.0.1 --port "$port" --timeout-ms 1000; then up=1; break; fi
done
if ! kill -0 "$pid" 2>/dev/null; then
    echo "# server PID $pid is gone; log:" >&2
    tail -20 "$work/server.log" >&2
    exit 1
fi
if [ $up = 0 ]; then
    echo "# server did not accept on port $port within 20 s; log:" >&2
    tail -20 "$work/server.log" >&2
    exit 1
fi
sleep 0.3

"$bin" run --host 127.0.0.1 --port "$port" --pid "$pid" "${extra[@]}"
rc=$?
if ! kill -0 "$pid" 2>/dev/null; then
    echo "# server PID $pid died during the run; log tail:" >&2
    tail -20 "$work/server.log" >&2
    rc=1
fi
exit $rc
