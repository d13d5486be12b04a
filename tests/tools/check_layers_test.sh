#!/bin/sh
# tools/check_layers on a copy of src/: it passes as the tree stands, and fails naming
# the file and line when an include goes against the order or reaches the system.
set -u
script=$1
source_dir=$2
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
fail() { echo "FAIL: $*"; exit 1; }

cp -R "$source_dir" "$work/src"
"$script" "$work/src" || fail "the tree as it stands does not pass"

# Expects the script to fail on the copy and to name `where` and `rule` in its output.
expect_failure() {
  where=$1
  rule=$2
  if "$script" "$work/src" >"$work/out" 2>&1; then fail "passed with $where"; fi
  grep -F "$where" "$work/out" | grep -qF "$rule" || { cat "$work/out"; fail "did not name $where"; }
}

# A channel file including the dispatcher, on a new line 3.
file=$work/src/channels/join_part.cpp
cp "$file" "$work/saved"
sed '2a\
#include "commands/dispatcher.h"' "$work/saved" >"$file"
expect_failure "channels/join_part.cpp:3" '"commands/dispatcher.h"'
cp "$work/saved" "$file"

# The bottom layer including the one above it.
file=$work/src/base/text.cpp
cp "$file" "$work/saved"
printf '#include "ports/clock.h"\n' >>"$file"
expect_failure "base/text.cpp:$(wc -l <"$file" | tr -d ' ')" "base/ may use nothing"
cp "$work/saved" "$file"

# An operating-system header outside posix/.
file=$work/src/net/socket_ops.cpp
cp "$file" "$work/saved"
printf '#include <sys/socket.h>\n' >>"$file"
expect_failure "net/socket_ops.cpp:$(wc -l <"$file" | tr -d ' ')" "<sys/socket.h>"
cp "$work/saved" "$file"

# A POSIX file other than main.cpp reaching above the ports.
file=$work/src/posix/clock.cpp
cp "$file" "$work/saved"
printf '#include "loop/main_loop.h"\n' >>"$file"
expect_failure "posix/clock.cpp:$(wc -l <"$file" | tr -d ' ')" '"loop/main_loop.h"'
cp "$work/saved" "$file"

# One room of posix/ including another that its line does not name.
file=$work/src/posix/terminal/keys.cpp
cp "$file" "$work/saved"
printf '#include "posix/sockets/readiness.h"\n' >>"$file"
expect_failure "posix/terminal/keys.cpp:$(wc -l <"$file" | tr -d ' ')" \
  'posix/terminal/ may use posix, ports, base'
cp "$work/saved" "$file"

# The top of posix/ reaching into a room.
file=$work/src/posix/descriptors.cpp
cp "$file" "$work/saved"
printf '#include "posix/tls/tls.h"\n' >>"$file"
expect_failure "posix/descriptors.cpp:$(wc -l <"$file" | tr -d ' ')" '"posix/tls/tls.h"'
cp "$work/saved" "$file"

"$script" "$work/src" || fail "the restored copy does not pass"
echo "check_layers: every case behaved"
