"""Running a script in a fresh interpreter that sees the same modules as the tests, for
tests that need a process of their own (a Ctrl-C sent to itself)."""

import os
import subprocess
import sys


def run_child(script, *args):
    """Runs `script` with `args` in a child interpreter on the tests' module path and
    returns the two words it prints: a word and a number, as (str, float)."""
    env = dict(os.environ)
    env["PYTHONPATH"] = os.pathsep.join(sys.path)
    out = subprocess.run([sys.executable, "-c", script, *args], capture_output=True, text=True, env=env, timeout=300)
    assert out.returncode == 0, out.stderr
    word, number = out.stdout.split()
    return word, float(number)
