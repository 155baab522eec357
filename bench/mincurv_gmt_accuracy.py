"""How far GMT surface's default answer lies from the solution of the equations it
iterates on, on the layouts of mincurv_layouts.py.

usage: mincurv_gmt_accuracy.py SCRATCH [--layouts lines,wells] [--size 1000]
                               [--tight 1e-5] [--max-iterations 100000]

Every point is moved to its nearest node first (duplicates averaged), so that both
programs anchor the same nodes with the same values: GMT treats an off-node point by a
Taylor constraint of its own, which would blur the comparison. The lattice has size + 1
nodes a side (-R0/size), so GMT keeps the region as given when size has small factors.

Four surfaces per layout: ours (`PointSet.to_surface`, build/python on PYTHONPATH), GMT
`surface -T0.25` with its default convergence limit, GMT with the limit `--tight` (z units)
and up to `--max-iterations` iterations per stage, and the same with the tension inside only
(`-Ti0.25`: no tension in GMT's edge condition). Each pair is compared as max and mean
|difference| over the lattice, in parts of the data's z range, and by distance from the
lattice edge. GMT's tight answer against its default one shows how far the default stops
from where GMT's own iteration goes on to; GMT's answers against ours show how much of the
difference the edge rules make (GMT: a tension condition at the edges and its own corner
rule; ours: the ghost rule's linear extrapolation). Wall times are printed with the load.
"""

import os
import subprocess
import sys
import time
import warnings

import numpy as np

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from mincurv_gmt import run_child, take_options  # noqa: E402
from mincurv_layouts import layout_points, smooth_z  # noqa: E402


def snapped(layout, size):
    """(x, y, z) arrays of the layout's points moved to their nearest nodes, duplicates averaged."""
    sums = {}
    for x, y in layout_points(layout, size):
        key = (int(round(x)), int(round(y)))
        z = smooth_z(x, y, size)
        s = sums.setdefault(key, [0.0, 0])
        s[0] += z
        s[1] += 1
    keys = sorted(sums)
    xs = np.array([k[0] for k in keys], dtype=float)
    ys = np.array([k[1] for k in keys], dtype=float)
    zs = np.array([sums[k][0] / sums[k][1] for k in keys])
    return xs, ys, zs


def ours(xs, ys, zs, nodes, scratch):
    from revazuv._revazuv import GridGeometry, PointSet

    ps = PointSet.from_xyz(xs.tolist(), ys.tolist(), zs.tolist())
    t0 = time.perf_counter()
    with warnings.catch_warnings():
        warnings.simplefilter("ignore")
        s = ps.to_surface(GridGeometry(0, 0, 1, 1, nodes, nodes), "min_curvature")
    seconds = time.perf_counter() - t0
    # Through an IRAP classic file: 19 header numbers, then the rows from the lowest y,
    # x running fastest.
    path = os.path.join(scratch, "ours.irap")
    s.save_irap_classic(path)
    with open(path) as f:
        values = np.array(f.read().split()[19:], dtype=float)
    return values.reshape(nodes, nodes), seconds


def gmt(path, size, extra, scratch, tag):
    """GMT's surface and its seconds; extra holds the tension option and any others."""
    grd = os.path.join(scratch, f"{tag}.nc")
    proc, seconds, _ = run_child(["gmt", "surface", path, f"-R0/{size}/0/{size}", "-I1", f"-G{grd}"] + extra, scratch)
    if proc.returncode != 0:
        raise SystemExit(f"gmt surface failed: {proc.stderr}")
    out = subprocess.run(["gmt", "grd2xyz", grd], check=True, capture_output=True, text=True, cwd=scratch)
    xyz = np.loadtxt(out.stdout.splitlines())
    grid = np.full((size + 1, size + 1), np.nan)
    grid[xyz[:, 1].round().astype(int), xyz[:, 0].round().astype(int)] = xyz[:, 2]
    return grid, seconds


def compare(a, b, zrange):
    d = np.abs(a - b)
    n = d.shape[0]
    i, j = np.indices(d.shape)
    edge = np.minimum(np.minimum(i, j), np.minimum(n - 1 - i, n - 1 - j))
    bands = [(0, 16), (16, 100), (100, n)]
    parts = [f"max {d.max() / zrange:.3g}", f"mean {d.mean() / zrange:.3g}"]
    for lo, hi in bands:
        m = (edge >= lo) & (edge < hi)
        if m.any():
            parts.append(f"edge {lo}-{min(hi, n // 2)}: mean {d[m].mean() / zrange:.3g}")
    return ", ".join(parts)


def main():
    args = sys.argv[1:]
    opts = take_options(
        args, {"--layouts": "lines,wells", "--size": "1000", "--tight": "1e-3", "--max-iterations": "100000"}
    )
    scratch = os.path.abspath(args[0])
    os.makedirs(scratch, exist_ok=True)
    size = int(opts["--size"])
    for layout in opts["--layouts"].split(","):
        xs, ys, zs = snapped(layout, size)
        path = os.path.join(scratch, f"{layout}_{size}_snapped.xyz")
        np.savetxt(path, np.column_stack([xs, ys, zs]), fmt="%.0f %.0f %.6f")
        zrange = zs.max() - zs.min()
        load = os.getloadavg()[0]
        mine, t_ours = ours(xs, ys, zs, size + 1, scratch)
        tight = [f"-C{opts['--tight']}", f"-N{opts['--max-iterations']}"]
        gmts = {
            "GMT default": gmt(path, size, ["-T0.25"], scratch, f"{layout}_default"),
            "GMT tight": gmt(path, size, ["-T0.25"] + tight, scratch, f"{layout}_tight"),
            "GMT tight, no edge tension": gmt(path, size, ["-Ti0.25"] + tight, scratch, f"{layout}_inner"),
        }
        at = (ys.astype(int), xs.astype(int))
        print(
            f"{layout}, {size + 1}^2 nodes, {len(xs)} anchored nodes, z range {zrange:.1f}, "
            f"load {load:.1f} / {os.getloadavg()[0]:.1f}; tight = -C{opts['--tight']}"
        )
        print(f"  ours: {t_ours:.1f} s, max |z - data| {np.abs(mine[at] - zs).max() / zrange:.3g}")
        for name, (g, seconds) in gmts.items():
            print(f"  {name}: {seconds:.1f} s, max |z - data| {np.abs(g[at] - zs).max() / zrange:.3g}")
        g_default, g_tight = gmts["GMT default"][0], gmts["GMT tight"][0]
        print(f"  GMT default vs GMT tight: {compare(g_default, g_tight, zrange)}")
        for name, (g, _) in gmts.items():
            print(f"  {name} vs ours: {compare(g, mine, zrange)}", flush=True)


if __name__ == "__main__":
    main()
