#!/usr/bin/python3
"""Writes the umockdev descriptions, ioctl replies and evemu key events of
the input devices the HID tests plug in: a USB barcode scanner that types,
a USB keyboard of an unknown maker, and a remote receiver. The buffer sizes
are libevdev's (EVIOCGNAME 255 bytes, key bits 96, property bits 8)."""

KEY_ENTER, KEY_LEFTSHIFT, KEY_MENU, KEY_PLAYPAUSE = 28, 42, 139, 164
KEYS = {**{str(d): 1 + d for d in range(1, 10)}, '0': 11}
for row, first in (("qwertyuiop", 16), ("asdfghjkl", 30), ("zxcvbnm", 44)):
    for i, c in enumerate(row):
        KEYS[c] = first + i


def bits(codes, size):
    data = bytearray(size)
    for code in codes:
        data[code // 8] |= 1 << (code % 8)
    return data.hex().upper()


def ioctl(name, keys, vendor, product):
    label = name.encode() + b"\0"
    return "\n".join([
        "EVIOCGVERSION 0 01000100",
        "EVIOCGID 0 0300%04X%04X0101" % (int.from_bytes(vendor.to_bytes(2, "big"), "little"),
                                         int.from_bytes(product.to_bytes(2, "big"), "little")),
        "EVIOCGNAME(0) %d %s" % (len(label), (label + bytes(255 - len(label))).hex().upper()),
        "EVIOCGBIT(0) 8 " + bits([0, 1], 8),
        "EVIOCGBIT(1) 96 " + bits(keys, 96),
        # libevdev asks for every kind of event: none of these.
        "EVIOCGBIT(2) 8 " + bits([], 8),
        "EVIOCGBIT(3) 8 " + bits([], 8),
        "EVIOCGBIT(4) 8 " + bits([], 8),
        "EVIOCGBIT(5) 8 " + bits([], 8),
        "EVIOCGBIT(17) 8 " + bits([], 8),
        "EVIOCGBIT(18) 8 " + bits([], 8),
        "EVIOCGBIT(21) 16 " + bits([], 16),
        "EVIOCGLED(0) 8 " + bits([], 8),
        "EVIOCGSW(0) 8 " + bits([], 8),
        "EVIOCGPROP(0) 8 " + bits([], 8),
        "EVIOCGKEY(0) 96 " + bits([], 96),
    ]) + "\n"


def device(node, name, path, usb, keyboard, vendor, product, driver=None, rc=False):
    parent = "/devices/pci0000:00/0000:00:14.0/usb1/1-%s/1-%s:1.0" % (path, path)
    if rc:
        parent = "/devices/platform/ir-receiver/rc/rc0"
    input_dev = parent + "/input/input%s" % node[5:]
    bus = "E: ID_BUS=usb\n" if usb else ""
    kbd = "E: ID_INPUT_KEYBOARD=1\n" if keyboard else ""
    ids = "E: ID_VENDOR_ID=%04x\nE: ID_MODEL_ID=%04x\n" % (vendor, product) if usb else ""
    text = f"""P: {input_dev}/{node}
N: input/{node}
E: DEVNAME=/dev/input/{node}
E: ID_INPUT=1
E: ID_INPUT_KEY=1
{kbd}{bus}{ids}E: ID_PATH=pci-0000:00:14.0-usb-0:{path}:1.0
E: SUBSYSTEM=input
A: dev=13:{64 + int(node[5:])}

P: {input_dev}
E: NAME="{name}"
E: SUBSYSTEM=input
A: name={name}
A: id/vendor={vendor:04x}
A: id/product={product:04x}

"""
    if rc:
        text += f"""P: {parent}
E: SUBSYSTEM=rc

"""
    else:
        text += f"""P: {parent}
E: DEVTYPE=usb_interface
E: SUBSYSTEM=usb
{"E: DRIVER=" + driver + chr(10) if driver else ""}
"""
    return text


def typing(text, enter=True, shift_letters=()):
    lines, t = [], 0.5
    def key(code, value):
        nonlocal t
        lines.append("E: %.6f 0001 %04x %04d" % (t, code, value))
        lines.append("E: %.6f 0000 0000 0000" % t)
        t += 0.002
    for c in text:
        if c.isupper():
            key(KEY_LEFTSHIFT, 1)
        key(KEYS[c.lower()], 1)
        key(KEYS[c.lower()], 0)
        if c.isupper():
            key(KEY_LEFTSHIFT, 0)
    if enter:
        key(KEY_ENTER, 1)
        key(KEY_ENTER, 0)
    return "\n".join(lines) + "\n"


letters_and_digits = list(range(1, 128))
with open("scanner.umockdev", "w") as f:
    f.write(device("event5", "Barcode Scanner", "2", True, True, 0x1234, 0x0001))
with open("scanner.ioctl", "w") as f:
    f.write(ioctl("Barcode Scanner", letters_and_digits, 0x1234, 0x0001))
# The end-to-end catalogue's book (an ISBN as EAN-13), then a catalogue
# item number typed with Shift for its capitals.
with open("scanner.evemu", "w") as f:
    f.write("# EVEMU 1.3\n" + typing("9780306406157"))
with open("scanner-capitals.evemu", "w") as f:
    f.write("# EVEMU 1.3\n" + typing("B000ABC123"))
with open("keyboard.umockdev", "w") as f:
    f.write(device("event6", "Generic USB Keyboard", "3", True, True, 0x1a2c, 0x0002))
with open("keyboard.ioctl", "w") as f:
    f.write(ioctl("Generic USB Keyboard", letters_and_digits, 0x1a2c, 0x0002))
with open("remote.umockdev", "w") as f:
    f.write(device("event7", "IR Receiver", "4", False, False, 0, 0, rc=True))
with open("remote.ioctl", "w") as f:
    f.write(ioctl("IR Receiver", [103, 108, 105, 106, KEY_ENTER, KEY_MENU, KEY_PLAYPAUSE], 0, 0))
with open("remote.evemu", "w") as f:
    # Menu pressed, repeated and released; then a key the table lacks (Esc).
    f.write("# EVEMU 1.3\n"
            "E: 0.050000 0001 008b 0001\nE: 0.050000 0000 0000 0000\n"
            "E: 0.060000 0001 008b 0002\nE: 0.060000 0000 0000 0000\n"
            "E: 0.070000 0001 008b 0000\nE: 0.070000 0000 0000 0000\n"
            "E: 0.080000 0001 0001 0001\nE: 0.080000 0000 0000 0000\n"
            "E: 0.090000 0001 00a4 0001\nE: 0.090000 0000 0000 0000\n")
