#!/usr/bin/env python3
"""Start-up time of Tessary against a bare Qt Widgets window, measured the same way, in four set-ups.

Both programs are started in turn (interleaved, so a busy machine slows both alike; each goes
first in every other round) and timed from the moment the process is started to the first paint
of their main window, which each reports on its standard error. The bare window is a
QMainWindow holding one QLabel, built here with the same compiler and Qt, at the size Tessary's
window opens at (1100 x 640), so both fill a window of the same size. Tessary runs in throw-away
home folders, so nothing of yours is read or written; the unmeasured first start in each is its
first run (with the welcome sheet), the measured ones are the starts of a returning user.
Under a virtual X server (Xvfb) when one is installed, else on Qt's offscreen platform.

The four set-ups, each with its own bare window series:
  none       no session bus (the keyring check fails at once), no stored conversations
  data       no session bus, --conversations stored conversations
  bus        a session bus of the tool's own with an unlocked GNOME Keyring that holds API keys
             of four providers, no stored conversations
  bus+data   both
The conversations are written by the app's own conversation store (the program
write-stored-conversations of the same build tree), so they are what a returning user has on
disk. The keyring needs dbus-daemon, gnome-keyring-daemon and secret-tool; --session-bus uses
the caller's session bus (and whatever keyring it has) instead of a private one.

    tools/startup-time.py [--tessary build/release/src/App/Executable/tessary] [--runs 40] [--pause 0.5]
        [--conversations 100] [--setups none,bus+data] [--display :NN]

Each start waits --pause seconds after the previous program has ended: a program that has just
quit still has the X server and the kernel tearing down what it used, which slowed whichever
start came next by up to a third.

Prints the median and the spread of each program in each set-up, and their ratio; exits 1 when a
ratio is above --limit (1.5 unless given). With --idle-memory SECONDS, each program is also
started a few more times in each set-up and left idle that long after its first paint, and the
resident memory it then holds (VmRSS) is compared the same way.
"""

import argparse
import os
import shutil
import signal
import statistics
import subprocess
import sys
import tempfile
import threading
import time

BARE_WINDOW = r"""
#include <QApplication>
#include <QElapsedTimer>
#include <QEvent>
#include <QLabel>
#include <QMainWindow>
#include <cstdio>

class FirstPaint : public QObject {
public:
    bool eventFilter(QObject *watched, QEvent *event) override
    {
        if (event->type() == QEvent::Paint && !painted) {
            painted = true;
            std::fprintf(stderr, "bare: first paint\n");
            std::fflush(stderr);
        }
        return QObject::eventFilter(watched, event);
    }
    bool painted = false;
};

int main(int argc, char **argv)
{
    QApplication application(argc, argv);
    QMainWindow window;
    QLabel label(QStringLiteral("Hello"));
    window.setCentralWidget(&label);
    FirstPaint firstPaint;
    window.installEventFilter(&firstPaint);
    label.installEventFilter(&firstPaint);
    window.resize(1100, 640);
    window.show();
    return application.exec();
}
"""


def build_bare_window(folder):
    source = os.path.join(folder, "bare.cpp")
    binary = os.path.join(folder, "bare")
    with open(source, "w", encoding="utf-8") as file:
        file.write(BARE_WINDOW)
    flags = subprocess.run(["pkg-config", "--cflags", "--libs", "Qt6Widgets"], check=True,
                           capture_output=True, text=True).stdout.split()
    compiler = os.environ.get("CXX", "c++")
    subprocess.run([compiler, "-std=c++20", "-O2", "-fPIC", source, "-o", binary, *flags], check=True)
    return binary


def resident_kib(pid):
    with open(f"/proc/{pid}/status", encoding="ascii") as status:
        for line in status:
            if line.startswith("VmRSS:"):
                return int(line.split()[1])
    raise RuntimeError(f"no resident size for process {pid}")


def time_to_first_paint(command, environment, marker, idle=0.0):
    """Milliseconds from starting `command` to `marker` on its standard error; with `idle`,
    the KiB it holds that many seconds after instead."""
    line, elapsed, held = run_until(command, environment, marker, idle)
    return held if idle > 0 else elapsed


