"""The standing honesty check of the accurate method, short: decks drawn at the edges (scales,
growth, far field, Peclet 1e-3 to 1e7, times 1e-12 to 1e12, thousands of steps, every inlet and
outlet) against independent high-precision values; every estimate at or above its error, every
value that is not finite refused with status 4 naming the point. The long run is described in
bench/README.md."""

import os
import subprocess
import sys

REFERENCE = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "reference")


def test_estimates_hold_at_the_edges():
    run = subprocess.run(
        [sys.executable, os.path.join(REFERENCE, "honesty_check.py"), "--decks", "24",
         "--seed", "7", "--program", os.environ["TAVO_EXECUTABLE"]],
        capture_output=True, text=True)
    print(run.stdout)
    assert run.returncode == 0, run.stdout + run.stderr
    assert "failures 0" in run.stdout
