#!/usr/bin/env python3
"""The Windows node of the SSH test nodes (winnode.py), as the collector meets it: the
PowerShell commands it sends and the node scripts it runs, on a home folder of the test's."""

import io
import os
import shutil
import subprocess
import sys
import tempfile
import unittest
import zipfile

WINNODE = os.path.join(os.path.dirname(os.path.abspath(__file__)), "winnode.py")
TEMP = "C:\\Windows\\Temp\\"
DIR = TEMP + "jov-support-bundler-0123"


class WindowsNodeTest(unittest.TestCase):
    def setUp(self):
        self.home = tempfile.mkdtemp(prefix="winnode-")

    def tearDown(self):
        shutil.rmtree(self.home, ignore_errors=True)

    def run_node(self, *argv):
        p = subprocess.run([sys.executable, WINNODE] + list(argv), cwd=self.home, capture_output=True,
                           text=True, env=dict(os.environ, HOME=self.home))
        return p.returncode, p.stdout

    def ps(self, script):
        return self.run_node("powershell", "-Command", script)[0]

    def put(self, *names):
        for n in names:
            with open(os.path.join(self.home, n), "w") as f:
                f.write("x")

    def entries(self):
        return sorted(os.listdir(self.home))

    def test_commands_of_the_collector(self):
        ps1, logs = DIR + "\\jov-get-os-cmds.ps1", DIR + "\\jov-get-cluster-logs.ps1"
        # (what the home holds first, the command, its status, what the home holds after)
        cases = [
            ([], "New-Item -ItemType Directory -Path '%s' -ErrorAction Stop | Out-Null" % DIR, 0, [DIR]),
            ([DIR], "New-Item -ItemType Directory -Path '%s' -ErrorAction Stop | Out-Null" % DIR, 1, [DIR]),
            ([DIR], "if (-not (Test-Path '%s')) { New-Item -ItemType Directory -Path '%s' -Force | Out-Null }"
             % (DIR, DIR), 0, [DIR]),
            # The scripts by name, the doubled separators of a quoted path read as one.
            ([DIR, ps1, logs], "Remove-Item -Path '%s','%s' -Force -ErrorAction SilentlyContinue"
             % (ps1.replace("\\", "\\\\"), logs), 0, [DIR]),
            # A folder that still holds a file stays without -Recurse; Stop makes that a failure.
            ([DIR, ps1], "Remove-Item -Path '%s' -Force -ErrorAction SilentlyContinue" % DIR, 0, [DIR, ps1]),
            ([DIR, ps1], "Remove-Item -Path '%s' -Force -ErrorAction Stop" % DIR, 1, [DIR, ps1]),
            ([DIR], "Remove-Item -Path '%s' -Force -ErrorAction SilentlyContinue" % DIR, 0, []),
            # With -Recurse the folder goes whole, and a neighbour whose name starts alike stays.
            ([DIR, ps1, DIR + "9\\x"], "Remove-Item -Path '%s' -Recurse -Force -ErrorAction SilentlyContinue"
             % DIR, 0, [DIR + "9\\x"]),
            ([], "Remove-Item -Path '%s' -Force -ErrorAction SilentlyContinue" % (TEMP + "support-bundle.zip"),
             0, []),
            ([ps1], "if (Test-Path '%s') { exit 0 } else { exit 1 }" % ps1, 0, [ps1]),
            ([ps1], "if (Test-Path '%s') { exit 0 } else { exit 1 }" % DIR, 0, [ps1]),
            ([], "if (Test-Path '%s') { exit 0 } else { exit 1 }" % ps1, 1, []),
        ]
        for before, script, status, after in cases:
            with self.subTest(script=script, before=before):
                self.tearDown()
                self.setUp()
                for n in before:
                    if n == DIR:
                        os.mkdir(os.path.join(self.home, n))
                    else:
                        self.put(n)
                self.assertEqual(self.ps(script), status)
                self.assertEqual(self.entries(), sorted(after))

    def test_connection_test_answers(self):
        self.assertEqual(self.run_node("powershell", "-Command", "Write-Output 'connection_test'"),
                         (0, "connection_test\n"))

    def test_scripts_leave_the_mark_then_the_archive_alone(self):
        with open(os.path.join(self.home, ".qel-node-name"), "w") as f:
            f.write("win-1\n")
        ps1, logs = DIR + "\\jov-get-os-cmds.ps1", DIR + "\\jov-get-cluster-logs.ps1"
        self.put(ps1, logs)
        quoted = [p.replace("\\", "\\\\") for p in (ps1, logs)]
        mark = TEMP + "jov_log\\win-1\\memory_usage.out"
        self.assertEqual(self.run_node("windows-powershell", "-File", quoted[0], "-HoursAgo", "12")[0], 0)
        self.assertEqual(self.ps("if (Test-Path '%s') { exit 0 } else { exit 1 }" % mark), 0)
        self.assertEqual(self.run_node("windows-powershell", "-File", quoted[1])[0], 0)
        # The log folder went into the archive and is gone.
        self.assertEqual(self.entries(), sorted([".qel-node-name", ps1, logs, TEMP + "support-bundle.zip"]))
        with open(os.path.join(self.home, TEMP + "support-bundle.zip"), "rb") as f:
            names = zipfile.ZipFile(io.BytesIO(f.read())).namelist()
        self.assertIn("win-1/memory_usage.out", names)
        # A script that is not on the node does not run.
        self.assertEqual(self.run_node("windows-powershell", "-File", DIR + "\\missing.ps1")[0], 1)


if __name__ == "__main__":
    unittest.main()
