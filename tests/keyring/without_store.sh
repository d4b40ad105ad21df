#!/usr/bin/env bash
# Runs a command where no credential store can be reached:
#   without_store.sh no-bus <command>...       no session bus at all
#   without_store.sh no-provider <command>...  a session bus on which nothing provides secrets
set -euo pipefail
mode=$1
shift
export TESSARY_TEST_KEYRING=none
unset DISPLAY WAYLAND_DISPLAY
case "$mode" in
  no-bus)
    export DBUS_SESSION_BUS_ADDRESS=unix:path=/nonexistent/tessary-test-bus
    exec "$@" ;;
  no-provider)
    # The system's session configuration would start gnome-keyring on demand; this one starts nothing.
    exec dbus-run-session --config-file="$(dirname "$0")/session-without-services.conf" -- "$@" ;;
  *) echo "without_store.sh: unknown mode $mode" >&2; exit 2 ;;
esac
