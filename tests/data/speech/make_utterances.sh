#!/bin/sh
# Makes the spoken commands the speech recognizer tests listen to: each
# phrase said by espeak-ng's US English voice, turned by sox into 16-bit
# mono PCM at 16 kHz (what the recognizer hears), with half a second of
# silence before and after. Run it again after changing a phrase; the WAV
# files are committed.
set -eu
cd "$(dirname "$0")"
say() {
  espeak-ng -v en-us -s 150 -w "$1.raw.wav" "$2"
  sox "$1.raw.wav" -r 16000 -c 1 -b 16 -e signed-integer "$1.wav" pad 0.5 0.5
  rm -f "$1.raw.wav"
}
say river-stone "river stone"
say city-clock "the city clock"
say winter-garden "winter garden"
# Words no dictionary holds: heard only through the pronunciations made
# for them.
say quindle-zorblax "quindle zorblax"
