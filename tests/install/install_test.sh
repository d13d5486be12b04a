#!/bin/sh
# `cmake --install` into a temporary prefix: every file in its place with its mode,
# nothing else installed, the sample configuration as in the tree, the unit's ExecStart
# naming the installed binary, and that binary running and finding its TLS module.
set -u
cmake=$1
build_dir=$2
source_dir=$3
libdir=$4              # relative to the prefix
configured_module=$5   # where a build configured like this one installs the module
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
fail() { echo "FAIL: $*"; exit 1; }

prefix=$work/prefix
"$cmake" --install "$build_dir" --prefix "$prefix" >"$work/log" 2>&1 ||
  { cat "$work/log"; fail "cmake --install failed"; }

docs=share/doc/kelpvane
# Each installed file and its mode; the list is all there may be.
cat >"$work/expected" <<LIST
755 sbin/kelpvane
644 $libdir/kelpvane/kelpvane-tls.so
644 share/man/man8/kelpvane.8
644 $docs/README.md
644 $docs/examples/conf/ircd.ini
644 $docs/examples/conf/motd.txt
600 $docs/examples/conf/opers.ini
644 $docs/examples/kelpvane.service
644 $docs/examples/fail2ban/README.md
644 $docs/examples/fail2ban/filter.d/kelpvane-common.conf
644 $docs/examples/fail2ban/filter.d/kelpvane-oper.conf
644 $docs/examples/fail2ban/filter.d/kelpvane-refuse.conf
644 $docs/examples/fail2ban/jail.d/kelpvane.conf
LIST
(cd "$prefix" && find . -type f | sed 's#^\./##' | while read -r file; do
  echo "$(stat -c %a "$file") $file"
done) | LC_ALL=C sort -k2 >"$work/found"
LC_ALL=C sort -k2 "$work/expected" >"$work/expected.sorted"
diff "$work/expected.sorted" "$work/found" >"$work/diff" ||
  { cat "$work/diff"; fail "the installed files or their modes differ (< expected, > found)"; }

for file in ircd.ini motd.txt opers.ini; do
  cmp -s "$source_dir/examples/conf/$file" "$prefix/$docs/examples/conf/$file" ||
    fail "examples/conf/$file was not installed as it is"
done
cmp -s "$build_dir/doc/kelpvane.8" "$prefix/share/man/man8/kelpvane.8" ||
  fail "the man page was not installed as it is"

unit=$prefix/$docs/examples/kelpvane.service
grep -qx "ExecStart=$prefix/sbin/kelpvane" "$unit" ||
  { grep -n ExecStart "$unit"; fail "the installed unit does not start $prefix/sbin/kelpvane"; }
# Apart from ExecStart, the installed unit is the sample itself.
grep -v '^ExecStart=' "$unit" >"$work/unit.rest"
grep -v '^ExecStart=' "$source_dir/examples/kelpvane.service" >"$work/sample.rest"
cmp -s "$work/unit.rest" "$work/sample.rest" || fail "the installed unit differs beyond ExecStart"

version=$("$prefix/sbin/kelpvane" --version) || fail "the installed binary did not run"
case $version in
  Kelpvane-*) ;;
  *) fail "the installed binary printed '$version' for --version" ;;
esac

# A TLS port makes the installed binary load its module: a missing certificate is then
# the module's refusal, and without the module the start stops naming where it looked.
run_check() {
  dir=$(mktemp -d "$work/check.XXXXXX")
  mkdir "$dir/conf"
  printf 'hostname irc.t\r\nnetwork T\r\nport 6667\r\ntlsport 6697\r\ntlscert conf/none.pem\r\ntlskey conf/none.pem\r\n' \
    >"$dir/conf/ircd.ini"
  (cd "$dir" && "$1" --check </dev/null >"$dir/out" 2>&1)
  echo "$?" >"$dir/code"
  echo "$dir"
}
dir=$(run_check "$prefix/sbin/kelpvane")
grep -q "^Bad setting in conf/ircd.ini: tlscert conf/none.pem cannot be read" "$dir/out" ||
  { cat "$dir/out"; fail "the installed binary did not load its TLS module"; }
# A module already installed where this build looks would be found: that check cannot
# run then, and the test ends skipped (77) after every other check instead of passing.
missing_module_skipped=no
if [ -e "$configured_module" ]; then
  echo "SKIP: $configured_module exists: the installed binary would find it, missing module not checked"
  missing_module_skipped=yes
else
  mv "$prefix/$libdir/kelpvane/kelpvane-tls.so" "$work/moved.so"
  dir=$(run_check "$prefix/sbin/kelpvane")
  [ "$(cat "$dir/code")" = 1 ] || fail "without its TLS module the check exited $(cat "$dir/code")"
  grep -q "^Bad setting in conf/ircd.ini: tlsport needs the TLS module, which could not be loaded from $prefix/sbin/kelpvane-tls.so (.*), nor from $prefix/sbin/.*/kelpvane/kelpvane-tls.so (.*), nor from $configured_module (.*)\.$" "$dir/out" ||
    { cat "$dir/out"; fail "without its TLS module the refusal does not name where it looked"; }
  mv "$work/moved.so" "$prefix/$libdir/kelpvane/kelpvane-tls.so"
fi

# DESTDIR stages the same tree under another root, with ExecStart still naming the
# final place.
DESTDIR=$work/stage "$cmake" --install "$build_dir" --prefix /opt/kelpvane >"$work/log" 2>&1 ||
  { cat "$work/log"; fail "cmake --install with DESTDIR failed"; }
staged=$work/stage/opt/kelpvane
[ -x "$staged/sbin/kelpvane" ] || fail "DESTDIR install has no sbin/kelpvane"
[ -f "$staged/$libdir/kelpvane/kelpvane-tls.so" ] || fail "DESTDIR install has no TLS module"
grep -qx "ExecStart=/opt/kelpvane/sbin/kelpvane" "$staged/$docs/examples/kelpvane.service" ||
  fail "the staged unit does not start /opt/kelpvane/sbin/kelpvane"
[ "$missing_module_skipped" = no ] || exit 77
echo "PASS"
