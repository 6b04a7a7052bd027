#!/usr/bin/env python3
"""Compiler and linker launcher: runs the command and appends its peak memory
and wall time to a log (`LOG`), one line per command: KB seconds output."""

import os
import sys
import time


def main(argv):
    log, cmd = argv[0], argv[1:]
    out = cmd[cmd.index("-o") + 1] if "-o" in cmd else "?"
    start = time.monotonic()
    pid = os.fork()
    if pid == 0:
        try:
            os.execvp(cmd[0], cmd)
        finally:
            os._exit(127)
    _, status, usage = os.wait4(pid, 0)
    secs = time.monotonic() - start
    with open(log, "a", encoding="utf-8") as f:
        f.write(f"{usage.ru_maxrss} {secs:.2f} {out}\n")
    return os.waitstatus_to_exitcode(status)


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
