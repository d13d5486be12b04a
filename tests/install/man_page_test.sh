#!/bin/sh
# The man page renders without a single warning, and names every setting that the
# settings file reads and every option that --help lists.
set -u
page=$1
source_dir=$2
binary=$3
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
fail() { echo "FAIL: $*"; exit 1; }

# Without the renderers the page cannot be checked: exit 77, which ctest reports as skipped.
skip() { echo "SKIP: $*"; exit 77; }
command -v man >/dev/null 2>&1 || skip "man is not installed (Debian: man-db)"
command -v groff >/dev/null 2>&1 || skip "groff is not installed (Debian: groff-base)"

export LC_ALL=C.UTF-8 MANWIDTH=80
man --warnings -l "$page" >"$work/page" 2>"$work/warnings" || fail "man -l failed"
[ -s "$work/warnings" ] && { cat "$work/warnings"; fail "man -l warned"; }
groff -man -ww -z "$page" 2>"$work/warnings" || fail "groff failed"
[ -s "$work/warnings" ] && { cat "$work/warnings"; fail "groff -ww warned"; }

for section in NAME SYNOPSIS DESCRIPTION OPTIONS FILES OPERATORS CONSOLE SIGNALS \
               "EXIT STATUS" "DIFFERENCES FROM OTHER IRC SERVERS"; do
  grep -qx "$section" "$work/page" || fail "the page has no $section section"
done

# Every key of the settings file's key table (each row holds .key = "key"; the unit test
# of the table checks the page's source too), and every --option of the usage text.
keys=$(sed -n 's/.*\.key = "\([a-z]*\)".*/\1/p' "$source_dir/src/base/setting_keys.cpp")
[ -n "$keys" ] || fail "found no setting keys in src/base/setting_keys.cpp"
for key in $keys; do
  grep -Eq "^ +$key " "$work/page" || fail "the setting '$key' has no entry in the page"
done
options=$("$binary" --help | grep -o -- '--[a-z-]*' | sort -u)
[ -n "$options" ] || fail "found no options in --help"
for option in $options /50; do
  grep -Eq "^ +$option( |\$)" "$work/page" || fail "the option '$option' has no entry in the page"
done
echo "PASS"
