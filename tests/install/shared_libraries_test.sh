#!/bin/sh
# The server binary maps libc and libcrypt and no other shared library: the C++ runtime
# is linked in, and every other library's pages would stay resident in every server.
# Usage: shared_libraries_test.sh BINARY
set -u
binary=$1
command -v readelf >/dev/null 2>&1 || { echo "SKIP: readelf is missing"; exit 77; }
needed=$(readelf -d "$binary" | sed -n 's/.*(NEEDED).*\[\(.*\)\]$/\1/p') || exit 1
[ -n "$needed" ] || { echo "FAIL: readelf found no NEEDED entry in $binary"; exit 1; }
status=0
for library in $needed; do
  case $library in
    libc.so.* | libcrypt.so.* | ld-linux*.so.*) ;;
    *) echo "FAIL: $binary needs $library"; status=1 ;;
  esac
done
[ $status -eq 0 ] && echo "PASS: $binary needs only" $needed
exit $status
