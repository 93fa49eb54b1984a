#!/bin/sh
# Runs a command on a private session bus with an unlocked GNOME Keyring of its own, kept in
# the caller's XDG_DATA_HOME. Exits non-zero (so the test fails, never skips) when the bus
# or the keyring cannot start.
set -eu
if [ -n "${XDG_RUNTIME_DIR:-}" ]; then
    mkdir -p "$XDG_RUNTIME_DIR"
    chmod 700 "$XDG_RUNTIME_DIR"
fi
# TESSARY_PRIVATE_KEYRING tells the test it is not looking at the user's own keyring.
exec dbus-run-session -- sh -c 'printf pw | gnome-keyring-daemon --unlock --components=secrets >/dev/null && export TESSARY_PRIVATE_KEYRING=1 && exec "$@"' sh "$@"
