#!/usr/bin/env python3
"""Drives a program at a pseudo-terminal for a test.

usage: prompt_session.py ROWS STEPS_JSON PROGRAM [ARG...]

STEPS_JSON is a list of [marker, keys] pairs: wait until the program has
printed `marker` (after what the previous step waited for), then type
`keys`. The whole transcript is printed on standard output once the program
has ended; the exit status is the program's (or 124 when a marker never
came or the program did not end).
"""
import fcntl
import json
import os
import pty
import select
import struct
import sys
import termios
import time

TIMEOUT_SECONDS = 20


def main():
    rows = int(sys.argv[1])
    steps = json.loads(sys.argv[2])
    program = sys.argv[3:]
    pid, fd = pty.fork()
    if pid == 0:
        os.execv(program[0], program)
    fcntl.ioctl(fd, termios.TIOCSWINSZ, struct.pack("HHHH", rows, 80, 0, 0))
    transcript = b""
    deadline = time.monotonic() + TIMEOUT_SECONDS

    def read_some():
        nonlocal transcript
        ready, _, _ = select.select([fd], [], [], 0.1)
        if not ready:
            return True
        try:
            chunk = os.read(fd, 4096)
        except OSError:
            return False
        if not chunk:
            return False
        transcript += chunk
        return True

    position = 0
    status = 0
    for marker, keys in steps:
        marker = marker.encode()
        while transcript.find(marker, position) < 0:
            if time.monotonic() > deadline or not read_some():
                sys.stdout.write(transcript.decode("utf-8", "replace"))
                sys.stdout.write("\n[no %r in time]\n" % marker.decode())
                os.kill(pid, 9)
                os.waitpid(pid, 0)
                return 124
        position = transcript.find(marker, position) + len(marker)
        os.write(fd, keys.encode())
    while time.monotonic() < deadline and read_some():
        pass
    # The terminal closes as the program ends; it may take a moment more to
    # be gone.
    ended, wait_status = os.waitpid(pid, os.WNOHANG)
    while ended == 0 and time.monotonic() < deadline:
        time.sleep(0.01)
        ended, wait_status = os.waitpid(pid, os.WNOHANG)
    if ended == 0:
        os.kill(pid, 9)
        os.waitpid(pid, 0)
        status = 124
    else:
        status = os.waitstatus_to_exitcode(wait_status)
    sys.stdout.write(transcript.decode("utf-8", "replace"))
    return status


if __name__ == "__main__":
    sys.exit(main())
