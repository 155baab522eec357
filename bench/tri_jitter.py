"""Jittered lattices triangulated by revazuv and by Shewchuk's Triangle, side by side.

usage: tri_jitter.py [SIZES] [JITTERS]        timings, interleaved, and completeness
       tri_jitter.py --mem WHO POINTS.npy     peak memory of one call (own process)

SIZES is a comma-separated list of lattice sides (default 500,1000,2000: 250k, 1M and
4M points), JITTERS a comma-separated list of amplitudes in cells (default 0,0.1,0.25):
every node moves by a uniform offset in [-a, a] cells along both lattice axes. The
lattice is rotated 17 degrees. BENCH_RUNS sets the rounds (default 5); each round calls
both contenders, the order alternating (bench/timing.py). `pip install triangle` provides the peer.

Completeness: a lattice of n x m nodes whose triangulation covers every cell has
2 (n - 1) (m - 1) triangles (jitter up to a quarter cell keeps the hull's sides
straight enough that Triangle's count equals it too); the missing count is that
number minus ours.
"""

import gc
import json
import os
import statistics
import subprocess
import sys

import numpy as np

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from timing import loadavg, rounds  # noqa: E402

RUNS = int(os.environ.get("BENCH_RUNS", "5"))


def jittered(side, amp, seed=5):
    rng = np.random.default_rng(seed)
    i, j = np.meshgrid(np.arange(side, dtype=float), np.arange(side, dtype=float))
    u = i.ravel() + rng.uniform(-amp, amp, i.size)
    v = j.ravel() + rng.uniform(-amp, amp, i.size)
    a = np.radians(17.0)
    x = 452_000 + 25 * (np.cos(a) * u - np.sin(a) * v)
    y = 6_780_000 + 25 * (np.sin(a) * u + np.cos(a) * v)
    z = 1800 + 40 * np.sin(u / 37) + 25 * np.cos(v / 53)
    return x, y, z


def contenders(x, y, z):
    import revazuv

    out = [("revazuv to_tri_surface", lambda: revazuv.PointSet.from_xyz(x, y, z).to_tri_surface())]
    try:
        import triangle

        pts = np.column_stack([x, y])
        out.append(("Triangle", lambda: triangle.triangulate({"vertices": pts}, "Q")))
    except ImportError:
        pass
    return out


def timed(side, amp):
    x, y, z = jittered(side, amp)
    who = contenders(x, y, z)
    before = loadavg()
    counts = {}
    for name, fn in who:
        r = fn()
        counts[name] = r.n_triangles if hasattr(r, "n_triangles") else len(r["triangles"])
    # The counting calls above were the warm-up.
    runs = rounds(who, RUNS, warm_up=False)
    full = 2 * (side - 1) * (side - 1)
    for name, _ in who:
        print(
            json.dumps(
                {
                    "side": side,
                    "jitter": amp,
                    "who": name,
                    "median_s": statistics.median(runs[name]),
                    "min_s": min(runs[name]),
                    "triangles": counts[name],
                    "missing": full - counts[name],
                    "load": [before, loadavg()],
                }
            ),
            flush=True,
        )


def peak(who, path):
    # The points come from a file, so that nothing but them is allocated before the
    # call (generating them takes temporaries larger than a triangulation).
    xyz = np.load(path)
    x, y, z = (np.ascontiguousarray(xyz[k]) for k in range(3))
    del xyz
    fn = dict(contenders(x, y, z))[who]
    gc.collect()
    base = high_water_kib()
    fn()
    # What the call added to the peak of the inputs (VmHWM: ru_maxrss would carry the
    # parent's peak over the fork).
    print((high_water_kib() - base) / 1024.0)


def high_water_kib():
    with open("/proc/self/status") as f:
        for line in f:
            if line.startswith("VmHWM:"):
                return int(line.split()[1])
    return 0


def main():
    if len(sys.argv) > 1 and sys.argv[1] == "--mem":
        peak(sys.argv[2], sys.argv[3])
        return
    sides = [int(s) for s in (sys.argv[1] if len(sys.argv) > 1 else "500,1000,2000").split(",")]
    amps = [float(a) for a in (sys.argv[2] if len(sys.argv) > 2 else "0,0.1,0.25").split(",")]
    for side in sides:
        for amp in amps:
            timed(side, amp)
            mem = {}
            path = os.path.join(os.environ.get("TMPDIR", "/tmp"), f"tri_jitter_{os.getpid()}.npy")
            np.save(path, np.vstack(jittered(side, amp)))
            for who in ("revazuv to_tri_surface", "Triangle"):
                out = subprocess.run([sys.executable, __file__, "--mem", who, path], capture_output=True, text=True)
                mem[who] = float(out.stdout.strip()) if out.returncode == 0 and out.stdout.strip() else None
            os.remove(path)
            print(json.dumps({"side": side, "jitter": amp, "peak_added_mib": mem}), flush=True)


if __name__ == "__main__":
    main()
