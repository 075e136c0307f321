#!/bin/bash
# A private LAN of simulated hosts on this machine, for tests of DNS-SD and of traffic between instances.
#
# Each host is a network namespace with its own D-Bus system bus and its own avahi-daemon; the hosts meet on a
# bridge that lives in a namespace of its own, so nothing is added to the machine's own interfaces and no packet
# leaves them. Host I has the address 192.168.77.(10+I)/24 on its interface vc0 and the mDNS host name vc-hI.
# Needs root.
#
#   testlan.sh up N [OWNER_PID]   bring up a LAN of N hosts (1..50); with OWNER_PID, `gc` removes it once that
#                                 process is gone
#   testlan.sh down               stop every process in the LAN's namespaces and remove them
#   testlan.sh exec I CMD...      run CMD in host I with the host's system bus in DBUS_SYSTEM_BUS_ADDRESS
#   testlan.sh env I              print NETNS=, ADDRESS= and DBUS_SYSTEM_BUS_ADDRESS= of host I, one per line
#   testlan.sh avahi-stop I       stop the avahi-daemon of host I (its clients see the daemon go away)
#   testlan.sh avahi-start I      start it again and wait until it runs
#   testlan.sh gc                 take down every LAN whose owner process has ended
#
# The LAN is named by $TESTLAN (default "velacast"; letters, digits and "-"), so that several LANs can exist at
# once. Namespaces are "vctl-<name>-br" and "vctl-<name>-h<I>"; state lives in /run/velacast-testlan/<name>.
set -eu

NAME=${TESTLAN:-velacast}
STATE_ROOT=/run/velacast-testlan
STATE=$STATE_ROOT/$NAME
PREFIX=vctl-$NAME
BRIDGE_NS=$PREFIX-br
SUBNET=192.168.77

die() { echo "testlan: $*" >&2; exit 1; }

check_name() {
    case $NAME in
        ''|*[!A-Za-z0-9-]*) die "bad LAN name '$NAME'";;
    esac
}

host_ns() { echo "$PREFIX-h$1"; }
host_dir() { echo "$STATE/h$1"; }
bus_address() { echo "unix:path=$(host_dir "$1")/bus.sock"; }

check_host() {
    case $1 in ''|*[!0-9]*) die "bad host number '$1'";; esac
    [ -d "$(host_dir "$1")" ] || die "no host $1 in LAN '$NAME'"
}

write_configs() {
    local i=$1 dir
    dir=$(host_dir "$i")
    cat > "$dir/dbus.conf" <<CONF
<!DOCTYPE busconfig PUBLIC "-//freedesktop//DTD D-Bus Bus Configuration 1.0//EN"
 "http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd">
<busconfig>
  <type>system</type>
  <listen>unix:path=$dir/bus.sock</listen>
  <auth>EXTERNAL</auth>
  <policy context="default">
    <allow user="*"/>
    <allow own="*"/>
    <allow send_destination="*"/>
    <allow receive_sender="*"/>
  </policy>
</busconfig>
CONF
    cat > "$dir/avahi-daemon.conf" <<CONF
[server]
host-name=vc-h$i
use-ipv4=yes
use-ipv6=no
allow-interfaces=vc0
enable-dbus=yes
ratelimit-interval-usec=1000000
ratelimit-burst=1000

[wide-area]
enable-wide-area=no

[publish]
publish-workstation=no
publish-hinfo=no

[reflector]
enable-reflector=no
CONF
}

start_host() {
    local i=$1 ns dir
    ns=$(host_ns "$i")
    dir=$(host_dir "$i")
    mkdir -p "$dir/avahi-run"
    # avahi-daemon drops to its own user before it connects to the bus: the way to bus.sock must be open to it.
    chmod 755 "$dir" "$dir/avahi-run"
    write_configs "$i"

    ip netns add "$ns"
    ip -n "$BRIDGE_NS" link add "h$i" type veth peer name vc0 netns "$ns"
    ip -n "$BRIDGE_NS" link set "h$i" master br0 up
    ip netns exec "$ns" sysctl -qw net.ipv6.conf.all.disable_ipv6=1 net.ipv6.conf.default.disable_ipv6=1
    ip -n "$ns" link set lo up
    ip -n "$ns" addr add "$SUBNET.$((10 + i))/24" dev vc0
    ip -n "$ns" link set vc0 multicast on up

    ip netns exec "$ns" dbus-daemon --config-file="$dir/dbus.conf" --nofork --nopidfile --nosyslog \
        > "$dir/dbus.log" 2>&1 &
    echo $! > "$dir/dbus.pid"
}

start_avahi() {
    local i=$1 ns dir
    ns=$(host_ns "$i")
    dir=$(host_dir "$i")
    # The daemon's pid file and socket paths are compiled in: each host gets its own /run/avahi-daemon, mounted in
    # the private mount namespace that `ip netns exec` makes for the command.
    ip netns exec "$ns" env DBUS_SYSTEM_BUS_ADDRESS="$(bus_address "$i")" sh -c \
        'mount --bind "$1" /run/avahi-daemon && exec avahi-daemon -f "$2" --no-chroot --no-rlimits --no-proc-title' \
        sh "$dir/avahi-run" "$dir/avahi-daemon.conf" > "$dir/avahi.log" 2>&1 &
    echo $! > "$dir/avahi.pid"
}

avahi_ready() {
    local i=$1
    DBUS_SYSTEM_BUS_ADDRESS=$(bus_address "$i") timeout 2 dbus-send --system --print-reply \
        --dest=org.freedesktop.Avahi / org.freedesktop.Avahi.Server.GetState 2>/dev/null | grep -q 'int32 2'
}

