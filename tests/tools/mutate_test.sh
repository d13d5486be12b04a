#!/bin/sh
# tools/mutate's refusals, which come before anything is copied or built: a row whose
# original text is gone, occurs twice or names no file is reported stale and fails the
# run; a row that fits passes the check; a malformed table or an unknown row is refused.
set -u
script=$1
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
fail() { echo "FAIL: $*"; cat "$work/out"; exit 1; }
scratch=$work/scratch
mkdir -p "$work/tree/src"
printf 'int Twice() { return 2; }\nint Once() { return 1; }\nint Again() { return 2; }\n' \
  >"$work/tree/src/a.cpp"

# Each case: the table's one row, the exit code wanted, a text the output must hold.
while IFS='|' read -r row code text; do
  printf '%s\n' "$row" >"$work/table"
  for mode in --check "" --keep-going; do
    "$script" --source "$work/tree" --table "$work/table" --scratch "$scratch" ${mode:+"$mode"} \
      >"$work/out" 2>&1
    got=$?
    [ "$got" = "$code" ] || fail "exit $got, not $code, for $mode $row"
    grep -qF -- "$text" "$work/out" || fail "no \"$text\" for $mode $row"
    [ -e "$scratch" ] && fail "the scratch tree was made for $mode $row"
    [ "$code" = 0 ] && break  # a fitting row without --check would build
  done
done <<'CASES'
gone src/a.cpp `return 3;`  `return 4;`  nothing|1|the original text occurs 0 times in src/a.cpp
twice src/a.cpp `return 2;`  `return 3;`  nothing|1|the original text occurs 2 times in src/a.cpp
nofile src/b.cpp `return 1;`  `return 0;`  nothing|1|STALE    src/b.cpp is not in the tree
fits src/a.cpp `return 1;`  `return 0;`  nothing|0|mutate: 1 row(s) fit the tree
bare src/a.cpp return x nothing|2|not NAME FILE `ORIGINAL` `FAULTY` WHAT
same src/a.cpp `return 1;`  `return 1;`  nothing|2|the fault changes nothing
CASES

printf '%s\n' 'one src/a.cpp `return 1;`  `return 0;`  nothing' >"$work/table"
"$script" --source "$work/tree" --table "$work/table" --scratch "$scratch" two >"$work/out" 2>&1
[ $? = 2 ] || fail "an unknown row was not refused"
grep -qF "no row is numbered or named two" "$work/out" || fail "the unknown row was not named"
echo "mutate: every refusal behaved"