def run_until(command, environment, marker, idle=0.0, patience=300.0):
    """Starts `command` and waits for `marker` on its standard error; returns the line that
    held it, the milliseconds it took and, with `idle`, the KiB held that many seconds after
    (else None). The program is ended afterwards, and killed when no marker came within
    `patience` seconds."""
    started = time.perf_counter()
    process = subprocess.Popen(command, env=environment, stdin=subprocess.DEVNULL,
                               stdout=subprocess.DEVNULL, stderr=subprocess.PIPE)
    watchdog = threading.Timer(patience, process.kill)
    watchdog.start()
    try:
        for line in process.stderr:
            if marker in line:
                elapsed = (time.perf_counter() - started) * 1000
                if idle <= 0:
                    return line, elapsed, None
                # Read on while idle, so that a program that writes to its standard error
                # does not stop on a full pipe.
                drain = threading.Thread(target=process.stderr.read, daemon=True)
                drain.start()
                time.sleep(idle)
                if process.poll() is not None:
                    raise RuntimeError(f"{command[0]} ended (status {process.returncode}) while idle")
                return line, elapsed, resident_kib(process.pid)
        raise RuntimeError(f"{command[0]} ended without writing {marker!r}")
    finally:
        watchdog.cancel()
        process.send_signal(signal.SIGTERM)
        try:
            process.wait(timeout=30)
        except subprocess.TimeoutExpired:
            process.kill()
            process.wait()


