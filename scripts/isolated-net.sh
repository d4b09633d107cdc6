#!/usr/bin/env bash
# Runs a command in a network namespace of its own where only loopback is up, so that
# no test can send anything, not even a name lookup, off this machine. Where a
# namespace cannot be made, runs the command as it is; tests that look up names skip.
set -u
if [ "${PEERLANE_ISOLATED_NET:-0}" = 1 ]; then
    exec "$@"
fi
sudo=""
[ "$(id -u)" -ne 0 ] && command -v sudo >/dev/null && sudo="sudo -E"
if $sudo unshare -n true 2>/dev/null && command -v ip >/dev/null; then
    # Multicast groups are reachable on loopback only, and only inside this namespace.
    exec $sudo unshare -n sh -c 'ip link set lo up || exit 1
        { ip link set lo multicast on && ip route add 224.0.0.0/4 dev lo; } 2>/dev/null
        PEERLANE_ISOLATED_NET=1 exec "$@"' sh "$@"
fi
echo "isolated-net: no network namespace here; tests that look up host names will skip" >&2
exec "$@"
