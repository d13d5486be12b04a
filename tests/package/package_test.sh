#!/bin/sh
# The Debian package, on this machine: `cpack -G DEB` builds kelpvane_<version>_<arch>.deb,
# lintian finds no error in it (its warnings and notes are listed), `dpkg -i` puts every
# file in its place and makes the kelpvane user, group and working directory with the
# sample conf/ (starting and enabling nothing), the installed `kelpvane --check` passes as
# that user there, an upgrade keeps the administrator's files, `dpkg -r` keeps the user
# and their files, and `dpkg --purge` leaves nothing behind. A second round installs over
# a user and directory made by hand, which the purge must leave alone.
#
# Needs root (dpkg, users); not part of ctest. Usage: package_test.sh [build-dir]
set -u
source_dir=$(cd "$(dirname "$0")/../.." && pwd)
build_dir=${1:-$source_dir/build-package}

if [ "$(id -u)" -ne 0 ]; then
  echo "package_test.sh: must run as root: it installs and purges the kelpvane package" \
    "with dpkg and checks the system user it makes (try: sudo $0)" >&2
  exit 2
fi
for tool in cmake cpack lintian dpkg-deb dpkg-shlibdeps dpkg-architecture file runuser \
            adduser timeout man systemd-analyze; do
  command -v "$tool" >/dev/null 2>&1 ||
    { echo "package_test.sh: $tool is missing (Debian: lintian, dpkg-dev, file, adduser," \
        "man-db, systemd)" >&2; exit 2; }
done
# What was there before could not be told apart from what the package made.
if dpkg-query -W -f='${Status}' kelpvane 2>/dev/null | grep -qv 'not-installed'; then
  echo "package_test.sh: the kelpvane package is already on this machine" >&2; exit 2
fi
if getent passwd kelpvane >/dev/null || getent group kelpvane >/dev/null ||
   [ -e /var/lib/kelpvane ]; then
  echo "package_test.sh: a kelpvane user, group or /var/lib/kelpvane already exists" >&2; exit 2
fi

export DEBIAN_FRONTEND=noninteractive LC_ALL=C.UTF-8
work=$(mktemp -d)
installed=no
# None of these existed at the start, so whatever is left of them on the way out (the
# hand-made round's, or a broken purge's) is this test's to remove.
cleanup() {
  if [ "$installed" = yes ]; then
    echo "cleaning up: dpkg --purge kelpvane"
    timeout 60 dpkg --purge kelpvane >/dev/null 2>&1
  fi
  if getent passwd kelpvane >/dev/null; then userdel kelpvane; fi
  if getent group kelpvane >/dev/null; then groupdel kelpvane; fi
  rm -rf /var/lib/kelpvane "$work"
}
trap cleanup EXIT
trap 'exit 1' HUP INT TERM
fail() { echo "FAIL: $*"; exit 1; }
step() { echo "+ $*"; }

dpkg_do() {
  timeout 60 dpkg "$@" </dev/null >"$work/dpkg.log" 2>&1 ||
    { cat "$work/dpkg.log"; fail "dpkg $* failed"; }
}
# mode owner:group of a path
owned() { stat -c '%a %U:%G' "$1"; }

step "build the package"
timeout 300 cmake -S "$source_dir" -B "$build_dir" -DCMAKE_BUILD_TYPE=Release \
  -DCMAKE_INSTALL_PREFIX=/usr -DKELPVANE_TESTS=OFF </dev/null >"$work/build.log" 2>&1 &&
  timeout 600 cmake --build "$build_dir" -j"$(nproc)" --target kelpvane kelpvane_tls \
    </dev/null >>"$work/build.log" 2>&1 ||
  { tail -n 40 "$work/build.log"; fail "the build failed"; }
rm -f "$build_dir"/kelpvane_*.deb
(cd "$build_dir" && timeout 300 cpack -G DEB </dev/null >"$work/cpack.log" 2>&1) ||
  { cat "$work/cpack.log"; fail "cpack -G DEB failed"; }
