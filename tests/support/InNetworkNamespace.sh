#!/bin/sh
# Runs a command in a network namespace of its own with only loopback, up:
# the real ports are free there and nothing it sends leaves the machine.
# Exit 77 (the test is skipped) where no user namespace can be made.
PATH="$PATH:/sbin:/usr/sbin"
if ! unshare -rn true 2>/dev/null; then
  echo "no user namespaces here: skipped"
  exit 77
fi
exec unshare -rn sh -c 'ip link set lo up && exec "$@"' namespace "$@"
