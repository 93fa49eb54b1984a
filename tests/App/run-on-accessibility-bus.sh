#!/bin/sh
# Runs a command as an assistive technology would see it: a private session bus (whose
# org.a11y.Bus service starts the accessibility bus and the AT-SPI registry on demand) and a
# virtual X server, with Qt's AT-SPI bridge switched on. Exits non-zero (the test fails, never
# skips) when the bus or the X server cannot start.
set -eu
if [ -n "${XDG_RUNTIME_DIR:-}" ]; then
    mkdir -p "$XDG_RUNTIME_DIR"
    chmod 700 "$XDG_RUNTIME_DIR"
fi
export QT_QPA_PLATFORM=xcb QT_LINUX_ACCESSIBILITY_ALWAYS_ON=1 NO_AT_BRIDGE=0
# A desktop session starts the accessibility bus at login; here it is started on demand, before
# the app looks for it (Qt connects only to a bus that is already running).
# Orca refuses to start beside another Orca of the same user (a screen reader walk, another
# run of these tests): where it can, the run gets a process namespace of its own.
isolate=
if unshare --pid --fork --mount-proc true 2>/dev/null; then isolate="unshare --pid --fork --mount-proc"; fi
exec $isolate dbus-run-session -- sh -c 'dbus-send --session --print-reply --dest=org.a11y.Bus /org/a11y/bus org.a11y.Bus.GetAddress >/dev/null && exec xvfb-run -a -s "-screen 0 1280x1024x24" "$@"' sh "$@"