wait_for() { # SECONDS COMMAND...: true once COMMAND succeeds within SECONDS
    local deadline=$(( $(date +%s%N) + $1 * 1000000000 ))
    shift
    until "$@"; do
        [ "$(date +%s%N)" -lt "$deadline" ] || return 1
        sleep 0.05
    done
}

cmd_up() {
    local n=${1:-}
    local owner=${2:-}
    case $n in ''|*[!0-9]*) die "usage: testlan.sh up N [OWNER_PID]";; esac
    [ "$n" -ge 1 ] && [ "$n" -le 50 ] || die "N must be 1..50"
    [ "$(id -u)" = 0 ] || die "must run as root"
    [ ! -e "$STATE" ] || die "LAN '$NAME' exists already (testlan.sh down first)"
    command -v avahi-daemon > /dev/null || die "avahi-daemon is not installed"
    command -v dbus-daemon > /dev/null || die "dbus-daemon is not installed"

    mkdir -p "$STATE_ROOT" "$STATE"
    chmod 755 "$STATE_ROOT" "$STATE"
    echo "$n" > "$STATE/hosts"
    [ -z "$owner" ] || echo "$owner" > "$STATE/owner"
    # Mount point for the per-host daemon folders; only ever mounted over inside the hosts' mount namespaces.
    [ -d /run/avahi-daemon ] || mkdir -p /run/avahi-daemon

    trap 'cmd_down > /dev/null 2>&1 || true' ERR
    ip netns add "$BRIDGE_NS"
    ip -n "$BRIDGE_NS" link set lo up
    ip -n "$BRIDGE_NS" link add br0 type bridge mcast_snooping 0
    ip -n "$BRIDGE_NS" link set br0 up

    local i
    for i in $(seq 1 "$n"); do start_host "$i"; done
    for i in $(seq 1 "$n"); do
        wait_for 5 test -S "$(host_dir "$i")/bus.sock" || die "host $i: dbus-daemon did not start: $(cat "$(host_dir "$i")/dbus.log")"
        start_avahi "$i"
    done
    for i in $(seq 1 "$n"); do
        wait_for 15 avahi_ready "$i" || die "host $i: avahi-daemon not ready: $(cat "$(host_dir "$i")/avahi.log")"
    done
    trap - ERR
}

stop_namespace() {
    local ns=$1 pids pid
    ip netns list | awk '{print $1}' | grep -qx "$ns" || return 0
    pids=$(ip netns pids "$ns" 2>/dev/null || true)
    for pid in $pids; do kill "$pid" 2>/dev/null || true; done
    for _ in $(seq 1 40); do
        [ -n "$(ip netns pids "$ns" 2>/dev/null || true)" ] || break
        sleep 0.05
    done
    for pid in $(ip netns pids "$ns" 2>/dev/null || true); do kill -9 "$pid" 2>/dev/null || true; done
    ip netns del "$ns" 2>/dev/null || true
}

cmd_down() {
    local ns
    for ns in $(ip netns list | awk '{print $1}' | grep -E "^$PREFIX-h[0-9]+\$" || true); do
        stop_namespace "$ns"
    done
    # A dbus-daemon is not always seen by `ip netns pids` after its namespace went; stop the recorded ones too.
    local f pid
    for f in "$STATE"/h*/dbus.pid "$STATE"/h*/avahi.pid; do
        [ -f "$f" ] || continue
        pid=$(cat "$f")
        kill "$pid" 2>/dev/null || true
    done
    stop_namespace "$BRIDGE_NS"
    rm -rf "$STATE"
}

cmd_exec() {
    local i=${1:-}
    [ $# -ge 2 ] || die "usage: testlan.sh exec I CMD..."
    check_host "$i"
    shift
    exec ip netns exec "$(host_ns "$i")" env DBUS_SYSTEM_BUS_ADDRESS="$(bus_address "$i")" "$@"
}

cmd_env() {
    local i=${1:-}
    check_host "$i"
    echo "NETNS=$(host_ns "$i")"
    echo "ADDRESS=$SUBNET.$((10 + i))"
    echo "DBUS_SYSTEM_BUS_ADDRESS=$(bus_address "$i")"
}

cmd_avahi_stop() {
    local i=${1:-} pid
    check_host "$i"
    pid=$(cat "$(host_dir "$i")/avahi.pid")
    kill "$pid" 2>/dev/null || true
    wait_for 5 sh -c "! kill -0 $pid 2>/dev/null" || kill -9 "$pid" 2>/dev/null || true
}

cmd_avahi_start() {
    local i=${1:-}
    check_host "$i"
    start_avahi "$i"
    wait_for 15 avahi_ready "$i" || die "host $i: avahi-daemon not ready: $(cat "$(host_dir "$i")/avahi.log")"
}

cmd_gc() {
    local dir owner
    [ -d "$STATE_ROOT" ] || return 0
    for dir in "$STATE_ROOT"/*/; do
        [ -f "$dir/owner" ] || continue
        owner=$(cat "$dir/owner")
        if ! kill -0 "$owner" 2>/dev/null; then
            TESTLAN=$(basename "$dir") "$0" down
        fi
    done
}

check_name
case ${1:-} in
    up) shift; cmd_up "$@";;
    down) cmd_down;;
    exec) shift; cmd_exec "$@";;
    env) shift; cmd_env "$@";;
    avahi-stop) shift; cmd_avahi_stop "$@";;
    avahi-start) shift; cmd_avahi_start "$@";;
    gc) cmd_gc;;
    *) die "usage: testlan.sh up N [OWNER_PID] | down | exec I CMD... | env I | avahi-stop I | avahi-start I | gc";;
esac
