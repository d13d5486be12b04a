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

# Each case: a file of the copy, an include appended to it, and the rule the script
# must name beside the file and line it reports; the file is restored after each.
while IFS='|' read -r relative include rule; do
  file=$work/src/$relative
  cp "$file" "$work/saved"
  printf '%s\n' "$include" >>"$file"
  where="$relative:$(wc -l <"$file" | tr -d ' ')"
  if "$script" "$work/src" >"$work/out" 2>&1; then fail "passed with $include in $where"; fi
  grep -F "$where" "$work/out" | grep -qF "$rule" || { cat "$work/out"; fail "did not name $where"; }
  cp "$work/saved" "$file"
done <<'CASES'
channels/join_part.cpp|#include "commands/dispatcher.h"|"commands/dispatcher.h"
base/text.cpp|#include "ports/clock.h"|base/ may use nothing
net/socket_ops.cpp|#include <sys/socket.h>|<sys/socket.h>
posix/clock.cpp|#include "loop/main_loop.h"|"loop/main_loop.h"
posix/terminal/keys.cpp|#include "posix/sockets/readiness.h"|posix/terminal/ may use posix, ports, base
posix/descriptors.cpp|#include "posix/tls/tls.h"|"posix/tls/tls.h"
CASES

"$script" "$work/src" || fail "the restored copy does not pass"
echo "check_layers: every case behaved"
