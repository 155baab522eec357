"""Times the Python calls users make, ours and the peer's, in one process.

usage: py_bench.py SCRATCH                      timings, interleaved (JSON lines)
       py_bench.py SCRATCH --mem CASE WHO      peak memory one call adds (own process)

BENCH_RUNS sets the rounds (default 7), BENCH_CASES a comma-separated subset of CASES,
BENCH_SKIP a comma-separated list of peer modules to leave out (e.g. scipy, whose
Delaunay takes some 18 s a call on the million-point cases).
py_report.py runs both modes and writes the tables into RESULTS.md.

Every case builds its inputs once, calls each contender once to warm up, then runs
BENCH_RUNS rounds; each round calls every contender once, the order rotated from round
to round, so a busy moment of the shared machine hits all of them alike. It prints
one JSON line per contender with min, median and max and the load average before and
after the case.
"""

import gc
import json
import os
import statistics
import sys
import time

import numpy as np

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, HERE)
import gen_data  # noqa: E402
from timing import loadavg, rounds  # noqa: E402

RUNS = int(os.environ.get("BENCH_RUNS", "7"))
MEM_ONLY = False  # --mem: cases build their inputs and contenders, nothing is timed
GROUP = ""  # the CASES key being run, so that memory runs can find each contender


def interleaved(case, contenders, note=""):
    """contenders: list of (who, fn). Prints one JSON line per contender."""
    if MEM_ONLY:
        return []
    before = loadavg()
    runs = rounds(contenders, RUNS)
    after = loadavg()
    rows = []
    for who, _ in contenders:
        t = runs[who]
        row = {
            "group": GROUP,
            "case": case,
            "who": who,
            "min_s": min(t),
            "median_s": statistics.median(t),
            "max_s": max(t),
            "runs": t,
            "load_before": before,
            "load_after": after,
            "note": note,
        }
        print(json.dumps(row), flush=True)
        rows.append(row)
    return rows


SKIP = {m for m in os.environ.get("BENCH_SKIP", "").split(",") if m}


def safe_import(name):
    if name in SKIP:
        return None
    try:
        return __import__(name)
    except Exception:  # a missing peer is reported as absent, not fatal
        return None


# ---------------------------------------------------------------------------------
# inputs


def grid_path(scratch, n):
    path = os.path.join(scratch, f"grid_{n}.irap")
    gen_data.irap(path, n, n)
    return path


def survey_rows(scratch):
    path = os.path.join(scratch, "survey_10k.txt")
    gen_data.survey(path)
    return np.loadtxt(path, skiprows=1)


def survey_real_rows(scratch):
    path = os.path.join(scratch, "survey_real_200.txt")
    gen_data.survey_real(path)
    return np.loadtxt(path, skiprows=1)


def lattice_xyz(scratch):
    path = os.path.join(scratch, "lattice_1000.xyz")
    gen_data.lattice_points(path)
    return np.loadtxt(path)


# ---------------------------------------------------------------------------------
# cases; each returns a dict who -> fn (for --mem) after registering the timing

XORI, YORI = 450000.0, 6780000.0


def intersect_case(scratch, n, real=False):
    """real: the 200-station horizontal well (survey_real), else the 10,000-station one."""
    import revazuv

    path = grid_path(scratch, n)
    surf_up = revazuv.Surface.load_irap_classic(path) * -1.0  # depths -> z up
    rows = survey_real_rows(scratch) if real else survey_rows(scratch)
    head = (XORI + 1000.0, YORI + 1000.0)
    traj = revazuv.Trajectory.from_stations([tuple(r) for r in rows], head, 0.0)
    fresh = [surf_up + 0.0 for _ in range(RUNS + 1)]

    def ours_warm():
        return traj.intersections(surf_up)

    def ours_first():
        return traj.intersections(fresh.pop())

    contenders = [("revazuv", ours_warm), ("revazuv (first call on the surface)", ours_first)]
    xtgeo = safe_import("xtgeo")
    if xtgeo is not None:
        import pandas as pd

        with open(path) as f:
            vals = np.array(f.read().split()[19:], dtype=float)  # after the 19 header numbers; j rows, i fastest
        z = vals.reshape(n, n).T.copy()  # (ncol, nrow)
        z = np.ma.masked_greater(z, 9e6)
        xs = xtgeo.RegularSurface(ncol=n, nrow=n, xinc=25.0, yinc=25.0, xori=XORI, yori=YORI, values=z)
        pos = [traj.xyz(float(md)) for md in rows[:, 0]]
        df = pd.DataFrame(
            {"X_UTME": [p[0] for p in pos], "Y_UTMN": [p[1] for p in pos], "Z_TVDSS": [-p[2] for p in pos]}
        )
        well = xtgeo.Well(rkb=0.0, xpos=head[0], ypos=head[1], wname="B1", df=df)
        contenders.append(("xtgeo get_surface_picks", lambda: well.get_surface_picks(xs)))
    hits = ours_warm()
    well_text = "200-station horizontal well, stations 30 m apart" if real else "10,000-station well"
    interleaved(
        f"intersect_real_{n}" if real else f"intersect_{n}",
        contenders,
        f"{n} x {n} regular Surface, {well_text}, {len(hits)} crossing(s)",
    )
    return dict(contenders)


