"""Minimum curvature against GMT surface on the same points and lattices.

usage: mincurv_gmt.py DRIVER SCRATCH RESULTS.md

For n x n lattices (unit spacing, 100, 500, 1000) with 10, 100 and 1000 points per
10,000 nodes, scattered uniformly with a smooth z, runs the driver's `mincurv`
mode and `gmt surface -T0.25`, each in a process of its own, and writes the table
into the section "Minimum curvature against GMT surface" of RESULTS.md.
"""
import json
import math
import os
import random
import resource
import subprocess
import sys
import time

SECTION = "## Minimum curvature against GMT surface"


def write_points(path, n, per_10k, seed):
    rng = random.Random(seed)
    count = max(4, n * n * per_10k // 10000)
    with open(path, "w") as f:
        for _ in range(count):
            x, y = rng.uniform(0, n - 1), rng.uniform(0, n - 1)
            z = 1600 + 100 * math.sin(x / n * 5) * math.cos(y / n * 3) + 0.02 * x
            f.write(f"{x:.6f} {y:.6f} {z:.4f}\n")
    return count


def run_child(cmd, cwd=None):
    """Wall time and peak memory (MiB) of one child process."""
    t0 = time.perf_counter()
    proc = subprocess.run(["/usr/bin/time", "-f", "MAXRSS %M"] + cmd, capture_output=True, text=True, cwd=cwd)
    elapsed = time.perf_counter() - t0
    rss = next((float(l.split()[1]) / 1024 for l in proc.stderr.splitlines() if l.startswith("MAXRSS")), float("nan"))
    return proc, elapsed, rss


def main():
    driver, scratch, results = sys.argv[1:4]
    os.makedirs(scratch, exist_ok=True)
    rows = []
    for n in (100, 500, 1000):
        for per in (10, 100, 1000):
            pts = os.path.join(scratch, f"mincurv_{n}_{per}.xyz")
            count = write_points(pts, n, per, seed=n * 7 + per)
            proc, wall, rss = run_child([driver, "mincurv", pts, str(n)])
            ours = json.loads(proc.stdout.strip().splitlines()[-1]) if proc.returncode == 0 else None
            grd = os.path.join(scratch, "gmt_out.nc")
            gproc, gwall, grss = run_child(["gmt", "surface", pts, f"-R0/{n - 1}/0/{n - 1}", "-I1", "-T0.25",
                                            f"-G{grd}"], cwd=scratch)  # its history file stays there
            row = {"n": n, "per": per, "points": count, "ours": ours, "ours_rss": rss,
                   "gmt_s": gwall if gproc.returncode == 0 else None, "gmt_rss": grss}
            print(json.dumps(row), flush=True)
            rows.append(row)
    lines = [SECTION, "",
             "Ours: factor + solve timed in-process, residual = ||A z - b|| / ||b||. GMT: wall time of the",
             "`gmt surface` process (includes reading the text points and writing the grid, a few ms at",
             "these sizes). Memory: peak resident set of each process.", "",
             "| lattice | points | revazuv | levels | residual | memory | GMT surface | GMT memory | ratio |",
             "|---|---|---|---|---|---|---|---|---|"]
    for r in rows:
        o = r["ours"]
        ours_s = f"{o['seconds'] * 1000:.1f} ms" if o else "failed"
        gmt_s = f"{r['gmt_s'] * 1000:.1f} ms" if r["gmt_s"] else "failed"
        ratio = f"{o['seconds'] / r['gmt_s']:.2f}" if o and r["gmt_s"] else ""
        lines.append(f"| {r['n']} x {r['n']} | {r['points']} | {ours_s} | {o['levels'] if o else ''} | "
                     f"{o['residual'] if o else ''} | {r['ours_rss']:.0f} MiB | {gmt_s} | {r['gmt_rss']:.0f} MiB | "
                     f"{ratio} |")
    text = open(results).read() if os.path.exists(results) else "# Benchmark results\n"
    tail = ""
    if SECTION in text:
        # Only this section is replaced: the sections after it stay as they are.
        start = text.index(SECTION)
        end = text.find("\n## ", start + len(SECTION))
        tail = "" if end < 0 else "\n" + text[end + 1:]
        text = text[:start].rstrip() + "\n"
    open(results, "w").write(text.rstrip() + "\n\n" + "\n".join(lines) + "\n" + tail)


if __name__ == "__main__":
    main()
