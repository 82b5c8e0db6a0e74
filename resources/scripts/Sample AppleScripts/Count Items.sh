#!/bin/sh
# Menu Title: [0] Count Items
# Menu Keyboard Shortcut: control-option-i
#
# Counts the items of the open library and shows the number. The library
# answers on the session bus while it runs; gdbus comes with GLib.
Q="--session --dest com.brightkettle.QuindleLibrary2"
DOC=/com/brightkettle/QuindleLibrary2/Document
I=com.brightkettle.QuindleLibrary2
# The answer is one array, "(<[objectpath '/…/p1', '/…/p2']>,)", or
# "(<@ao []>,)" when empty: each item is one quoted path.
count=$(gdbus call $Q --object-path $DOC --method org.freedesktop.DBus.Properties.Get $I.Document media |
        grep -o "'/[^']*'" | wc -l)
message="Your library holds $count items."
if command -v notify-send >/dev/null 2>&1; then
    notify-send "Quindle Library 2" "$message"
else
    echo "$message"
fi