def las_case(scratch):
    import tempfile

    import revazuv

    path = os.path.join(scratch, "log_200k.las")
    gen_data.las(path)
    folder = tempfile.mkdtemp()
    os.symlink(os.path.abspath(path), os.path.join(folder, "BENCH-1.las"))

    def load():
        proj = revazuv.GeoData(unit="m")
        well = proj.load_well("BENCH-1", head=(0.0, 0.0), kb=0.0, files=folder)
        return well.sidetrack(well.bores()[0])

    def ours():
        # What the peers return: every curve's values and the depth column once (the
        # curves of one LAS file share it), 20 x 200,000 numbers.
        bore = load()
        names = bore.mnemonics()
        return [bore.log(names[0]).md()] + [bore.log(m).values() for m in names]

    contenders = [("revazuv load + md once + values()", ours), ("revazuv load only", load)]
    for module, label in (("las_rs", "las-rs"), ("lasio", "lasio")):
        peer = safe_import(module)
        if peer is not None:

            def read_arrays(peer=peer):
                las = peer.read(path)
                return [las[c] for c in las.keys()]

            contenders.append((f"{label} read + arrays", read_arrays))
    interleaved(
        "las_load_fetch",
        contenders,
        "LAS 2.0, 200,000 rows x 20 curves (depth and 19 more), every curve fetched: ours the MD once and "
        "each curve's values() as lists of Python floats, the peers one array per curve, depth included "
        "(4,000,000 numbers each side)",
    )
    return dict(contenders)


def trajectory_case(scratch):
    import revazuv

    rows = survey_rows(scratch)
    depths = np.linspace(0.0, 5000.0, 100_000)
    depth_list = depths.tolist()
    stations = [tuple(r) for r in rows]

    def ours():
        t = revazuv.Trajectory.from_stations(stations, (0.0, 0.0), 0.0)
        return [t.xyz(md) for md in depth_list]

    contenders = [("revazuv from_stations + xyz per depth", ours)]
    wpp = safe_import("wellpathpy")
    if wpp is not None:

        def peer():
            dev = wpp.deviation(md=rows[:, 0], inc=rows[:, 1], azi=rows[:, 2])
            pos = dev.minimum_curvature()
            return pos.resample(depths=depths)

        contenders.append(("wellpathpy minimum_curvature + resample", peer))
    interleaved(
        "trajectory", contenders, "10,000-station survey (list of tuples / numpy columns), positions at 100,000 depths"
    )
    return dict(contenders)


def gridding_cases(scratch):
    import revazuv

    path = os.path.join(scratch, "scatter_100k.xyz")
    gen_data.scattered(path)
    xyz = np.loadtxt(path)
    x, y, z = xyz[:, 0], xyz[:, 1], xyz[:, 2]
    geom = revazuv.GridGeometry(0.0, 0.0, 10.0, 10.0, 500, 500)

    def ours_nearest():
        ps = revazuv.PointSet.from_xyz(x, y, z)
        return ps.to_surface(geom, method="nearest")

    contenders = [("revazuv from_xyz + to_surface(nearest)", ours_nearest)]
    scipy = safe_import("scipy")
    if scipy is not None:
        from scipy.interpolate import griddata

        gi, gj = np.meshgrid(np.arange(500) * 10.0, np.arange(500) * 10.0, indexing="ij")
        contenders.append(("scipy griddata(nearest)", lambda: griddata(xyz[:, :2], z, (gi, gj), method="nearest")))
    interleaved(
        "grid_nearest", contenders, "100,000 points from numpy arrays onto 500 x 500 (ours builds the PointSet)"
    )

    small = xyz[:10_000]
    geom2 = revazuv.GridGeometry(0.0, 0.0, 25.0, 25.0, 200, 200)

    def ours_idw():
        ps = revazuv.PointSet.from_xyz(small[:, 0], small[:, 1], small[:, 2])
        return ps.to_surface(geom2, method="idw")

    gi2, gj2 = np.meshgrid(np.arange(200) * 25.0, np.arange(200) * 25.0, indexing="ij")
    q = np.column_stack([gi2.ravel(), gj2.ravel()])

    def numpy_idw():
        # The same algorithm as ours (distance squared, every point), in blocks of nodes.
        out = np.empty(len(q))
        px, py, pz = small[:, 0], small[:, 1], small[:, 2]
        for k in range(0, len(q), 500):
            b = q[k : k + 500]
            d2 = (b[:, 0:1] - px) ** 2 + (b[:, 1:2] - py) ** 2
            w = 1.0 / np.maximum(d2, 1e-24)
            out[k : k + 500] = (w @ pz) / w.sum(1)
        return out

    idw = [("revazuv from_xyz + to_surface(idw)", ours_idw), ("numpy blocks, all points (same algorithm)", numpy_idw)]
    if scipy is not None:
        from scipy.spatial import cKDTree

        def peer_idw():
            d, k = cKDTree(small[:, :2]).query(q, k=12)
            w = 1.0 / np.maximum(d, 1e-12) ** 2
            return (w * small[k, 2]).sum(1) / w.sum(1)

        idw.append(("scipy cKDTree 12-nearest (reference: other algorithm)", peer_idw))
    interleaved(
        "grid_idw",
        idw,
        "10,000 points onto 200 x 200, weights 1/d^2; ours and the numpy row use every point "
        "(400 M point-node pairs), scipy's KD-tree only the 12 nearest: a different, cheaper algorithm",
    )
    return dict(contenders + idw)


