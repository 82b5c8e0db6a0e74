#!/usr/bin/python3
# Menu Title: [1] Add a Book
#
# Adds a book titled "Untitled Book" to the open library over the session
# bus (python3-dbus). The script is started with "-pid <pid> -datafileURL
# <library URL>", which it prints for whoever reads its output.
import sys

import dbus

NAME = "com.brightkettle.QuindleLibrary2"
DOCUMENT = "/com/brightkettle/QuindleLibrary2/Document"

print("started with", " ".join(sys.argv[1:]))
bus = dbus.SessionBus()
document = dbus.Interface(bus.get_object(NAME, DOCUMENT), NAME + ".Document")
book = document.Make("book", dbus.ObjectPath("/"), dbus.ObjectPath("/"),
                     dbus.Dictionary({"title": "Untitled Book"}, signature="sv"))
print("made", book)
