"""Minimum curvature against GMT surface on the same points and lattices.

usage: mincurv_gmt.py DRIVER SCRATCH RESULTS.md [--before DRIVER] [--runs N] [--sizes N,N,...]

For n x n lattices (unit spacing, 100, 500, 1000) with 10, 100 and 1000 points per
10,000 nodes, scattered uniformly with a smooth z, runs the driver's `mincurv`
mode and `gmt surface -T0.25`, each in a process of its own, and writes the table
into the section "Minimum curvature against GMT surface" of RESULTS.md.

The contenders (ours, GMT, and with --before a second driver built from an earlier
commit) run interleaved: N rounds (default 3), each running every contender once in
an order rotated from round to round; the table gives median, min and max wall time,
the peak memory of the median run and the load average around the case.
"""

import json
import math
import os
import random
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


def stats(values):
    v = sorted(values)
    return {"median": v[len(v) // 2], "min": v[0], "max": v[-1]}


def interleaved_children(contenders, runs, cwd):
    """Runs each contender (name -> command) in a process of its own, `runs` rounds with
    the order rotated. Ours (a driver printing JSON) is timed in process, GMT by its
    process's wall time. Returns ({name: median/min/max, rss and output of the median
    run, or None when every run failed}, (load before, load after))."""
    names = list(contenders)
    runs_of = {name: [] for name in names}
    load0 = os.getloadavg()[0]
    for r in range(runs):
        for name in names[r % len(names) :] + names[: r % len(names)]:
            # GMT's history file stays in the working directory.
            proc, wall, rss = run_child(contenders[name], cwd=cwd)
            out = None
            if proc.returncode == 0 and name != "gmt":
                out = json.loads(proc.stdout.strip().splitlines()[-1])
            runs_of[name].append({"ok": proc.returncode == 0, "wall": wall, "rss": rss, "out": out})
    load1 = os.getloadavg()[0]
    summary = {}
    for name in names:
        ok = [x for x in runs_of[name] if x["ok"]]
        if not ok:
            summary[name] = None
            continue
        secs = [x["out"]["seconds"] if x["out"] else x["wall"] for x in ok]
        st = stats(secs)
        med = ok[secs.index(st["median"])]
        summary[name] = dict(st, rss=med["rss"], out=med["out"])
    return summary, (load0, load1)


def beside_gmt(driver, before, points, n, runs, scratch):
    """Ours (and `before`, a second driver, when given) beside GMT `surface -T0.25` on the
    points file `points` gridded on n x n unit nodes: interleaved_children's result."""
    grd = os.path.join(scratch, "gmt_out.nc")
    contenders = {
        "ours": [driver, "mincurv", points, str(n)],
        "gmt": ["gmt", "surface", points, f"-R0/{n - 1}/0/{n - 1}", "-I1", "-T0.25", f"-G{grd}"],
    }
    if before:
        contenders["before"] = [before, "mincurv", points, str(n)]
    return interleaved_children(contenders, runs, scratch)


def take_options(args, opts):
    """Moves each "--name value" pair of opts' names out of args into opts (the defaults)."""
    for key in list(opts):
        if key in args:
            k = args.index(key)
            opts[key] = args[k + 1]
            del args[k : k + 2]
    return opts


def main():
    args = sys.argv[1:]
    opts = take_options(args, {"--before": None, "--runs": "3", "--sizes": "100,500,1000"})
    driver, scratch, results = args[:3]
    # The children run inside the scratch folder, so every path they get is absolute.
    driver, scratch = os.path.abspath(driver), os.path.abspath(scratch)
    before, runs = opts["--before"] and os.path.abspath(opts["--before"]), int(opts["--runs"])
    sizes = [int(v) for v in opts["--sizes"].split(",")]
    os.makedirs(scratch, exist_ok=True)
    rows = []
    for n in sizes:
        for per in (10, 100, 1000):
            pts = os.path.join(scratch, f"mincurv_{n}_{per}.xyz")
            count = write_points(pts, n, per, seed=n * 7 + per)
            summary, load = beside_gmt(driver, before, pts, n, runs, scratch)
            row = {"n": n, "per": per, "points": count, "load": load, **summary}
            print(json.dumps(row), flush=True)
            rows.append(row)

    def cell(c):
        if not c:
            return "failed"
        return f"{c['median'] * 1000:.0f} ms ({c['min'] * 1000:.0f}-{c['max'] * 1000:.0f})"

    lines = [
        SECTION,
        "",
        f"Interleaved runs ({runs} rounds, order rotated), median (min-max). Ours: factor + solve timed",
        "in-process, residual = ||A z - b|| / ||b||. GMT: wall time of the `gmt surface` process",
        "(includes reading the text points and writing the grid, a few ms at these sizes). Memory:",
        "peak resident set of the median run's process. Load: load average before / after the case.",
        "",
        "| lattice | points | revazuv | levels | residual | memory | GMT surface | GMT memory | ratio |"
        + (" before | " if before else "")
        + " load |",
        "|---|---|---|---|---|---|---|---|---|" + ("---|" if before else "") + "---|",
    ]
    for r in rows:
        o, g = r["ours"], r["gmt"]
        ratio = f"{o['median'] / g['median']:.2f}" if o and g else ""
        out = o["out"] if o else None
        line = (
            f"| {r['n']} x {r['n']} | {r['points']} | {cell(o)} | {out['levels'] if out else ''} | "
            f"{out['residual'] if out else ''} | {o['rss'] if o else float('nan'):.0f} MiB | {cell(g)} | "
            f"{g['rss'] if g else float('nan'):.0f} MiB | {ratio} |"
        )
        if before:
            line += f" {cell(r.get('before'))} |"
        line += f" {r['load'][0]:.1f} / {r['load'][1]:.1f} |"
        lines.append(line)
    text = open(results).read() if os.path.exists(results) else "# Benchmark results\n"
    tail = ""
    if SECTION in text:
        # Only this section is replaced: the sections after it stay as they are.
        start = text.index(SECTION)
        end = text.find("\n## ", start + len(SECTION))
        tail = "" if end < 0 else "\n" + text[end + 1 :]
        text = text[:start].rstrip() + "\n"
    open(results, "w").write(text.rstrip() + "\n\n" + "\n".join(lines) + "\n" + tail)


if __name__ == "__main__":
    main()
