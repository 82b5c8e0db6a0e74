#!/usr/bin/python3
"""Parses iCalendar files with the icalendar module and prints, as JSON,
every calendar's properties and events, so tests can judge what we wrote.

Each argument is a file; the output is a list with one entry per file.
"""
import json
import sys

import icalendar


def text(value):
    if hasattr(value, "dt"):
        return value.dt.isoformat()
    return str(value)


def describe(path):
    with open(path, "rb") as handle:
        data = handle.read()
    calendar = icalendar.Calendar.from_ical(data)
    result = {"properties": {}, "events": [], "lines": data.split(b"\r\n").__len__()}
    for key, value in calendar.property_items(recursive=False):
        if key in ("BEGIN", "END"):
            continue
        result["properties"][key] = text(value)
    for event in calendar.walk("VEVENT"):
        entry = {}
        for key in event.keys():
            value = event[key]
            entry[key] = text(value)
            params = getattr(value, "params", None)
            if params:
                for name, param in params.items():
                    entry[key + ";" + name] = str(param)
        result["events"].append(entry)
    longest = max(len(line) for line in data.split(b"\r\n"))
    result["longestLine"] = longest
    result["bareLineFeeds"] = data.replace(b"\r\n", b"").count(b"\n")
    return result


def main():
    print(json.dumps([describe(path) for path in sys.argv[1:]]))


if __name__ == "__main__":
    main()
