"""Generates the benchmark inputs once into a scratch folder (numpy only)."""

import math
import os
import sys

import numpy as np

SCRATCH = sys.argv[1] if len(sys.argv) > 1 else os.path.join(os.path.dirname(__file__), "scratch")


def irap(path, ncol=2000, nrow=2000):
    if os.path.exists(path):
        return
    rng = np.random.default_rng(1)
    xori, yori, xinc, yinc = 450000.0, 6780000.0, 25.0, 25.0
    i = np.arange(ncol)[:, None]
    j = np.arange(nrow)[None, :]
    z = 1700.0 + 40.0 * np.sin(i / 97.0) * np.cos(j / 61.0) + rng.normal(0, 0.5, (ncol, nrow))
    z = np.round(z, 4)
    z[(i - 300) ** 2 + (j - 500) ** 2 < 150**2] = 9999900.0  # an undefined patch
    with open(path, "w") as f:
        f.write(f"-996 {nrow} {xinc} {yinc}\n")
        f.write(f"{xori} {xori + (ncol - 1) * xinc} {yori} {yori + (nrow - 1) * yinc}\n")
        f.write(f"{ncol} 0 {xori} {yori}\n")
        f.write("0  0  0  0  0  0  0\n")
        # IRAP classic stores rows of constant j with i fastest.
        flat = z.T.reshape(-1)
        for k in range(0, flat.size, 6):
            f.write(" ".join(f"{v:.4f}" for v in flat[k : k + 6]) + "\n")


def las(path, nrows=200_000, ncurves=20):
    if os.path.exists(path):
        return
    rng = np.random.default_rng(2)
    depth = 1000.0 + 0.1524 * np.arange(nrows)
    data = rng.normal(50, 10, (nrows, ncurves - 1)).round(4)
    data[rng.random((nrows, ncurves - 1)) < 0.01] = -999.25
    names = [f"C{k:02d}" for k in range(1, ncurves)]
    with open(path, "w") as f:
        f.write("~VERSION INFORMATION\n VERS.   2.0 : CWLS LOG ASCII STANDARD - VERSION 2.0\n")
        f.write(" WRAP.   NO  : ONE LINE PER DEPTH STEP\n")
        f.write("~WELL INFORMATION\n")
        f.write(f" STRT.M  {depth[0]:.4f} : START DEPTH\n STOP.M  {depth[-1]:.4f} : STOP DEPTH\n")
        f.write(" STEP.M  0.1524 : STEP\n NULL.   -999.25 : NULL VALUE\n WELL.   BENCH-1 : WELL\n")
        f.write("~CURVE INFORMATION\n DEPT.M : DEPTH\n")
        for n in names:
            f.write(f" {n}.API : CURVE {n}\n")
        f.write("~PARAMETER INFORMATION\n BHT.DEGC 35.5 : BOTTOM HOLE TEMPERATURE\n")
        f.write("~ASCII\n")
        block = np.column_stack([depth, data])
        np.savetxt(f, block, fmt="%.4f", delimiter=" ")


def survey(path, n=10_000):
    if os.path.exists(path):
        return
    md = np.linspace(0.0, 5000.0, n)
    inc = np.clip(md / 40.0, 0, 60.0)
    azi = (30.0 + 0.01 * md) % 360.0
    np.savetxt(path, np.column_stack([md, inc, azi]), fmt="%.6f", header="md inc azi", comments="")


def survey_real(path, n=200, spacing=30.0, landing_tvd=1690.0, swing=8.0):
    """A real-like horizontal well: 200 stations 30 m apart, vertical to the kick-off,
    a build of 3 degrees per 30 m to horizontal near the surface of irap() (depths
    about 1700 m), then a horizontal section whose inclination swings 90 +- 8 degrees
    every 700 m, so that it crosses that surface 8 times. Its pieces are as short as the grid's cells, so the exact mesh scale is
    needed."""
    if os.path.exists(path):
        return
    radius = spacing / math.radians(3.0)  # the build's radius of curvature
    kop = landing_tvd - radius
    md = spacing * np.arange(n)
    land = kop + radius * math.pi / 2
    inc = np.where(md <= kop, 0.0, np.clip((md - kop) / spacing * 3.0, 0.0, 90.0))
    flat = md > land
    inc[flat] = 90.0 + swing * np.sin(2 * math.pi * (md[flat] - land) / 700.0)
    azi = np.full(n, 30.0)
    np.savetxt(path, np.column_stack([md, inc, azi]), fmt="%.6f", header="md inc azi", comments="")


def scattered(path, n=100_000):
    if os.path.exists(path):
        return
    rng = np.random.default_rng(3)
    x = rng.uniform(0, 5000, n)
    y = rng.uniform(0, 5000, n)
    z = 1000 + 50 * np.sin(x / 700) + 30 * np.cos(y / 450)
    np.savetxt(path, np.column_stack([x, y, z]), fmt="%.6f")


def lattice_points(path, n=1000, rot=17.0):
    if os.path.exists(path):
        return
    th = math.radians(rot)
    i, j = np.meshgrid(np.arange(n), np.arange(n), indexing="ij")
    x = 1000 + i * 25 * math.cos(th) - j * 25 * math.sin(th)
    y = 2000 + i * 25 * math.sin(th) + j * 25 * math.cos(th)
    z = 100 + 0.01 * i + 0.02 * j
    np.savetxt(path, np.column_stack([x.ravel(), y.ravel(), z.ravel()]), fmt="%.6f")


if __name__ == "__main__":
    os.makedirs(SCRATCH, exist_ok=True)
    irap(os.path.join(SCRATCH, "grid_2000.irap"))
    las(os.path.join(SCRATCH, "log_200k.las"))
    survey(os.path.join(SCRATCH, "survey_10k.txt"))
    scattered(os.path.join(SCRATCH, "scatter_100k.xyz"))
    lattice_points(os.path.join(SCRATCH, "lattice_1000.xyz"))
    print(SCRATCH)
