#!/bin/sh
# own_network.sh command...: runs the command in a network namespace of its own with only the
# loopback up, so that the fixed port numbers it listens on are free whatever else runs here.
set -eu
if [ "$(id -u)" -eq 0 ]; then ns="--net"; else ns="--user --map-root-user --net"; fi
if ! why=$(unshare $ns true 2>&1); then
  echo "own_network.sh: no network namespace can be made here: $why" >&2
  exit 1
fi
if ! command -v ip >/dev/null; then
  echo "own_network.sh: ip is missing (package iproute2, see scripts/setup)" >&2
  exit 1
fi
exec unshare $ns sh -c 'ip link set lo up && exec "$@"' own_network.sh "$@"
