#!/usr/bin/env bash
# Writes the checked-in library of the current model version,
# tests/data/model/library-v<N>/Library.quindleLibrary2, through the
# model's own classes (tests/model/fixture/MakeLibraryFixture.cpp, built
# here first), and compacts it. Run it for the current version before a
# new model version is added, so that the tests keep opening a library as
# the version being replaced wrote it.
#
#   tests/data/model/make_library_fixture.sh [BUILD_DIR]   (default build/test)
set -euo pipefail
here="$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)"
root="$(cd "$here/../../.." && pwd)"
build="${1:-$root/build/test}"
cmake --build "$build" --target make_library_fixture -j 4 >/dev/null
generator="$build/tests/model/make_library_fixture"

scratch="$(mktemp -d)"
trap 'rm -rf "$scratch"' EXIT
# Nothing of the user's own settings, contacts or calendars takes part.
export HOME="$scratch/home" XDG_CONFIG_HOME="$scratch/config" XDG_DATA_HOME="$scratch/data" \
       XDG_CACHE_HOME="$scratch/cache" XDG_RUNTIME_DIR="$scratch/runtime" QT_QPA_PLATFORM=offscreen
export LSAN_OPTIONS="${LSAN_OPTIONS:-suppressions=$root/tests/lsan.supp:print_suppressions=0}"
mkdir -p "$HOME" "$XDG_RUNTIME_DIR" && chmod 700 "$XDG_RUNTIME_DIR"

version="$("$generator" --version)"
number="${version#Library }"
if [ "$number" = "$version" ] || [ -z "$number" ]; then
  echo "make_library_fixture.sh: unexpected version identifier \"$version\"" >&2
  exit 1
fi
folder="$here/library-v${number//[^0-9A-Za-z]/_}"

"$generator" "$scratch/out" >/dev/null
file="$scratch/out/Library.quindleLibrary2"
# One file without a journal, in small pages: a few tens of kilobytes.
sqlite3 "$file" "PRAGMA journal_mode=DELETE; PRAGMA page_size=1024; VACUUM;" >/dev/null
test "$(sqlite3 "$file" 'PRAGMA integrity_check')" = ok
test ! -e "$file-wal"

mkdir -p "$folder"
rm -f "$folder/Library.quindleLibrary2"
cp "$file" "$folder/"
echo "$version: $(du -k "$folder/Library.quindleLibrary2" | cut -f1) KB in ${folder#$root/}"
