#!/bin/sh
# Damages a saved library the way a failing disk or a stray write does, for
# the tests of damaged libraries. The library must be closed.
#
#   damage_library.sh index LIBRARY
#       Overwrites the root page of the index of the items' UUID column with
#       zeros. Nothing reads that index while the library opens and shows,
#       so the library still opens and reads; its quick check fails, and
#       storing a new item (which always has a UUID) fails with
#       SQLITE_CORRUPT. A rebuild from a dump mends it, since indexes are
#       made anew from their tables.
#   damage_library.sh header LIBRARY
#       Overwrites the file's first 100 bytes with the byte 0xA5: SQLite no
#       longer takes the file for a database, and nothing can repair it.
set -eu
[ $# -eq 2 ] || { echo "usage: $0 index|header LIBRARY" >&2; exit 2; }
mode=$1
library=$2
case $mode in
index)
    page_size=$(sqlite3 "$library" 'PRAGMA page_size;')
    root=$(sqlite3 "$library" "SELECT rootpage FROM sqlite_master WHERE type = 'index' AND sql LIKE '%(\"uuidString\")%' LIMIT 1;")
    [ -n "$root" ] || { echo "$0: no index of the UUID column in $library" >&2; exit 1; }
    dd if=/dev/zero of="$library" bs="$page_size" seek=$((root - 1)) count=1 conv=notrunc status=none
    ;;
header)
    head -c 100 /dev/zero | tr '\000' '\245' | dd of="$library" bs=100 count=1 conv=notrunc status=none
    ;;
*)
    echo "usage: $0 index|header LIBRARY" >&2
    exit 2
    ;;
esac
