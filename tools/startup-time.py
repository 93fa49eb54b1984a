#!/usr/bin/env python3
"""Start-up time of Tessary against a bare Qt Widgets window, measured the same way.

Both programs are started in turn (interleaved, so a busy machine slows both alike; each goes
first in every other round) and timed from the moment the process is started to the first paint
of their main window, which each reports on its standard error. The bare window is a
QMainWindow holding one QLabel, built here with the same compiler and Qt, at the size Tessary's
window opens at (1100 x 640), so both fill a window of the same size. Tessary runs in a
throw-away home folder, so nothing of yours is read or written; the unmeasured first start is
its first run (with the welcome sheet), the measured ones are the starts of a returning user.
Under a virtual X server (Xvfb) when one is installed, else on Qt's offscreen platform.

    tools/startup-time.py [--tessary build/release/src/App/Executable/tessary] [--runs 40] [--pause 0.5]

With --session-bus both programs get the caller's session bus instead of none, so that a
desktop with a keyring can be measured, for example on a bus and an unlocked keyring of
their own that hold keys of several providers:

    dbus-run-session -- sh -c 'printf pw | gnome-keyring-daemon --unlock --components=secrets >/dev/null &&
        for p in openAI anthropic gemini mistral; do printf k | secret-tool store --label=k
        xdg:schema org.qt.keychain server com.vandrel.tessary user provider.$p.api-key type plaintext; done &&
        tools/startup-time.py --session-bus'

Each start waits --pause seconds after the previous program has ended: a program that has just
quit still has the X server and the kernel tearing down what it used, which slowed whichever
start came next by up to a third.

Prints the median and the spread of each, and their ratio; exits 1 when the ratio is above
--limit (1.5 unless given).
"""

import argparse
import os
import shutil
import signal
import statistics
import subprocess
import sys
import tempfile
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


def time_to_first_paint(command, environment, marker):
    """Milliseconds from starting `command` to `marker` on its standard error."""
    started = time.perf_counter()
    process = subprocess.Popen(command, env=environment, stdin=subprocess.DEVNULL,
                               stdout=subprocess.DEVNULL, stderr=subprocess.PIPE)
    try:
        for line in process.stderr:
            if marker in line:
                return (time.perf_counter() - started) * 1000
        raise RuntimeError(f"{command[0]} ended without painting its window")
    finally:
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


def describe(name, times):
    spread = f"{min(times):7.1f} – {max(times):7.1f}"
    print(f"  {name:8} median {statistics.median(times):7.1f} ms   range {spread} ms   ({len(times)} runs)")


def main():
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("--tessary", default="build/release/src/App/Executable/tessary")
    parser.add_argument("--runs", type=int, default=40)
    parser.add_argument("--limit", type=float, default=1.5)
    parser.add_argument("--offscreen", action="store_true", help="use Qt's offscreen platform even with Xvfb")
    parser.add_argument("--pause", type=float, default=0.5, help="seconds between one program's end and the next start")
    parser.add_argument("--session-bus", action="store_true", help="give both programs the caller's session bus")
    arguments = parser.parse_args()
    if not os.access(arguments.tessary, os.X_OK):
        sys.exit(f"No tessary at {arguments.tessary}: build it with `make build-release`, or pass --tessary.")

    with tempfile.TemporaryDirectory(prefix="tessary-startup-") as folder:
        bare = build_bare_window(folder)
        home = os.path.join(folder, "home")
        for sub in ("config", "data", "cache", "runtime"):
            os.makedirs(os.path.join(home, sub))
        os.chmod(os.path.join(home, "runtime"), 0o700)
        environment = {
            "PATH": os.environ.get("PATH", "/usr/bin:/bin"),
            "HOME": home,
            "XDG_CONFIG_HOME": os.path.join(home, "config"),
            "XDG_DATA_HOME": os.path.join(home, "data"),
            "XDG_CACHE_HOME": os.path.join(home, "cache"),
            "XDG_RUNTIME_DIR": os.path.join(home, "runtime"),
            "LC_ALL": "C.UTF-8",
            "TESSARY_STARTUP_TRACE": "1",
            # No session bus unless asked: the keyring check fails at once instead of reaching
            # the user's keyring.
            "DBUS_SESSION_BUS_ADDRESS": os.environ.get("DBUS_SESSION_BUS_ADDRESS", "")
            if arguments.session_bus else "unix:path=/nonexistent",
        }
        if arguments.session_bus and not environment["DBUS_SESSION_BUS_ADDRESS"]:
            sys.exit("--session-bus needs DBUS_SESSION_BUS_ADDRESS set.")
        server, display = (None, None) if arguments.offscreen else start_virtual_display()
        if display:
            environment["QT_QPA_PLATFORM"] = "xcb"
            environment["DISPLAY"] = display
        else:
            environment["QT_QPA_PLATFORM"] = "offscreen"
        try:
            # One unmeasured start each: the first reads every library from disk.
            time_to_first_paint([bare], environment, b"first paint")
            time_to_first_paint([arguments.tessary], environment, b"first paint")
            bare_times, tessary_times = [], []
            for run in range(arguments.runs):
                # Each goes first in every other round: a start that follows another is slowed
                # by what the kernel and the X server still tear down, whichever program it was.
                pair = [(bare, bare_times), (arguments.tessary, tessary_times)]
                for program, times in pair if run % 2 == 0 else reversed(pair):
                    time.sleep(arguments.pause)
                    times.append(time_to_first_paint([program], environment, b"first paint"))
        finally:
            if server:
                server.terminate()
                server.wait()

    print(f"Start to first paint of the main window ({environment['QT_QPA_PLATFORM']}):")
    describe("bare Qt", bare_times)
    describe("tessary", tessary_times)
    ratio = statistics.median(tessary_times) / statistics.median(bare_times)
    print(f"  ratio    {ratio:.2f} (limit {arguments.limit})")
    return 0 if ratio <= arguments.limit else 1


if __name__ == "__main__":
    sys.exit(main())
