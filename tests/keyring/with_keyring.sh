#!/usr/bin/env bash
# Runs a command in a D-Bus session of its own with an unlocked gnome-keyring of its own, so that
# tests read and write a throw-away keyring and never the user's.
#   with_keyring.sh <command> [args...]
set -euo pipefail
HOME=$(mktemp -d)
XDG_RUNTIME_DIR=$(mktemp -d)
chmod 700 "$XDG_RUNTIME_DIR"
export HOME XDG_RUNTIME_DIR
trap 'rm -rf "$HOME" "$XDG_RUNTIME_DIR"' EXIT
unset DISPLAY WAYLAND_DISPLAY
export TESSARY_TEST_KEYRING=private
# Without --unlock the daemon would ask for a password and wait forever.
dbus-run-session -- sh -c 'printf test | gnome-keyring-daemon --unlock --components=secrets >/dev/null && "$@"' sh "$@"
