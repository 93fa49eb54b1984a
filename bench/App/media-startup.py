#!/usr/bin/env python3
"""Start-up of Tessary over a large image gallery and video library, against the same start
over an empty one: the first paint of the main window, the moment the image history read at the
start is in and the window answers promptly again, the resident memory a few seconds after that
(the chat shown, the gallery never opened), the first paint of the Gallery once it is chosen,
and the memory with the gallery open.

"Answers promptly" is measured from outside, in wall time: ui-stall-probe (shared/tools beside
the checkout, or --probe) pings the window (_NET_WM_PING) every 5 ms, and the start counts as
settled at the end of the first --quiet-window seconds in which no answer took over 16 ms. Its
summary line over the whole start (first paint to settled) is printed for each set-up.

The media are written by the app's own stores (write-stored-media of the same build tree): by
default 10,000 images of about 210 KB (2.1 GB) and 500 clips of about 1.9 MB with their
starting images (0.9 GB), every file distinct. Both homes are throw-away folders; no session bus
(the keyring check fails at once). Under an Xvfb of the tool's own (a free display, -displayfd).
The two set-ups are started in turn, each first in every other round.

    bench/App/media-startup.py [--tessary build/release/src/App/Executable/tessary]
        [--writer .../write-stored-media] [--images 10000] [--clips 500] [--runs 10] [--idle 5]

Prints the medians and their ratios against the goals: resident memory within 1.5 times the
empty start, the first paint within 1.1 times, the Gallery painted within 300 ms. Exits 1 when a
goal is missed.
"""

import argparse
import importlib.util
import os
import signal
import statistics
import subprocess
import sys
import tempfile
import threading
import time

HERE = os.path.dirname(os.path.abspath(__file__))
ROOT = os.path.dirname(os.path.dirname(HERE))


def startup_time_module():
    """tools/startup-time.py, whose display, home and memory helpers this tool shares."""
    spec = importlib.util.spec_from_file_location("startup_time", os.path.join(ROOT, "tools", "startup-time.py"))
    module = importlib.util.module_from_spec(spec)
    spec.loader.exec_module(module)
    return module


def probe_summary(probe, pid, environment, seconds):
    """The probe's summary line over `seconds` of pings to the window of process `pid`."""
    result = subprocess.run([probe, "--pid", str(pid), "--seconds", str(seconds), "--quiet"], env=environment,
                            stdout=subprocess.PIPE, stderr=subprocess.STDOUT, check=False, timeout=seconds + 60)
    lines = [line for line in result.stdout.decode(errors="replace").splitlines() if line.startswith("pings")]
    if result.returncode != 0 or not lines:
        raise RuntimeError(f"ui-stall-probe failed: {result.stdout.decode(errors='replace').strip()}")
    return lines[-1]


def longest_wait(summary):
    """The longest wait, in ms, of a probe summary line."""
    return float(summary.split("longest wait")[1].split("ms")[0])


def settled_start(command, environment, probe, quiet_window, idle, patience=300.0):
    """Starts `command`, waits for its first paint and for the image history to be in, then
    for `quiet_window` seconds in which the window answered every ping within 16 ms. Returns
    (ms to first paint, ms until settled, the probe's summary over the whole start, KiB held
    `idle` seconds after settling). The program is ended afterwards."""
    started = time.perf_counter()
    process = subprocess.Popen(command, env=environment, stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL,
                               stderr=subprocess.PIPE)
    watchdog = threading.Timer(patience, process.kill)
    watchdog.start()
    lines = []
    markers = {"paint": threading.Event(), "history": threading.Event()}

    def read():
        for line in process.stderr:
            lines.append(line)
            if b"first paint" in line and not markers["paint"].is_set():
                lines.append(("paint", (time.perf_counter() - started) * 1000))
                markers["paint"].set()
            if b"image history loaded" in line:
                markers["history"].set()
        markers["paint"].set()
        markers["history"].set()

    reader = threading.Thread(target=read, daemon=True)
    reader.start()
    try:
        markers["paint"].wait()
        painted = next((entry[1] for entry in lines if isinstance(entry, tuple)), None)
        if painted is None:
            raise RuntimeError(f"{command[0]} ended without painting")
        # The whole start, first paint to settled, in one probe run beside the waits for quiet.
        whole = subprocess.Popen([probe, "--pid", str(process.pid), "--seconds", "3600", "--quiet"], env=environment,
                                 stdout=subprocess.PIPE, stderr=subprocess.STDOUT)
        markers["history"].wait()
        if process.poll() is not None:
            raise RuntimeError(f"{command[0]} ended (status {process.returncode}) before its history was in")
        while longest_wait(probe_summary(probe, process.pid, environment, quiet_window)) > 16:
            pass
        settled = (time.perf_counter() - started) * 1000 - quiet_window * 1000
        whole.send_signal(signal.SIGINT)
        summary = [line for line in whole.communicate(timeout=60)[0].decode(errors="replace").splitlines()
                   if line.startswith("pings")]
        held = None
        if idle > 0:
            time.sleep(idle)
            held = startup_time.resident_kib(process.pid)
        return painted, settled, summary[-1] if summary else "(no summary)", held
    finally:
        watchdog.cancel()
        process.send_signal(signal.SIGTERM)
        try:
            process.wait(timeout=30)
        except subprocess.TimeoutExpired:
            process.kill()
            process.wait()