version=$("$build_dir/kelpvane" --version | sed -n 's/^Kelpvane-\([0-9.]*\).*/\1/p')
arch=$(dpkg --print-architecture)
multiarch=$(dpkg-architecture -qDEB_HOST_MULTIARCH)
deb=$build_dir/kelpvane_${version}_${arch}.deb
[ -n "$version" ] && [ -f "$deb" ] ||
  { ls "$build_dir"/*.deb; fail "no kelpvane_${version}_${arch}.deb"; }
echo "$(basename "$deb"): $(stat -c %s "$deb") bytes"

step "lintian"
timeout 120 lintian --pedantic --display-info --display-experimental "$deb" \
  >"$work/lintian" 2>&1
lintian_status=$?
grep -v '^running with root privileges' "$work/lintian"
grep -q '^E:' "$work/lintian" && fail "lintian reported errors"
[ "$lintian_status" -eq 0 ] || fail "lintian exited $lintian_status"

step "package fields"
for field in Maintainer Description Section Priority; do
  [ -n "$(dpkg-deb -f "$deb" "$field")" ] || fail "the package has no $field"
done
depends=$(dpkg-deb -f "$deb" Depends)
for dependency in adduser libc6 libcrypt1 libssl3; do
  echo "$depends" | grep -Eq "(^|, )$dependency( |,|\$)" ||
    fail "Depends ($depends) lacks $dependency"
done

step "dpkg -i"
dpkg_do -i "$deb"
installed=yes

unit_dir=$(pkg-config --variable=systemdsystemunitdir systemd 2>/dev/null)
[ -n "$unit_dir" ] || unit_dir=/lib/systemd/system
docs=/usr/share/doc/kelpvane
# Every file of the package and its mode; the list is all there may be.
cat >"$work/expected" <<LIST
755 /usr/sbin/kelpvane
644 /usr/lib/$multiarch/kelpvane/kelpvane-tls.so
644 /usr/share/man/man8/kelpvane.8.gz
644 $unit_dir/kelpvane.service
644 $docs/README.md
644 $docs/changelog.gz
644 $docs/copyright
644 $docs/examples/conf/ircd.ini
644 $docs/examples/conf/motd.txt
600 $docs/examples/conf/opers.ini
644 $docs/examples/kelpvane.service
644 $docs/examples/fail2ban/README.md
644 $docs/examples/fail2ban/filter.d/kelpvane-common.conf
644 $docs/examples/fail2ban/filter.d/kelpvane-oper.conf
644 $docs/examples/fail2ban/filter.d/kelpvane-refuse.conf
644 $docs/examples/fail2ban/jail.d/kelpvane.conf
644 /usr/share/kelpvane/conf/ircd.ini
644 /usr/share/kelpvane/conf/motd.txt
644 /usr/share/kelpvane/conf/opers.ini
LIST
dpkg -L kelpvane >"$work/listed"
while read -r path; do
  [ -f "$path" ] && echo "$(stat -c %a "$path") $path"
done <"$work/listed" | LC_ALL=C sort -k2 >"$work/found"
LC_ALL=C sort -k2 "$work/expected" >"$work/expected.sorted"
diff "$work/expected.sorted" "$work/found" >"$work/diff" ||
  { cat "$work/diff"; fail "the installed files or their modes differ (< expected, > found)"; }

grep -qx 'ExecStart=/usr/sbin/kelpvane' "$unit_dir/kelpvane.service" ||
  { grep -n ExecStart "$unit_dir/kelpvane.service"; fail "the unit does not start /usr/sbin/kelpvane"; }
grep -v '^ExecStart=' "$unit_dir/kelpvane.service" >"$work/unit.rest"
grep -v '^ExecStart=' "$source_dir/examples/kelpvane.service" >"$work/sample.rest"
cmp -s "$work/unit.rest" "$work/sample.rest" || fail "the unit differs from the sample beyond ExecStart"
zcat /usr/share/man/man8/kelpvane.8.gz | cmp -s - "$build_dir/doc/kelpvane.8" ||
  fail "the installed man page is not the generated one"
[ "$(man -w kelpvane 2>/dev/null)" = /usr/share/man/man8/kelpvane.8.gz ] ||
  fail "man does not find the installed page"
# Exit 0 alone is not enough: systemd only warns about unknown keys and bad values.
systemd-analyze verify "$unit_dir/kelpvane.service" >"$work/verify" 2>&1
status=$?
if [ "$status" -ne 0 ] || grep -q kelpvane "$work/verify"; then
  cat "$work/verify"; fail "systemd-analyze verify rejected the installed unit"
fi
for file in ircd.ini motd.txt opers.ini; do
  cmp -s "$source_dir/examples/conf/$file" "/usr/share/kelpvane/conf/$file" ||
    fail "/usr/share/kelpvane/conf/$file is not the sample"
done

step "the user, the group and /var/lib/kelpvane"
entry=$(getent passwd kelpvane) || fail "no kelpvane user"
getent group kelpvane >/dev/null || fail "no kelpvane group"
uid=$(echo "$entry" | cut -d: -f3)
[ "$uid" -lt 1000 ] || fail "kelpvane is not a system user (uid $uid)"
[ "$(echo "$entry" | cut -d: -f6)" = /var/lib/kelpvane ] || fail "kelpvane's home: $entry"
[ "$(echo "$entry" | cut -d: -f7)" = /usr/sbin/nologin ] || fail "kelpvane's shell: $entry"
[ "$(id -gn kelpvane)" = kelpvane ] || fail "kelpvane's primary group is $(id -gn kelpvane)"
state=/var/lib/kelpvane
cat >"$work/expected" <<LIST
750 kelpvane:kelpvane $state
750 kelpvane:kelpvane $state/conf
640 kelpvane:kelpvane $state/conf/ircd.ini
640 kelpvane:kelpvane $state/conf/motd.txt
600 kelpvane:kelpvane $state/conf/opers.ini
LIST
for path in $state $state/conf $state/conf/ircd.ini $state/conf/motd.txt $state/conf/opers.ini; do
  echo "$(owned "$path") $path"
done >"$work/found"
diff "$work/expected" "$work/found" ||
  fail "/var/lib/kelpvane's owners or modes differ (< expected, > found)"
for file in ircd.ini motd.txt opers.ini; do
  cmp -s "$source_dir/examples/conf/$file" "$state/conf/$file" || fail "conf/$file is not the sample"
done

step "nothing started, nothing enabled"
for exe in /proc/[0-9]*/exe; do
  [ "$(readlink "$exe" 2>/dev/null)" = /usr/sbin/kelpvane ] && fail "the install started $exe"
done
for link in /etc/systemd/system/*/kelpvane.service; do
  [ -e "$link" ] || [ -L "$link" ] || continue
  fail "the install enabled the unit: $link"
done

step "kelpvane --check as kelpvane in /var/lib/kelpvane"
(cd "$state" && find . | LC_ALL=C sort >"$work/before")
(cd "$state" && timeout 10 runuser -u kelpvane -- /usr/sbin/kelpvane --check </dev/null \
  >"$work/check" 2>&1)
status=$?
cat "$work/check"
[ "$status" -eq 0 ] || fail "the installed --check exited $status"
grep -q '^The configuration can work' "$work/check" || fail "the check did not say the configuration can work"
(cd "$state" && find . | LC_ALL=C sort >"$work/after")
cmp -s "$work/before" "$work/after" || fail "the check changed /var/lib/kelpvane"

# A TLS port makes the installed binary load its module from the package: a missing
# certificate is then the module's own refusal.
tls=$(mktemp -d "$work/tls.XXXXXX") && chmod 755 "$work" "$tls" && mkdir "$tls/conf"
printf 'hostname irc.t\r\nnetwork T\r\nport 6667\r\ntlsport 6697\r\ntlscert conf/none.pem\r\ntlskey conf/none.pem\r\n' \
  >"$tls/conf/ircd.ini"
chmod -R a+rX "$tls"
(cd "$tls" && timeout 10 runuser -u kelpvane -- /usr/sbin/kelpvane --check </dev/null >"$work/tls.out" 2>&1)
grep -q '^Bad setting in conf/ircd.ini: tlscert conf/none.pem cannot be read' "$work/tls.out" ||
  { cat "$work/tls.out"; fail "the installed binary did not load its TLS module"; }

step "an upgrade keeps the administrator's files"
printf 'network Changed\r\n' >>"$state/conf/ircd.ini"
cp -p "$state/conf/ircd.ini" "$work/ircd.ini.changed"
rm "$state/conf/motd.txt"
cp "$state/.package-made" "$work/record"
dpkg_do -i "$deb"
cmp -s "$work/ircd.ini.changed" "$state/conf/ircd.ini" || fail "the upgrade overwrote conf/ircd.ini"
[ "$(owned "$state/conf/ircd.ini")" = "640 kelpvane:kelpvane" ] || fail "the upgrade changed conf/ircd.ini's mode"
[ "$(owned "$state/conf/motd.txt")" = "640 kelpvane:kelpvane" ] || fail "the upgrade did not restore a missing conf/motd.txt"
cmp -s "$work/record" "$state/.package-made" || fail "the upgrade changed what the package made"

step "dpkg -r keeps the user and /var/lib/kelpvane"
dpkg_do -r kelpvane
[ -e /usr/sbin/kelpvane ] && fail "dpkg -r left /usr/sbin/kelpvane"
getent passwd kelpvane >/dev/null || fail "dpkg -r removed the kelpvane user"
cmp -s "$work/ircd.ini.changed" "$state/conf/ircd.ini" || fail "dpkg -r removed conf/ircd.ini"

step "dpkg --purge"
# The server's own files (bans.txt, a log) go with the directory too.
runuser -u kelpvane -- touch "$state/conf/bans.txt"
dpkg_do --purge kelpvane
installed=no
dpkg-query -W -f='${Status}' kelpvane 2>/dev/null | grep -qv 'not-installed' &&
  fail "dpkg still knows the package: $(dpkg-query -W -f='${Status}' kelpvane)"
while read -r path; do
  case $path in
    */kelpvane*) [ -e "$path" ] && fail "the purge left $path" ;;
  esac
