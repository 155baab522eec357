"""Minimum curvature on a large lattice: 2600 x 2600 nodes, 2,000 random points.

usage: PYTHONPATH=build/python python3 bench/mincurv_large.py [N]

Runs `PointSet.to_surface(..., "min_curvature")` once on an N x N unit lattice
(default 2600) and prints whether it solved or raised, the wall time, the surface's
range and the process's peak resident memory. A lattice the solver cannot hold must
raise at once (naming the memory it would need), never relax for minutes instead.
"""

import math
import random
import resource
import sys
import time
import warnings

from revazuv._revazuv import GridGeometry, PointSet


def main():
    n = int(sys.argv[1]) if len(sys.argv) > 1 else 2600
    rng = random.Random(n)
    xs = [rng.uniform(0, n - 1) for _ in range(2000)]
    ys = [rng.uniform(0, n - 1) for _ in range(2000)]
    zs = [1600 + 100 * math.sin(x / n * 5) * math.cos(y / n * 3) + 0.02 * x for x, y in zip(xs, ys)]
    t0 = time.perf_counter()
    try:
        with warnings.catch_warnings():
            warnings.simplefilter("ignore")
            s = PointSet.from_xyz(xs, ys, zs).to_surface(GridGeometry(0, 0, 1, 1, n, n), "min_curvature")
        st = s.stats()
        print(f"{n} x {n}: solved in {time.perf_counter() - t0:.1f} s, surface {st.min:.2f}..{st.max:.2f}")
    except ValueError as e:
        print(f"{n} x {n}: raised after {time.perf_counter() - t0:.2f} s: {e}")
    peak = resource.getrusage(resource.RUSAGE_SELF).ru_maxrss / 1024
    print(f"peak memory {peak:.0f} MiB; load {open('/proc/loadavg').read().split()[0]}")


if __name__ == "__main__":
    main()
