#!/usr/bin/env python3
"""`./dev setup` does not open the machine: when it installs openssh-server itself, the
package's system-wide sshd is kept from starting during the install (a policy-rc.d that
refuses every start, removed afterwards unless it was there before) and is left disabled,
and stopped where systemd runs. apt-get, dpkg-query, systemctl and sudo are stubs that
record what they were asked; QEL_SETUP_ROOT points the system paths into a folder.

    setup_test.py
"""

import os
import shutil
import subprocess
import sys
import tempfile

TOP = os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
sys.path.insert(0, os.path.join(TOP, "tests", "cluster"))
from user_session import expect, run  # noqa: E402

STUBS = {
    # Every package is installed but the ones named in $MISSING.
    "dpkg-query": """#!/bin/sh
for p; do :; done
case " $MISSING " in *" $p "*) exit 1 ;; esac
printf 'install ok installed'
""",
    "apt-get": """#!/bin/sh
echo "apt-get $*" >>"$LOG"
if [ "$1" = install ] || [ "$3" = install ] || [ "$4" = install ]; then
  policy="$QEL_SETUP_ROOT/usr/sbin/policy-rc.d"
  if [ -x "$policy" ]; then "$policy" ssh start; echo "policy-rc.d answers $?" >>"$LOG"; fi
fi
""",
    "systemctl": """#!/bin/sh
echo "systemctl $*" >>"$LOG"
""",
    "sudo": """#!/bin/sh
exec "$@"
""",
}


def setup(d, missing, systemd, policy_before):
    root, bin_dir, log = os.path.join(d, "root"), os.path.join(d, "bin"), os.path.join(d, "log")
    os.makedirs(os.path.join(root, "usr", "sbin"))
    if systemd:
        os.makedirs(os.path.join(root, "run", "systemd", "system"))
    policy = os.path.join(root, "usr", "sbin", "policy-rc.d")
    if policy_before:
        with open(policy, "w") as f:
            f.write("#!/bin/sh\nexit 0\n")
        os.chmod(policy, 0o755)
    os.makedirs(bin_dir)
    for name, text in STUBS.items():
        with open(os.path.join(bin_dir, name), "w") as f:
            f.write(text)
        os.chmod(os.path.join(bin_dir, name), 0o755)
    open(log, "w").close()
    env = dict(os.environ, PATH=bin_dir + ":" + os.environ["PATH"], QEL_SETUP_ROOT=root,
               MISSING=" ".join(missing), LOG=log)
    p = subprocess.run([os.path.join(TOP, "dev"), "setup"], env=env, capture_output=True,
                       text=True, timeout=60)
    expect(p.returncode == 0, "setup: status %d\n%s%s" % (p.returncode, p.stdout, p.stderr))
    with open(log) as f:
        return f.read().splitlines(), os.path.exists(policy)


def main():
    cases = [
        # missing, systemd runs, a policy-rc.d before, what the install sees, systemctl, policy after
        (["openssh-server"], True, False, "policy-rc.d answers 101",
         ["systemctl disable --now ssh.service"], False),
        (["openssh-server", "curl"], False, False, "policy-rc.d answers 101",
         ["systemctl disable ssh.service"], False),
        (["openssh-server"], True, True, "policy-rc.d answers 0",
         ["systemctl disable --now ssh.service"], True),
        (["curl"], True, False, None, [], False),
    ]
    for missing, systemd, before, seen, want_systemctl, after in cases:
        d = tempfile.mkdtemp(prefix="qel-setup-")
        try:
            log, policy_left = setup(d, missing, systemd, before)
        finally:
            shutil.rmtree(d, ignore_errors=True)
        what = "missing %s, systemd %s, policy-rc.d before %s" % (missing, systemd, before)
        install = [l for l in log if l.startswith("apt-get") and "install" in l]
        expect(len(install) == 1 and all(p in install[0] for p in missing),
               "%s: installs %s" % (what, install))
        answers = [l for l in log if l.startswith("policy-rc.d")]
        expect(answers == ([seen] if seen else []), "%s: the install saw %s" % (what, answers))
        systemctl = [l for l in log if l.startswith("systemctl")]
        expect(systemctl == want_systemctl, "%s: %s" % (what, systemctl))
        expect(policy_left == after, "%s: policy-rc.d left %s" % (what, policy_left))
    print("ok   setup keeps the system sshd stopped and disabled (%d cases)" % len(cases))
    return 0


if __name__ == "__main__":
    run(main)
