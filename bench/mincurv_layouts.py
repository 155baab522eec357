"""Minimum curvature beside GMT surface on the layouts that stress it.

usage: mincurv_layouts.py DRIVER SCRATCH [--before DRIVER] [--runs N] [--sizes 1000,2000]
                          [--layouts random1k,random10k,random100k,lines,wells,track]

Layouts on n x n unit lattices, z from one smooth surface:
  random1k / random10k / random100k  1,000 / 10,000 / 100,000 points scattered uniformly
  lines    four survey lines crossing the lattice, a point per node of their length
           (3,912 points at 1000, 7,824 at 2000)
  wells    30 well-top clusters of 1 to 3 points each
  track    a wavy survey line (80%) and a cluster (20%), 10,000 points (the tests' layout)

Each contender (ours: the driver's `mincurv` mode; GMT: `gmt surface -T0.25`; with
--before a second driver) runs in a process of its own, interleaved: N rounds (default 1),
the order rotated from round to round. Ours reports the in-process factor + solve time,
GMT the process's wall time; peak memory is the process's resident peak (`/usr/bin/time`).
Prints one JSON line per case and a markdown table at the end, with the load average
before / after each case.
"""

import json
import math
import os
import random
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from mincurv_gmt import beside_gmt, take_options  # noqa: E402


def smooth_z(x, y, n):
    return 1600 + 100 * math.sin(x / n * 5) * math.cos(y / n * 3) + 0.02 * x


def random_points(n, count, seed):
    rng = random.Random(seed)
    return [(rng.uniform(0, n - 1), rng.uniform(0, n - 1)) for _ in range(count)]


def survey_lines(n):
    # Four oblique lines, a few hundred nodes apart, each crossing most of the lattice
    # with a point at every node of its length: dense along, empty across.
    pts = []
    length = int(0.978 * n)
    for k in range(4):
        y0 = (0.15 + 0.22 * k) * n
        for i in range(length):
            t = i / (length - 1)
            x = 0.01 * n + t * 0.978 * n
            y = y0 + 0.1 * n * t + 0.01 * n * math.sin(6.0 * t + k)
            pts.append((x, min(max(y, 0.0), n - 1.0)))
    return pts


def well_clusters(n, seed):
    rng = random.Random(seed)
    pts = []
    for _ in range(30):
        cx, cy = rng.uniform(0.02 * n, 0.98 * n), rng.uniform(0.02 * n, 0.98 * n)
        for _ in range(rng.randint(1, 3)):
            pts.append((cx + rng.uniform(-2, 2), cy + rng.uniform(-2, 2)))
    return pts


def track(n, count):
    pts = []
    line, cluster = count * 4 // 5, count - count * 4 // 5
    for k in range(line):
        t = k / (line - 1)
        pts.append((0.04 * n + t * 0.92 * n, 0.1 * n + t * 0.7 * n + 0.03 * n * math.sin(9.0 * t)))
    for k in range(cluster):
        a, r = 2.399963 * k, 0.03 * n * math.sqrt((k + 0.5) / cluster)
        pts.append((0.7 * n + r * math.cos(a), 0.24 * n + r * math.sin(a)))
    return pts


def layout_points(name, n):
    if name.startswith("random"):
        count = {"random1k": 1000, "random10k": 10000, "random100k": 100000}[name]
        return random_points(n, count, seed=n * 7 + count)
    if name == "lines":
        return survey_lines(n)
    if name == "wells":
        return well_clusters(n, seed=n + 39)
    if name == "track":
        return track(n, 10000)
    raise SystemExit(f"unknown layout {name}")


def main():
    args = sys.argv[1:]
    opts = {
        "--before": None,
        "--runs": "1",
        "--sizes": "1000,2000",
        "--layouts": "random1k,random10k,random100k,lines,wells,track",
    }
    take_options(args, opts)
    driver, scratch = (os.path.abspath(a) for a in args[:2])
    before, runs = opts["--before"] and os.path.abspath(opts["--before"]), int(opts["--runs"])
    os.makedirs(scratch, exist_ok=True)
    rows = []
    for n in (int(v) for v in opts["--sizes"].split(",")):
        for layout in opts["--layouts"].split(","):
            path = os.path.join(scratch, f"{layout}_{n}.xyz")
            pts = layout_points(layout, n)
            with open(path, "w") as f:
                for x, y in pts:
                    f.write(f"{x:.6f} {y:.6f} {smooth_z(x, y, n):.4f}\n")
            summary, load = beside_gmt(driver, before, path, n, runs, scratch)
            row = {"n": n, "layout": layout, "points": len(pts), "load": load, **summary}
            print(json.dumps(row), flush=True)
            rows.append(row)

    def cell(c):
        if not c:
            return "failed"
        if c["min"] == c["max"]:
            return f"{c['median']:.1f} s, {c['rss']:.0f} MiB"
        return f"{c['median']:.1f} s ({c['min']:.1f}-{c['max']:.1f}), {c['rss']:.0f} MiB"

    head = "| lattice | layout | points | ours | iterations / refinements | GMT | time ratio | memory ratio |"
    print("\n" + head + (" before |" if before else "") + " load |")
    print("|---|---|---|---|---|---|---|---|" + ("---|" if before else "") + "---|")
    for r in rows:
        o, g = r["ours"], r["gmt"]
        its = f"{o['out']['iterations']} / {o['out']['refinements']}" if o and o["out"] else ""
        tr = f"{o['median'] / g['median']:.2f}" if o and g else ""
        mr = f"{o['rss'] / g['rss']:.1f}" if o and g else ""
        line = f"| {r['n']}^2 | {r['layout']} | {r['points']} | {cell(o)} | {its} | {cell(g)} | {tr} | {mr} |"
        if before:
            line += f" {cell(r.get('before'))} |"
        print(line + f" {r['load'][0]:.1f} / {r['load'][1]:.1f} |", flush=True)


if __name__ == "__main__":
    main()
