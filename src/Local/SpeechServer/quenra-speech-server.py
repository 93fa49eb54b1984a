#!/usr/bin/env python3
"""Tessary's offline speech server launcher.

The app runs it with the speech environment's Python:

    <Runtimes>/environments/speech/bin/python quenra-speech-server.py \
        --host 127.0.0.1 --port 5301 --log-dir <Runtimes>/logs

It replaces itself with the speech server program shipped beside this file (same process, so
the pid the server records is the one the runtime script stops), giving it the speech
environment's espeak-ng, the Runtimes folder's pid file and its clip folder. Nothing is
downloaded and no argument is ever run as a command.
"""

import os
import sys


def fail(message):
    sys.stderr.write("quenra-speech-server: %s\n" % message)
    sys.exit(2)


def option(arguments, name, default=None):
    if name in arguments:
        index = arguments.index(name)
        if index + 1 < len(arguments):
            return arguments[index + 1]
        fail("%s needs a value" % name)
    return default


def main():
    arguments = sys.argv[1:]
    host = option(arguments, "--host", "127.0.0.1")
    port = option(arguments, "--port", "5301")
    log_dir = option(arguments, "--log-dir")
    if host != "127.0.0.1":
        fail("the speech server listens on 127.0.0.1 only")
    if not port.isdigit():
        fail("--port is not a port number")
    if not log_dir or not os.path.isabs(log_dir):
        fail("--log-dir must be an absolute path")

    here = os.path.dirname(os.path.realpath(__file__))
    server = os.path.join(here, "tessary-speech-server")
    if not os.access(server, os.X_OK):
        fail("the speech server program is missing beside %s" % __file__)
    runtimes = os.path.dirname(os.path.normpath(log_dir))
    environment_bin = os.path.dirname(os.path.abspath(sys.executable))
    os.execv(server, [server,
                      "--host", host,
                      "--port", port,
                      "--log-dir", log_dir,
                      "--pid-file", os.path.join(runtimes, "run", "speech.pid"),
                      "--output-root", os.path.join(runtimes, "speech"),
                      "--speech-program", os.path.join(environment_bin, "espeak-ng")])


if __name__ == "__main__":
    main()