def start_virtual_display():
    """Starts Xvfb on a free display; returns (process, display) or (None, None)."""
    if not shutil.which("Xvfb"):
        return None, None
    read_end, write_end = os.pipe()
    server = subprocess.Popen(["Xvfb", "-displayfd", str(write_end), "-screen", "0", "1920x1080x24", "-nolisten", "tcp"],
                              pass_fds=(write_end,), stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    os.close(write_end)
    with os.fdopen(read_end) as pipe:
        number = pipe.readline().strip()
    if not number:
        server.terminate()
        server.wait()
        return None, None
    return server, ":" + number


PROVIDERS_WITH_KEYS = ("openAI", "anthropic", "gemini", "mistral")
SETUPS = ("none", "data", "bus", "bus+data")


def start_private_keyring(folder, environment):
    """A session bus of its own with an unlocked GNOME Keyring holding provider keys.

    Returns (processes, address); the keyring's files live in `folder`."""
    for program in ("dbus-daemon", "gnome-keyring-daemon", "secret-tool"):
        if not shutil.which(program):
            sys.exit(f"The bus set-ups need {program}; install it, or pass --setups without them.")
    runtime = os.path.join(folder, "runtime")
    os.makedirs(os.path.join(folder, "data"))
    os.makedirs(runtime, mode=0o700)
    own = dict(environment, HOME=folder, XDG_DATA_HOME=os.path.join(folder, "data"), XDG_RUNTIME_DIR=runtime)
    bus = subprocess.Popen(["dbus-daemon", "--session", "--nofork", "--nopidfile",
                            "--address=unix:path=" + os.path.join(runtime, "bus"), "--print-address=1"],
                           env=own, stdout=subprocess.PIPE, stderr=subprocess.DEVNULL, text=True)
    address = bus.stdout.readline().strip()
    if not address:
        bus.wait()
        sys.exit("dbus-daemon did not start.")
    own["DBUS_SESSION_BUS_ADDRESS"] = address
    keyring = subprocess.Popen(["gnome-keyring-daemon", "--foreground", "--unlock", "--components=secrets"],
                               env=own, stdin=subprocess.PIPE, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    keyring.stdin.write(b"pw")
    keyring.stdin.close()
    processes = [keyring, bus]
    # Stored only once the keyring owns its name: an earlier call would have the bus start
    # another, locked keyring.
    for _ in range(100):
        owned = subprocess.run(["dbus-send", "--session", "--print-reply", "--dest=org.freedesktop.DBus",
                                "/org/freedesktop/DBus", "org.freedesktop.DBus.NameHasOwner",
                                "string:org.freedesktop.secrets"], env=own, capture_output=True, text=True)
        if "boolean true" in owned.stdout:
            break
        time.sleep(0.05)
    else:
        stop(processes)
        sys.exit("gnome-keyring-daemon did not take the bus name org.freedesktop.secrets.")
    for provider in PROVIDERS_WITH_KEYS:
        subprocess.run(["secret-tool", "store", "--label=Tessary " + provider, "xdg:schema", "org.qt.keychain",
                        "server", "com.vandrel.tessary", "user", f"provider.{provider}.api-key", "type", "plaintext"],
                       input=b"sk-startup-" + provider.encode(), env=own, check=True)
    return processes, address


def stop(processes):
    for process in processes:
        process.terminate()
        try:
            process.wait(timeout=10)
        except subprocess.TimeoutExpired:
            process.kill()
            process.wait()


def make_home(folder):
    for sub in ("config", "data", "cache", "runtime"):
        os.makedirs(os.path.join(folder, sub))
    os.chmod(os.path.join(folder, "runtime"), 0o700)
    return {
        "HOME": folder,
        "XDG_CONFIG_HOME": os.path.join(folder, "config"),
        "XDG_DATA_HOME": os.path.join(folder, "data"),
        "XDG_CACHE_HOME": os.path.join(folder, "cache"),
        "XDG_RUNTIME_DIR": os.path.join(folder, "runtime"),
    }


def describe(name, times):
    spread = f"{min(times):7.1f} – {max(times):7.1f}"
    print(f"    {name:8} median {statistics.median(times):7.1f} ms   range {spread} ms   ({len(times)} runs)")


def main():
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("--tessary", default="build/release/src/App/Executable/tessary")
    parser.add_argument("--writer", help="write-stored-conversations of the same build tree (found from --tessary)")
    parser.add_argument("--conversations", type=int, default=100, help="stored conversations of the data set-ups")
    parser.add_argument("--setups", default=",".join(SETUPS), help="which set-ups, by name, comma-separated")
    parser.add_argument("--runs", type=int, default=40)
    parser.add_argument("--limit", type=float, default=1.5)
    parser.add_argument("--offscreen", action="store_true", help="use Qt's offscreen platform even with Xvfb")
    parser.add_argument("--display", help="an X server already running (:NN) instead of an Xvfb of the tool's own")
    parser.add_argument("--pause", type=float, default=0.5, help="seconds between one program's end and the next start")
    parser.add_argument("--idle-memory", type=float, default=0.0, metavar="SECONDS",
                        help="also compare the resident memory held this long after the first paint")
    parser.add_argument("--memory-runs", type=int, default=5, help="starts of each program per set-up for --idle-memory")
    parser.add_argument("--session-bus", action="store_true",
                        help="the bus set-ups use the caller's session bus instead of one of their own")
    arguments = parser.parse_args()
    if not os.access(arguments.tessary, os.X_OK):
        sys.exit(f"No tessary at {arguments.tessary}: build it with `make build-release`, or pass --tessary.")
    setups = [name.strip() for name in arguments.setups.split(",") if name.strip()]
    unknown = [name for name in setups if name not in SETUPS]
    if unknown or not setups:
        sys.exit(f"Unknown set-up {unknown}: choose among {', '.join(SETUPS)}.")
    writer = arguments.writer
    if any(name.endswith("data") for name in setups):
        if not writer:
            tree = os.path.dirname(os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(arguments.tessary)))))
            writer = os.path.join(tree, "tests", "Support", "StoredConversations", "write-stored-conversations")
        if not os.access(writer, os.X_OK):
            sys.exit(f"No write-stored-conversations at {writer}: build it in the same tree "
                     "(cmake --build build/release --target write-stored-conversations), or pass --writer.")
    if arguments.session_bus and not os.environ.get("DBUS_SESSION_BUS_ADDRESS"):
        sys.exit("--session-bus needs DBUS_SESSION_BUS_ADDRESS set.")

    base = {
        "PATH": os.environ.get("PATH", "/usr/bin:/bin"),
        "LC_ALL": "C.UTF-8",
        "TESSARY_STARTUP_TRACE": "1",
    }
    results = {}
    processes = []
    with tempfile.TemporaryDirectory(prefix="tessary-startup-") as folder:
        bare = build_bare_window(folder)
        if arguments.offscreen:
            server, display = None, None
        elif arguments.display:
            server, display = None, arguments.display
        else:
            server, display = start_virtual_display()
        if server:
            processes.append(server)
        if display:
            base["QT_QPA_PLATFORM"] = "xcb"
            base["DISPLAY"] = display
        else:
            base["QT_QPA_PLATFORM"] = "offscreen"
        try:
            bus_address = None
            if any(name.startswith("bus") for name in setups):
                if arguments.session_bus:
                    bus_address = os.environ["DBUS_SESSION_BUS_ADDRESS"]
                else:
                    keyring_processes, bus_address = start_private_keyring(os.path.join(folder, "keyring"), base)
                    processes[:0] = keyring_processes
            environments = {}
            for index, name in enumerate(setups):
                environment = dict(base, **make_home(os.path.join(folder, f"home{index}")))
                # No session bus: the keyring check fails at once instead of reaching a keyring.
                environment["DBUS_SESSION_BUS_ADDRESS"] = bus_address if name.startswith("bus") else "unix:path=/nonexistent"
                if name.endswith("data"):
                    subprocess.run([writer, str(arguments.conversations)], env=environment, check=True)
                environments[name] = environment
                # One unmeasured start each: the first reads every library from disk, and is
                # Tessary's first run.
                time_to_first_paint([bare], environment, b"first paint")
                time_to_first_paint([arguments.tessary], environment, b"first paint")
                results[name] = ([], [])
            for run in range(arguments.runs):
                for name in setups:
                    bare_times, tessary_times = results[name]
                    # Each goes first in every other round: a start that follows another is
                    # slowed by what the kernel and the X server still tear down, whichever
                    # program it was.
                    pair = [(bare, bare_times), (arguments.tessary, tessary_times)]
                    for program, times in pair if run % 2 == 0 else reversed(pair):
                        time.sleep(arguments.pause)
                        times.append(time_to_first_paint([program], environments[name], b"first paint"))
            memory = {}
            for run in range(arguments.memory_runs if arguments.idle_memory > 0 else 0):
                for name in setups:
                    bare_kib, tessary_kib = memory.setdefault(name, ([], []))
                    for program, held in ((bare, bare_kib), (arguments.tessary, tessary_kib)):
                        time.sleep(arguments.pause)
                        held.append(time_to_first_paint([program], environments[name], b"first paint",
                                                        arguments.idle_memory))
        finally:
            stop(processes)

    print(f"Start to first paint of the main window ({base['QT_QPA_PLATFORM']}; "
          f"data: {arguments.conversations} stored conversations; bus: "
          f"{'the caller' + chr(39) + 's' if arguments.session_bus else 'a keyring with keys of ' + str(len(PROVIDERS_WITH_KEYS)) + ' providers'}):")
    worst = 0.0
    for name in setups:
        bare_times, tessary_times = results[name]
        ratio = statistics.median(tessary_times) / statistics.median(bare_times)
        worst = max(worst, ratio)
        print(f"  {name}:")
        describe("bare Qt", bare_times)
        describe("tessary", tessary_times)
        print(f"    ratio    {ratio:.2f} (limit {arguments.limit})")
    if memory:
        print(f"Resident memory {arguments.idle_memory:g} s after the first paint (median of {arguments.memory_runs}):")
        for name in setups:
            bare_kib, tessary_kib = memory[name]
            bare_mib = statistics.median(bare_kib) / 1024
            tessary_mib = statistics.median(tessary_kib) / 1024
            print(f"  {name:8} bare Qt {bare_mib:6.1f} MiB   tessary {tessary_mib:6.1f} MiB   ratio {tessary_mib / bare_mib:.2f}")
    return 0 if worst <= arguments.limit else 1


if __name__ == "__main__":
    sys.exit(main())
