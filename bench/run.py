"""Runs the core driver and the peer scripts on the same inputs and writes RESULTS.md.

usage: run.py DRIVER SCRATCH OUT.md
"""

import json
import os
import platform
import subprocess
import sys

HERE = os.path.dirname(os.path.abspath(__file__))

# ours-case -> (peer-case, peer) pairs whose ratio (ours / peer) is reported
COMPARE = {
    "irap_read": [("irap_read", "xtgeo"), ("irap_read", "surfio")],
    "irap_write": [("irap_write", "xtgeo"), ("irap_write", "surfio")],
    "las_read": [("las_read", "lasio"), ("las_read", "las-rs")],
    "grid_nearest": [("grid_nearest", "scipy")],
    "trajectory": [("trajectory", "wellpathpy")],
    "delaunay": [("delaunay", "scipy")],
    "container_save": [("zstd_compress", "libzstd")],
    "container_open": [("zstd_decompress", "libzstd")],
}


def json_lines(cmd):
    print("+", " ".join(cmd), file=sys.stderr, flush=True)
    proc = subprocess.run(cmd, capture_output=True, text=True)
    if proc.returncode != 0:
        print(proc.stderr, file=sys.stderr)
    rows = []
    for line in proc.stdout.splitlines():
        line = line.strip()
        if line.startswith("{"):
            rows.append(json.loads(line))
    return rows


def machine():
    cores = os.cpu_count()
    mem = "?"
    try:
        with open("/proc/meminfo") as f:
            kb = int(f.readline().split()[1])
            mem = f"{kb / 1024 / 1024:.1f} GiB"
    except OSError:
        pass
    cpu = platform.processor() or platform.machine()
    try:
        with open("/proc/cpuinfo") as f:
            for line in f:
                if line.startswith("model name"):
                    cpu = line.split(":", 1)[1].strip()
                    break
    except OSError:
        pass
    return cores, mem, cpu


def fmt_s(v):
    return f"{v * 1000:.1f} ms" if v < 10 else f"{v:.2f} s"


def main():
    driver, scratch, out = sys.argv[1:4]
    ours = json_lines([driver, scratch])
    peers = json_lines([sys.executable, os.path.join(HERE, "peers.py"), scratch])
    peer_rows = {(r["case"], r["peer"]): r for r in ours + peers if "peer" in r}
    ours_rows = {r["case"]: r for r in ours if "peer" not in r}

    cores, mem, cpu = machine()
    lines = [
        "# Benchmark results",
        "",
        f"Machine: {cores} cores, {mem}, {cpu}. Medians over repeated runs, in-process timing.",
        "",
        "| case | revazuv | peer | peer time | ratio (ours / peer) | note |",
        "|---|---|---|---|---|---|",
    ]
    for case, r in ours_rows.items():
        if "error" in r:
            lines.append(f"| {case} | failed: {r['error']} | | | | |")
            continue
        note = r.get("note", "")
        pairs = COMPARE.get(case, [])
        shown = False
        for pcase, peer in pairs:
            p = peer_rows.get((pcase, peer))
            if p is None:
                continue
            shown = True
            if "error" in p:
                lines.append(f"| {case} | {fmt_s(r['median_s'])} | {peer} | failed: {p['error']} | | {note} |")
            else:
                ratio = r["median_s"] / p["median_s"]
                lines.append(
                    f"| {case} | {fmt_s(r['median_s'])} | {peer} | {fmt_s(p['median_s'])} | {ratio:.2f} | {note} |"
                )
        if not shown:
            lines.append(f"| {case} | {fmt_s(r['median_s'])} | (none) | | | {note} |")
    lines += ["", "A ratio below 1 means revazuv is faster.", ""]
    # The sections after this table (GMT, Python) are written by other scripts: keep them.
    kept = ""
    if os.path.exists(out):
        with open(out) as f:
            doc = f.read()
        if "\n## " in doc:
            kept = doc[doc.index("\n## ") + 1 :]
    with open(out, "w") as f:
        f.write("\n".join(lines) + ("\n" + kept if kept else ""))
    print("\n".join(lines))


if __name__ == "__main__":
    main()