def gallery_open(command, environment, idle):
    """(milliseconds from choosing the Gallery to its first paint, KiB held `idle` seconds later)."""
    line, _, held = startup_time.run_until(command, dict(environment, TESSARY_STARTUP_TRACE="gallery"),
                                           b"gallery painted", idle)
    return float(line.split(b"painted")[1].split()[0]), held


def main():
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("--tessary", default="build/release/src/App/Executable/tessary")
    parser.add_argument("--writer", help="write-stored-media of a build tree (found from --tessary)")
    parser.add_argument("--images", type=int, default=10000)
    parser.add_argument("--clips", type=int, default=500)
    parser.add_argument("--runs", type=int, default=10)
    parser.add_argument("--idle", type=float, default=5.0, help="seconds after a paint before the memory is read")
    parser.add_argument("--pause", type=float, default=0.5)
    parser.add_argument("--probe", default=os.path.join(os.path.dirname(ROOT), "shared", "tools", "ui-stall-probe.sh"),
                        help="ui-stall-probe.sh (or the built probe)")
    parser.add_argument("--quiet-window", type=float, default=1.0,
                        help="seconds without a wait over 16 ms that count as settled")
    arguments = parser.parse_args()
    if not os.access(arguments.probe, os.X_OK):
        sys.exit(f"No ui-stall-probe at {arguments.probe}: pass --probe.")
    if not os.access(arguments.tessary, os.X_OK):
        sys.exit(f"No tessary at {arguments.tessary}: build it with `make build-release`, or pass --tessary.")
    writer = arguments.writer
    if not writer:
        tree = os.path.dirname(os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(arguments.tessary)))))
        writer = os.path.join(tree, "tests", "Support", "StoredMedia", "write-stored-media")
    if not os.access(writer, os.X_OK):
        sys.exit(f"No write-stored-media at {writer}: build it (cmake --build build/release --target "
                 "write-stored-media), or pass --writer.")

    base = {"PATH": os.environ.get("PATH", "/usr/bin:/bin"), "LC_ALL": "C.UTF-8", "TESSARY_STARTUP_TRACE": "1",
            "DBUS_SESSION_BUS_ADDRESS": "unix:path=/nonexistent"}
    names = ("empty", "media")
    paints = {name: [] for name in names}
    memory = {name: [] for name in names}
    settled = {name: [] for name in names}
    probes = {name: [] for name in names}
    gallery = {name: [] for name in names}
    gallery_memory = {name: [] for name in names}
    with tempfile.TemporaryDirectory(prefix="tessary-media-startup-") as folder:
        server, display = startup_time.start_virtual_display()
        if not display:
            sys.exit("This measure needs Xvfb.")
        base.update(QT_QPA_PLATFORM="xcb", DISPLAY=display)
        try:
            homes = {}
            for name in names:
                homes[name] = dict(base, **startup_time.make_home(os.path.join(folder, name)))
            started = time.perf_counter()
            subprocess.run([writer, str(arguments.images), str(arguments.clips)], env=dict(homes["media"],
                           QT_QPA_PLATFORM="offscreen"), check=True)
            print(f"Wrote {arguments.images} images and {arguments.clips} clips in "
                  f"{time.perf_counter() - started:.0f} s.", flush=True)
            command = [arguments.tessary]
            for name in names:
                # The first start is a first run; the measured ones are a returning user's.
                startup_time.time_to_first_paint(command, homes[name], b"first paint")
            for run in range(arguments.runs):
                for name in names if run % 2 == 0 else reversed(names):
                    time.sleep(arguments.pause)
                    paints[name].append(startup_time.time_to_first_paint(command, homes[name], b"first paint"))
            for run in range(max(3, arguments.runs // 3)):
                for name in names if run % 2 == 0 else reversed(names):
                    time.sleep(arguments.pause)
                    _, until, summary, held = settled_start(command, homes[name], arguments.probe,
                                                            arguments.quiet_window, arguments.idle)
                    settled[name].append(until)
                    probes[name].append(summary)
                    memory[name].append(held)
                    time.sleep(arguments.pause)
                    painted, held = gallery_open(command, homes[name], arguments.idle)
                    gallery[name].append(painted)
                    gallery_memory[name].append(held)
        finally:
            if server:
                startup_time.stop([server])

    median = statistics.median
    print(f"{arguments.images} images, {arguments.clips} clips (medians):")
    for name in names:
        print(f"  {name:6} first paint {median(paints[name]):7.1f} ms   settled {median(settled[name]):7.1f} ms"
              f"   resident {median(memory[name]) / 1024:7.1f} MiB"
              f"   gallery painted {median(gallery[name]):6.1f} ms after chosen, then {median(gallery_memory[name]) / 1024:7.1f} MiB")
        for summary in probes[name]:
            print(f"           start to settled: {summary}")
    paint_ratio = median(paints["media"]) / median(paints["empty"])
    memory_ratio = median(memory["media"]) / median(memory["empty"])
    gallery_ms = median(gallery["media"])
    print(f"  first paint ratio {paint_ratio:.2f} (goal 1.1), resident ratio {memory_ratio:.2f} (goal 1.5), "
          f"gallery {gallery_ms:.0f} ms (goal 300)")
    return 0 if paint_ratio <= 1.1 and memory_ratio <= 1.5 and gallery_ms <= 300 else 1


startup_time = startup_time_module()

if __name__ == "__main__":
    sys.exit(main())
