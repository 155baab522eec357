"""Minimum curvature on track-like point sets (points along a survey line plus a
cluster) beside GMT surface on the same points.

usage: mincurv_track.py SCRATCH [--sizes 300,500] [--gmt-only 1000]

For each n: n x n unit lattice, 80% of the points along a wavy line and 20% in a
cluster (the layout of the Python tests; 90 points at 300, 250 at 500, 10,000 at
1000, the issue's counts), z from a smooth surface. Ours: `PointSet.to_surface`
in this process (build/python on PYTHONPATH); GMT: `gmt surface -T0.25` in a
process of its own. Prints one line per case with the load average.
"""

import os
import subprocess
import sys
import time
import warnings

COUNTS = {300: 90, 500: 250, 1000: 10000}


# The tests' generator, so that the bench measures the layout the tests check.
sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "py", "tests"))
from test_min_curvature import track_like  # noqa: E402

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from mincurv_gmt import take_options  # noqa: E402


def main():
    args = sys.argv[1:]
    opts = {"--sizes": "300,500", "--gmt-only": ""}
    take_options(args, opts)
    scratch = args[0]
    os.makedirs(scratch, exist_ok=True)
    ours_sizes = [int(s) for s in opts["--sizes"].split(",") if s]
    gmt_only = [int(s) for s in opts["--gmt-only"].split(",") if s]
    from revazuv._revazuv import GridGeometry, PointSet

    for n in sorted(set(ours_sizes + gmt_only)):
        count = COUNTS.get(n, n)
        pts = track_like(float(n), count * 4 // 5, count - count * 4 // 5)
        path = os.path.join(scratch, f"track_{n}.xyz")
        with open(path, "w") as f:
            for x, y, z in pts:
                f.write(f"{x:.6f} {y:.6f} {z:.4f}\n")
        line = f"{n} x {n}, {len(pts)} points:"
        if n in ours_sizes:
            ps = PointSet.from_xyz([p[0] for p in pts], [p[1] for p in pts], [p[2] for p in pts])
            t0 = time.perf_counter()
            with warnings.catch_warnings():
                warnings.simplefilter("ignore")
                s = ps.to_surface(GridGeometry(0, 0, 1, 1, n, n), "min_curvature")
            st = s.stats()
            line += f" ours {time.perf_counter() - t0:.2f} s ({st.min:.2f}..{st.max:.2f})"
        grd = os.path.join(scratch, f"track_{n}.nc")
        t0 = time.perf_counter()
        subprocess.run(
            ["gmt", "surface", path, f"-R0/{n - 1}/0/{n - 1}", "-I1", "-T0.25", f"-G{grd}"],
            check=True,
            capture_output=True,
        )
        line += f" GMT {time.perf_counter() - t0:.2f} s; load {open('/proc/loadavg').read().split()[0]}"
        print(line, flush=True)


if __name__ == "__main__":
    main()
