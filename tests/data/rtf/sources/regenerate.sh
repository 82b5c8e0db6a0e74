#!/bin/sh
# Rebuilds the RTF fixtures written by real programs from the inputs beside
# this script. Needs pandoc and LibreOffice Writer; neither is needed to
# build or test, only to change the fixtures.
set -e
here=$(cd "$(dirname "$0")" && pwd)
out=$(dirname "$here")
pandoc -s -f markdown -t rtf "$here/pandoc-sample.md" -o "$out/pandoc-sample.rtf"
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
HOME="$work" soffice --headless --convert-to "rtf:Rich Text Format" --outdir "$work" \
    "$here/office-sample.html"
cp "$work/office-sample.rtf" "$out/office-sample.rtf"
