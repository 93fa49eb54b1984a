#!/usr/bin/env python3
"""Writes src/App/Executable/startup-order.txt: the functions of Tessary's module that a start runs.

The release build lays these out together at the front of the module's code (lld's
--symbol-ordering-file). The kernel maps a file's code in runs of 64 KiB around each page a
program touches, so a start's few hundred KiB of code spread over the whole module kept most
of it resident.

The list is taken from one start of a returning user with a session bus, an unlocked keyring
and stored conversations (as tools/startup-time.py sets them up, bus+data), run under
callgrind until --idle seconds after the first paint: start-up, the services started after
the first frame and the idle window. Regenerate it after changes to what a start does; a name
the build no longer has is skipped, and a function missing from the list only stays where the
compiler put it.

    tools/startup-order.py [--tessary build/release/src/App/Executable/tessary] [--idle 6]

Needs valgrind, Xvfb, dbus-daemon, gnome-keyring-daemon and secret-tool.
"""

import argparse
import importlib.util
import os
import re
import shutil
import signal
import subprocess
import sys
import tempfile
import time

HERE = os.path.dirname(os.path.abspath(__file__))
spec = importlib.util.spec_from_file_location("startup_time", os.path.join(HERE, "startup-time.py"))
startup_time = importlib.util.module_from_spec(spec)
spec.loader.exec_module(startup_time)


def module_functions(profile, module_name):
    """The names of the functions callgrind saw run in the object called `module_name`."""
    objects, names, found = {}, {}, set()
    current_object = None
    with open(profile, encoding="utf-8", errors="replace") as lines:
        for line in lines:
            match = re.match(r"^(ob|cob)=\((\d+)\)(?: (.*))?$", line.rstrip("\n"))
            if match:
                if match.group(3):
                    objects[match.group(2)] = match.group(3)
                if match.group(1) == "ob":
                    current_object = objects.get(match.group(2), "")
                continue
            match = re.match(r"^(fn|cfn)=\((\d+)\)(?: (.*))?$", line.rstrip("\n"))
            if not match:
                continue
            if match.group(3):
                names[match.group(2)] = match.group(3)
            if match.group(1) == "fn" and os.path.basename(current_object or "") == module_name:
                # A recursive call is named with a depth suffix; an address has no symbol.
                name = re.sub(r"'\d+$", "", names[match.group(2)])
                if not name.startswith("0x"):
                    found.add(name)
    return found


def main():
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("--tessary", default="build/release/src/App/Executable/tessary")
    parser.add_argument("--writer", help="write-stored-conversations of the same build tree (found from --tessary)")
    parser.add_argument("--conversations", type=int, default=100)
    parser.add_argument("--idle", type=float, default=6.0, help="seconds to run on after the first paint")
    parser.add_argument("--output", default=os.path.join(HERE, "..", "src", "App", "Executable", "startup-order.txt"))
    arguments = parser.parse_args()
    for program in ("valgrind", "Xvfb"):
        if not shutil.which(program):
            sys.exit(f"startup-order.py needs {program}.")
    tessary = os.path.abspath(arguments.tessary)
    if not os.access(tessary, os.X_OK):
        sys.exit(f"No tessary at {tessary}: build it with `make build-release`, or pass --tessary.")
    module = os.path.join(os.path.dirname(tessary), "tessary-app.so")
    writer = arguments.writer or os.path.join(os.path.dirname(os.path.dirname(os.path.dirname(os.path.dirname(
        tessary)))), "tests", "Support", "StoredConversations", "write-stored-conversations")
    if not os.access(writer, os.X_OK):
        sys.exit(f"No write-stored-conversations at {writer}: build it in the same tree, or pass --writer.")

    base = {"PATH": os.environ.get("PATH", "/usr/bin:/bin"), "LC_ALL": "C.UTF-8", "TESSARY_STARTUP_TRACE": "1"}
    processes = []
    with tempfile.TemporaryDirectory(prefix="tessary-startup-order-") as folder:
        try:
            server, display = startup_time.start_virtual_display()
            if not server:
                sys.exit("Xvfb did not start.")
            processes.append(server)
            base["QT_QPA_PLATFORM"] = "xcb"
            base["DISPLAY"] = display
            keyring, address = startup_time.start_private_keyring(os.path.join(folder, "keyring"), base)
            processes[:0] = keyring
            environment = dict(base, **startup_time.make_home(os.path.join(folder, "home")))
            environment["DBUS_SESSION_BUS_ADDRESS"] = address
            subprocess.run([writer, str(arguments.conversations)], env=environment, check=True)
            # The first run shows the welcome sheet; the list is of a returning user's start.
            startup_time.time_to_first_paint([tessary], environment, b"first paint")
            profile = os.path.join(folder, "callgrind.out")
            process = subprocess.Popen(["valgrind", "--tool=callgrind", "--demangle=no", "--dump-instr=no",
                                        f"--callgrind-out-file={profile}", tessary], env=environment,
                                       stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL, stderr=subprocess.PIPE)
            for line in process.stderr:
                if b"first paint" in line:
                    break
            else:
                sys.exit("tessary ended without painting its window.")
            time.sleep(arguments.idle)
            process.send_signal(signal.SIGTERM)
            process.communicate(timeout=120)
        finally:
            startup_time.stop(processes)
        names = sorted(module_functions(profile, os.path.basename(module)))
    if not names:
        sys.exit("No function of the module was seen: is --tessary a release build with its symbols?")
    with open(arguments.output, "w", encoding="utf-8") as output:
        output.write("\n".join(names) + "\n")
    print(f"{len(names)} functions written to {os.path.normpath(arguments.output)}")
    return 0


if __name__ == "__main__":
    sys.exit(main())
