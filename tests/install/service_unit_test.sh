#!/bin/sh
# systemd-analyze verify accepts the service unit as `cmake --install` puts it in place:
# its ExecStart is the installed binary and its man: link finds the installed page. The
# verify runs `man` for that link, which finds a page under a --prefix install only with
# the prefix's share/man on MANPATH; without it verify fails ("Command 'man kelpvane(8)'
# failed"), so it is run that way and must pass.
set -u
cmake=$1
build_dir=$2
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
fail() { echo "FAIL: $*"; exit 1; }

# Without it the unit cannot be checked: exit 77, which ctest reports as skipped.
if ! command -v systemd-analyze >/dev/null 2>&1; then
  echo "SKIP: systemd-analyze is not installed (Debian: systemd)"
  exit 77
fi

prefix=$work/prefix
"$cmake" --install "$build_dir" --prefix "$prefix" >"$work/log" 2>&1 ||
  { cat "$work/log"; fail "cmake --install failed"; }
unit=$prefix/share/doc/kelpvane/examples/kelpvane.service

# Exit 0 alone is not enough: unknown keys and bad values are only warned about. Any
# line naming the unit counts as a complaint.
verify() {
  MANPATH=$prefix/share/man systemd-analyze verify "$1" >"$work/out" 2>&1
  status=$?
  ! grep -q "kelpvane" "$work/out" && [ "$status" -eq 0 ]
}

# The page that MANPATH gives is the one this install put there, not one from elsewhere.
found=$(MANPATH=$prefix/share/man man -w 8 kelpvane 2>/dev/null)
[ "$found" = "$prefix/share/man/man8/kelpvane.8" ] ||
  fail "man finds '$found' instead of the installed page"
verify "$unit" || { cat "$work/out"; fail "systemd-analyze verify rejected the unit"; }

# The check itself can fail: a misspelt key in a copy is reported.
mkdir "$work/bad"
sed 's/^KillSignal=/KillSignl=/' "$unit" >"$work/bad/kelpvane.service"
verify "$work/bad/kelpvane.service" && fail "a misspelt key went unnoticed"
grep -q "KillSignl" "$work/out" || { cat "$work/out"; fail "the misspelt key was not named"; }
echo "PASS"
