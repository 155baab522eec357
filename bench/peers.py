"""Times the peer libraries in-process on the benchmark inputs.

Each case prints one JSON line: {"case": ..., "peer": ..., "median_s": ..., "runs": [...]}.
Timing is time.perf_counter around the call only, never interpreter start-up.
"""

import json
import os
import statistics
import sys
import tempfile
import time

import numpy as np

SCRATCH = sys.argv[1]
RUNS = int(os.environ.get("BENCH_RUNS", "5"))


def timed(case, peer, fn, runs=RUNS):
    fn()  # warm-up (imports, caches)
    times = []
    for _ in range(runs):
        t0 = time.perf_counter()
        fn()
        times.append(time.perf_counter() - t0)
    print(json.dumps({"case": case, "peer": peer, "median_s": statistics.median(times), "runs": times}), flush=True)


def safe(case, peer, fn):
    try:
        fn()
    except Exception as exc:  # a peer that fails is reported, not fatal
        print(json.dumps({"case": case, "peer": peer, "error": f"{type(exc).__name__}: {exc}"}), flush=True)


def irap_cases():
    path = os.path.join(SCRATCH, "grid_2000.irap")
    out = os.path.join(tempfile.mkdtemp(), "out.irap")

    def xtgeo_cases():
        import xtgeo

        timed("irap_read", "xtgeo", lambda: xtgeo.surface_from_file(path, fformat="irap_ascii"))
        surf = xtgeo.surface_from_file(path, fformat="irap_ascii")
        timed("irap_write", "xtgeo", lambda: surf.to_file(out, fformat="irap_ascii"))

    def surfio_cases():
        import surfio

        timed("irap_read", "surfio", lambda: surfio.IrapSurface.from_ascii_file(path))
        s = surfio.IrapSurface.from_ascii_file(path)
        timed("irap_write", "surfio", lambda: s.to_ascii_file(out))

    safe("irap", "xtgeo", xtgeo_cases)
    safe("irap", "surfio", surfio_cases)


def las_cases():
    path = os.path.join(SCRATCH, "log_200k.las")

    def lasio_case():
        import lasio

        timed("las_read", "lasio", lambda: lasio.read(path), runs=3)

    def lasrs_case():
        import las_rs

        timed("las_read", "las-rs", lambda: las_rs.read(path))

    safe("las_read", "lasio", lasio_case)
    safe("las_read", "las-rs", lasrs_case)


def gridding_cases():
    from scipy.interpolate import griddata

    pts = np.loadtxt(os.path.join(SCRATCH, "scatter_100k.xyz"))
    gx, gy = np.meshgrid(np.linspace(0, 5000, 500), np.linspace(0, 5000, 500), indexing="ij")
    safe(
        "grid_nearest",
        "scipy",
        lambda: timed("grid_nearest", "scipy", lambda: griddata(pts[:, :2], pts[:, 2], (gx, gy), method="nearest")),
    )


def delaunay_cases():
    from scipy.spatial import Delaunay

    pts = np.loadtxt(os.path.join(SCRATCH, "scatter_100k.xyz"))[:, :2]
    both = np.vstack([pts, pts + [5000.0, 0.0]])
    safe("delaunay", "scipy", lambda: timed("delaunay", "scipy", lambda: Delaunay(both), runs=3))


def trajectory_cases():
    import wellpathpy as wp

    dev = np.loadtxt(os.path.join(SCRATCH, "survey_10k.txt"), skiprows=1)
    depths = np.linspace(0.0, 5000.0, 100_000)

    def run():
        d = wp.deviation(md=dev[:, 0], inc=dev[:, 1], azi=dev[:, 2])
        pos = d.minimum_curvature()
        pos.resample(depths=depths)

    safe("trajectory", "wellpathpy", lambda: timed("trajectory", "wellpathpy", run))


if __name__ == "__main__":
    wanted = set(sys.argv[2:])
    for name, fn in [
        ("irap", irap_cases),
        ("las", las_cases),
        ("gridding", gridding_cases),
        ("delaunay", delaunay_cases),
        ("trajectory", trajectory_cases),
    ]:
        if not wanted or name in wanted:
            fn()
