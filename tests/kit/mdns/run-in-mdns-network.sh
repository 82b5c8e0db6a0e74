#!/bin/bash
# Runs a command on a private two-host link for DNS-SD tests: two network
# namespaces joined by a veth pair, each with its own system bus
# (dbus-daemon --system on a private socket) and its own avahi-daemon.
# The command runs in the first namespace ("host a") with
# DBUS_SYSTEM_BUS_ADDRESS pointing at that namespace's bus; the second
# ("host b") is the peer:
#   QL_MDNS_PEER_EXEC  a command prefix that runs a program on host b with
#                      host b's bus (word-split it: $QL_MDNS_PEER_EXEC prog)
#   QL_MDNS_HOST_A_ADDRESS, QL_MDNS_HOST_B_ADDRESS  the hosts' addresses
# Avahi ignores loopback and never reports a service to a browser of its own
# host as coming from another, which is why the peer is a second namespace.
# Needs root and network namespaces; where either is missing the run fails
# saying so. Everything made is torn down on every exit.
#
#   run-in-mdns-network.sh PROGRAM [ARGS...]
# Listing a GoogleTest program's tests (--gtest_list_tests) runs it as is.
set -uo pipefail

for argument in "$@"; do
  if [ "$argument" = "--gtest_list_tests" ]; then
    exec "$@"
  fi
done

fail() {
  echo "mdns network: $*" >&2
  exit 1
}

[ "$(id -u)" = 0 ] || fail "needs root to make network namespaces (running as $(id -un))"
for tool in ip dbus-daemon avahi-daemon; do
  command -v "$tool" >/dev/null || fail "$tool is not installed (scripts/debian-packages lists it)"
done

tag="ql$$"
a="${tag}a"
b="${tag}b"
work="$(mktemp -d "${TMPDIR:-/tmp}/ql-mdns.XXXXXX")"
pids=()

teardown() {
  for pid in "${pids[@]}"; do
    kill "$pid" 2>/dev/null
  done
  for pid in "${pids[@]}"; do
    wait "$pid" 2>/dev/null
  done
  ip netns del "$a" 2>/dev/null
  ip netns del "$b" 2>/dev/null
  rm -rf "$work"
}
trap teardown EXIT
trap 'exit 130' INT TERM

ip netns add "$a" 2>"$work/netns.err" || fail "network namespaces are not allowed here: $(cat "$work/netns.err")"
ip netns add "$b" || fail "cannot make a second network namespace"
ip link add "${tag}-va" netns "$a" type veth peer name "${tag}-vb" netns "$b" \
  || fail "cannot make a veth pair between the namespaces"

QL_MDNS_HOST_A_ADDRESS=169.254.77.1
QL_MDNS_HOST_B_ADDRESS=169.254.77.2
setup_host() {
  local ns="$1" interface="$2" address="$3" name="$4"
  ip -n "$ns" link set lo up
  ip -n "$ns" addr add "$address/24" dev "$interface"
  ip -n "$ns" link set "$interface" up
  mkdir -p "$work/$name"
  # A bus that only this test's programs use: everyone may own and talk.
  cat >"$work/$name/bus.conf" <<CONF
<!DOCTYPE busconfig PUBLIC "-//freedesktop//DTD D-Bus Bus Configuration 1.0//EN"
 "http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd">
<busconfig>
  <type>system</type>
  <listen>unix:path=$work/$name/system_bus_socket</listen>
  <auth>EXTERNAL</auth>
  <policy context="default">
    <allow user="*"/>
    <allow own="*"/>
    <allow send_type="method_call"/>
    <allow send_destination="*" eavesdrop="true"/>
    <allow eavesdrop="true"/>
  </policy>
</busconfig>
CONF
  cat >"$work/$name/avahi.conf" <<CONF
[server]
host-name=$name
domain-name=local
use-ipv4=yes
use-ipv6=no
allow-interfaces=$interface
enable-dbus=yes
disallow-other-stacks=no
ratelimit-interval-usec=1000000
ratelimit-burst=1000
[wide-area]
enable-wide-area=no
[publish]
publish-hinfo=no
publish-workstation=no
publish-aaaa-on-ipv4=no
[reflector]
enable-reflector=no
[rlimits]
CONF
  ip netns exec "$ns" dbus-daemon --config-file="$work/$name/bus.conf" --nofork --nopidfile \
    >"$work/$name/bus.log" 2>&1 &
  pids+=($!)
  local tries=0
  until [ -S "$work/$name/system_bus_socket" ]; do
    tries=$((tries + 1))
    [ "$tries" -lt 100 ] || fail "the private system bus of $name did not start: $(cat "$work/$name/bus.log")"
    sleep 0.05
  done
  # Avahi keeps its pid file and socket in a fixed folder: a private one in
  # the namespace's own mount namespace.
  mkdir -p /run/avahi-daemon
  ip netns exec "$ns" env DBUS_SYSTEM_BUS_ADDRESS="unix:path=$work/$name/system_bus_socket" \
    sh -c 'mount -t tmpfs ql-avahi /run/avahi-daemon && exec avahi-daemon --no-drop-root --no-chroot --no-rlimits --no-proc-title -f "$1"' \
    avahi "$work/$name/avahi.conf" >"$work/$name/avahi.log" 2>&1 &
  pids+=($!)
  tries=0
  until grep -q "Server startup complete" "$work/$name/avahi.log" 2>/dev/null; do
    tries=$((tries + 1))
    [ "$tries" -lt 200 ] || fail "avahi-daemon of $name did not start: $(cat "$work/$name/avahi.log")"
    sleep 0.05
  done
}

setup_host "$a" "${tag}-va" "$QL_MDNS_HOST_A_ADDRESS" "${tag}-host-a"
setup_host "$b" "${tag}-vb" "$QL_MDNS_HOST_B_ADDRESS" "${tag}-host-b"

export QL_MDNS_HOST_A_ADDRESS QL_MDNS_HOST_B_ADDRESS
export QL_MDNS_PEER_EXEC="ip netns exec $b env DBUS_SYSTEM_BUS_ADDRESS=unix:path=$work/${tag}-host-b/system_bus_socket"
export QL_MDNS_LOG_FOLDER="$work"
ip netns exec "$a" env DBUS_SYSTEM_BUS_ADDRESS="unix:path=$work/${tag}-host-a/system_bus_socket" "$@"
status=$?
exit "$status"