done <"$work/listed"
getent passwd kelpvane >/dev/null && fail "the purge left the kelpvane user"
getent group kelpvane >/dev/null && fail "the purge left the kelpvane group"
[ -e "$state" ] && fail "the purge left $state"

step "a user and directory made by hand stay after a purge"
useradd --system --user-group --home-dir "$state" --shell /usr/sbin/nologin kelpvane ||
  fail "useradd failed"
install -d -o kelpvane -g kelpvane -m 0750 "$state" "$state/conf"
printf 'hostname irc.hand.made\r\nport 6667\r\n' >"$state/conf/ircd.ini"
cp -p "$state/conf/ircd.ini" "$work/ircd.ini.hand"
dpkg_do -i "$deb"
installed=yes
cmp -s "$work/ircd.ini.hand" "$state/conf/ircd.ini" || fail "the install overwrote a hand-made conf/ircd.ini"
[ "$(owned "$state/conf/opers.ini")" = "600 kelpvane:kelpvane" ] || fail "the install did not add conf/opers.ini"
[ -e "$state/.package-made" ] && fail "the install claims to have made: $(cat "$state/.package-made")"
dpkg_do --purge kelpvane
installed=no
getent passwd kelpvane >/dev/null || fail "the purge removed a hand-made user"
getent group kelpvane >/dev/null || fail "the purge removed a hand-made group"
cmp -s "$work/ircd.ini.hand" "$state/conf/ircd.ini" || fail "the purge removed a hand-made directory's files"
echo "PASS"
