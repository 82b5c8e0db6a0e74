#!/bin/sh
# Runs a test program inside a umockdev sandbox (its /sys, /dev and udev
# are the testbed the program builds). The sanitizers' runtime must accept
# umockdev's preloaded library ahead of it.
ASAN_OPTIONS="${ASAN_OPTIONS:+$ASAN_OPTIONS:}verify_asan_link_order=0"
export ASAN_OPTIONS
exec umockdev-wrapper "$@"
