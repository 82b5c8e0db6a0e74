#!/usr/bin/python3
"""Writes beep.wav beside this script: the short tone the camera scanner
plays when it reads a code (1.2 kHz, 120 ms, 16-bit mono at 22,050 Hz, with
5 ms fades so that it does not click)."""
import math
import os
import struct
import wave

RATE = 22050
FREQUENCY = 1200.0
SECONDS = 0.12
FADE = 0.005
LEVEL = 0.45

count = int(RATE * SECONDS)
fade = int(RATE * FADE)
frames = bytearray()
for n in range(count):
    envelope = min(1.0, n / fade, (count - 1 - n) / fade)
    value = LEVEL * envelope * math.sin(2 * math.pi * FREQUENCY * n / RATE)
    frames += struct.pack('<h', int(round(value * 32767)))

path = os.path.join(os.path.dirname(os.path.abspath(__file__)), 'beep.wav')
with wave.open(path, 'wb') as out:
    out.setnchannels(1)
    out.setsampwidth(2)
    out.setframerate(RATE)
    out.writeframes(bytes(frames))
