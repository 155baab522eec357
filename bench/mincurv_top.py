"""Minimum curvature on a real faulted top at several spacings, beside GMT surface.

usage: mincurv_top.py DRIVER SCRATCH TOP.fgr [--before DRIVER] [--runs N]
                      [--spacings 30,28,26,25,24,22,20]

3,000 of the defined nodes of an IRAP classic grid (the top: shared/data/irap/
topreek_rota.fgr), taken evenly in file order (the k-th of 3,000 is defined node
k * count / 3000), gridded on the top's lattice at each spacing (same origin and
extent), in the lattice's own frame with the spacing as unit: the driver's `mincurv`
mode (n columns, rows rows) and `gmt surface -T0.25` on the same points, each in a
process of its own, interleaved (bench/mincurv_gmt.py). Prints one JSON line per
spacing and a markdown table with the load average before / after each.
"""

import json
import math
import os
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from mincurv_gmt import interleaved_children, take_options  # noqa: E402


def top_nodes(path, count=3000):
    words = open(path).read().split()
    ny, xinc, yinc, nx = int(words[1]), float(words[2]), float(words[3]), int(words[8])
    values = words[19:]
    defined = []
    for j in range(ny):
        for i in range(nx):
            v = float(values[j * nx + i])
            if v < 9999900.0 - 1.0:
                defined.append((i, j, v))
    return [defined[k * len(defined) // count] for k in range(count)], nx, ny, xinc, yinc


def main(args):
    opts = {"--before": None, "--runs": "1", "--spacings": "30,28,26,25,24,22,20"}
    take_options(args, opts)
    driver, scratch, top = (os.path.abspath(a) for a in args[:3])
    before, runs = opts["--before"] and os.path.abspath(opts["--before"]), int(opts["--runs"])
    os.makedirs(scratch, exist_ok=True)
    nodes, nx, ny, xinc, yinc = top_nodes(top)
    rows = []
    for spacing in (float(s) for s in opts["--spacings"].split(",")):
        ncol = int(math.floor((nx - 1) * xinc / spacing + 1e-9)) + 1
        nrow = int(math.floor((ny - 1) * yinc / spacing + 1e-9)) + 1
        path = os.path.join(scratch, f"top_{spacing:g}.xyz")
        with open(path, "w") as f:
            for i, j, v in nodes:
                f.write(f"{i * xinc / spacing!r} {j * yinc / spacing!r} {v!r}\n")
        grd = os.path.join(scratch, "gmt_out.nc")
        contenders = {"ours": [driver, "mincurv", path, str(ncol), str(nrow)]}
        if before:
            contenders["before"] = [before, "mincurv", path, str(ncol), str(nrow)]
        contenders["gmt"] = ["gmt", "surface", path, f"-R0/{ncol - 1}/0/{nrow - 1}", "-I1", "-T0.25", f"-G{grd}"]
        summary, load = interleaved_children(contenders, runs, scratch)
        row = {"spacing": spacing, "nodes": ncol * nrow, "load": load, **summary}
        print(json.dumps(row), flush=True)
        rows.append(row)

    def cell(c):
        if not c:
            return "failed"
        its = f", {c['out']['iterations']} it." if c.get("out") else ""
        return f"{c['median']:.2f} s{its}, {c['rss']:.0f} MiB"

    print("\n| spacing | nodes | ours |" + (" before |" if before else "") + " GMT | load |")
    print("|---|---|---|" + ("---|" if before else "") + "---|---|")
    for r in rows:
        line = f"| {r['spacing']:g} m | {r['nodes']:,} | {cell(r['ours'])} |"
        if before:
            line += f" {cell(r.get('before'))} |"
        print(line + f" {cell(r['gmt'])} | {r['load'][0]:.1f} / {r['load'][1]:.1f} |", flush=True)


if __name__ == "__main__":
    main(sys.argv[1:])