def scattered_1m(n=1_000_000):
    rng = np.random.default_rng(7)
    x = rng.uniform(0, 100_000, n)
    y = rng.uniform(0, 100_000, n)
    z = 1000 + 50 * np.sin(x / 7000) + 30 * np.cos(y / 4500)
    return x, y, z


def delaunay_case(scratch, kind):
    import revazuv

    if kind == "lattice":
        xyz = lattice_xyz(scratch)
        x, y, z = (np.ascontiguousarray(xyz[:, k]) for k in range(3))
        what = "1000 x 1000 lattice rotated 17 degrees (nodes of a gridded surface)"
    else:
        x, y, z = scattered_1m()
        what = "1,000,000 uniformly scattered points"

    def ours():
        return revazuv.PointSet.from_xyz(x, y, z).to_tri_surface()

    contenders = [("revazuv from_xyz + to_tri_surface", ours)]
    scipy = safe_import("scipy")
    if scipy is not None:
        from scipy.spatial import Delaunay

        pts = np.column_stack([x, y])
        contenders.append(("scipy.spatial.Delaunay", lambda: Delaunay(pts)))
    triangle = safe_import("triangle")
    if triangle is not None:
        tpts = np.column_stack([x, y])
        # Shewchuk's Triangle: the Delaunay triangulation of the vertices, quietly.
        contenders.append(("Triangle (triangle.triangulate)", lambda: triangle.triangulate({"vertices": tpts}, "Q")))
    interleaved(f"delaunay_1m_{kind}", contenders, what)
    return dict(contenders)


def detect_case(scratch):
    import revazuv

    xyz = lattice_xyz(scratch)
    ps = revazuv.PointSet.from_xyz(xyz[:, 0], xyz[:, 1], xyz[:, 2])
    contenders = [("revazuv detect_topology", lambda: ps.detect_topology())]
    interleaved("detect_grid", contenders, "1000 x 1000 lattice rotated 17 degrees, as bare points")
    return dict(contenders)


def surface_calls_case(scratch, n=4000):
    """Surface calls that only read the lattice: the outline, one iso-line level, a
    coarse value layer and the moving average, on an n x n surface with a hole."""
    import revazuv

    path = grid_path(scratch, n)
    surf = revazuv.Surface.load_irap_classic(path)
    fresh = [surf + 0.0 for _ in range(RUNS + 1)]
    with open(path) as f:
        vals = np.array(f.read().split()[19:], dtype=float)
    z = vals.reshape(n, n)  # rows of constant j, i fastest: (nrow, ncol) as contourpy takes it
    z[z > 9e6] = np.nan
    level = float(np.nanmedian(z))
    contenders = [
        ("revazuv Surface.geometry (first access on a surface)", lambda: fresh.pop().geometry),
        ("revazuv Surface.edge (later accesses)", lambda: surf.edge),
        ("revazuv iso_lines (one level)", lambda: surf.iso_lines(levels=[level])),
        ("revazuv value_layer(stride=512)", lambda: surf.value_layer(stride=512)),
        ("revazuv smooth(20)", lambda: surf.smooth(20)),
    ]
    contourpy = safe_import("contourpy")
    if contourpy is not None:
        xs = XORI + 25.0 * np.arange(n)
        ys = YORI + 25.0 * np.arange(n)
        contenders.append(("contourpy lines (one level)", lambda: contourpy.contour_generator(xs, ys, z).lines(level)))
    scipy = safe_import("scipy")
    if scipy is not None:
        from scipy.ndimage import uniform_filter

        def box_filter():
            # NaN-aware 41 x 41 box mean: sums of values and of the defined mask.
            ok = np.isfinite(z)
            num = uniform_filter(np.where(ok, z, 0.0), 41, mode="constant")
            den = uniform_filter(ok.astype(float), 41, mode="constant")
            return np.where(ok, num / den, np.nan)

        contenders.append(("scipy.ndimage uniform_filter, NaN-aware (41 x 41)", box_filter))
    interleaved(
        f"surface_calls_{n}",
        contenders,
        f"{n} x {n} regular Surface with an undefined disc; the iso-line level is the median depth",
    )
    return dict(contenders)


def nearest_case(scratch):
    """PointSet.nearest on a million scattered points, 1000 queries per call."""
    import revazuv

    x, y, z = scattered_1m()
    ps = revazuv.PointSet.from_xyz(x, y, z)
    fresh = [revazuv.PointSet.from_xyz(x, y, z) for _ in range(RUNS + 1)]
    rng = np.random.default_rng(11)
    qs = [(float(a), float(b)) for a, b in zip(rng.uniform(0, 100_000, 1000), rng.uniform(0, 100_000, 1000))]

    def ours():
        return [ps.nearest(a, b) for a, b in qs]

    contenders = [
        ("revazuv PointSet.nearest x 1000 (later queries)", ours),
        ("revazuv PointSet.nearest, first query on a set (builds the index)", lambda: fresh.pop().nearest(*qs[0])),
    ]
    scipy = safe_import("scipy")
    if scipy is not None:
        from scipy.spatial import cKDTree

        tree = cKDTree(np.column_stack([x, y]))
        contenders.append(("scipy cKDTree.query x 1000 (tree built once)", lambda: [tree.query(q) for q in qs]))
    interleaved("nearest_1m", contenders, "1,000,000 scattered points; 1000 single queries per call")
    return dict(contenders)


CASES = {
    "trajectory": trajectory_case,
    "gridding": gridding_cases,
    "intersect_250": lambda s: intersect_case(s, 250),
    "intersect_1000": lambda s: intersect_case(s, 1000),
    "intersect_2000": lambda s: intersect_case(s, 2000),
    "intersect_real_1000": lambda s: intersect_case(s, 1000, real=True),
    "intersect_real_2000": lambda s: intersect_case(s, 2000, real=True),
    "las_load_fetch": las_case,
    "detect_grid": detect_case,
    "delaunay_1m_lattice": lambda s: delaunay_case(s, "lattice"),
    "delaunay_1m_scattered": lambda s: delaunay_case(s, "scattered"),
    "surface_calls_4000": surface_calls_case,
    "nearest_1m": nearest_case,
}


def rss_kb(field):
    with open("/proc/self/status") as f:
        for line in f:
            if line.startswith(field):
                return int(line.split()[1])
    return 0


def release_free_memory():
    """Hands the allocator's free pages back, so the resident size counts live memory only."""
    try:
        import ctypes

        ctypes.CDLL("libc.so.6").malloc_trim(0)
    except (OSError, AttributeError):
        pass


def memory(scratch, case, who):
    """Peak memory one call adds, in a process of its own: the call's inputs are built
    first, then the peak resident size is reset and the call made once; the result is
    held until the peak is read, as the caller would hold it."""
    global MEM_ONLY, RUNS
    MEM_ONLY = True
    RUNS = 1
    fns = CASES[case](scratch)
    if who not in fns:
        raise SystemExit(f"{case}: no contender {who!r}; have {sorted(fns)}")
    fn = fns[who]
    gc.collect()
    release_free_memory()
    with open("/proc/self/clear_refs", "w") as f:  # resets the peak to the current size
        f.write("5")
    base = rss_kb("VmRSS")
    t0 = time.perf_counter()
    result = fn()
    seconds = time.perf_counter() - t0
    peak = rss_kb("VmHWM")
    del result
    print(
        json.dumps(
            {
                "group": case,
                "who": who,
                "added_peak_mb": (peak - base) / 1024,
                "base_mb": base / 1024,
                "seconds": seconds,
            }
        ),
        flush=True,
    )


def main():
    global GROUP
    scratch = sys.argv[1]
    os.makedirs(scratch, exist_ok=True)
    if len(sys.argv) > 2 and sys.argv[2] == "--mem":
        memory(scratch, sys.argv[3], sys.argv[4])
        return
    only = os.environ.get("BENCH_CASES")
    for name, fn in CASES.items():
        if only and name not in only.split(","):
            continue
        GROUP = name
        try:
            fn(scratch)
        except Exception as exc:
            print(json.dumps({"group": name, "case": name, "error": f"{type(exc).__name__}: {exc}"}), flush=True)


if __name__ == "__main__":
    main()
