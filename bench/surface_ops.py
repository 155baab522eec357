"""Times the regular and structured surface calls beside numpy / scipy, in one process.

usage: surface_ops.py SCRATCH [CASE ...]

Cases: smooth, extrapolate, idw, structured, infer_grid, stats (default: all). Each
case builds its inputs once, warms every contender up, then runs BENCH_RUNS rounds
(default 5) with the order rotated from round to round; it prints one line per
contender (min / median / max in ms) and the load average before and after, and says
whether ours and the peer's results agree.
"""

import os
import statistics
import sys

import numpy as np

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, HERE)
import gen_data  # noqa: E402
from timing import loadavg, rounds  # noqa: E402

RUNS = int(os.environ.get("BENCH_RUNS", "5"))


def interleaved(case, contenders):
    before = loadavg()[0]
    runs = rounds(contenders, RUNS)
    after = loadavg()[0]
    print(f"## {case} (load {before} -> {after})")
    for who, _ in contenders:
        t = [1e3 * v for v in runs[who]]
        print(f"  {who}: {min(t):.1f} / {statistics.median(t):.1f} / {max(t):.1f} ms")
    sys.stdout.flush()


def surface_with_hole(scratch, n):
    """A regular n x n surface (25 m lattice) with an undefined disc, and its values as
    an (nrow, ncol) numpy array with NaN."""
    import revazuv

    path = os.path.join(scratch, f"grid_{n}.irap")
    if not os.path.exists(path):
        gen_data.irap(path, n, n)
    surf = revazuv.Surface.load_irap_classic(path)
    with open(path) as f:
        vals = np.array(f.read().split()[19:], dtype=float)
    z = vals.reshape(n, n)
    z[z > 9e6] = np.nan
    return surf, z


def holes_of(surf, z, radius_frac=0.12, count=6, seed=3):
    """The surface and array with a few extra undefined discs (about 15 % of the nodes)."""
    n = z.shape[0]
    rng = np.random.default_rng(seed)
    jj, ii = np.mgrid[0:n, 0:n]
    mask = np.isnan(z)
    for _ in range(count):
        ci, cj = rng.uniform(0.1 * n, 0.9 * n, 2)
        mask |= (ii - ci) ** 2 + (jj - cj) ** 2 < (radius_frac * n / 2) ** 2
    zh = np.where(mask, np.nan, z)
    return zh, mask


def smooth_case(scratch, n=2000):
    from scipy.ndimage import uniform_filter

    surf, z = surface_with_hole(scratch, n)

    def box():
        ok = np.isfinite(z)
        num = uniform_filter(np.where(ok, z, 0.0), 41, mode="constant")
        den = uniform_filter(ok.astype(float), 41, mode="constant")
        return np.where(ok, num / den, np.nan)

    interleaved(f"smooth(20), {n} x {n}", [("revazuv smooth(20)", lambda: surf.smooth(20)), ("scipy box", box)])


def make_surface(revazuv, z, xinc=25.0):
    """A regular surface with the values of the (nrow, ncol) array z: a constant
    surface on the lattice plus a lane read back from an IRAP file is slow, so write
    the file."""
    n = z.shape[0]
    path = f"/tmp/surface_ops_{n}_{os.getpid()}.irap"
    flat = np.where(np.isnan(z), 9999900.0, z).ravel()
    with open(path, "w") as f:
        f.write(f"-996 {n} {xinc} {xinc}\n")
        f.write(f"450000.0 {450000.0 + (n - 1) * xinc} 6780000.0 {6780000.0 + (n - 1) * xinc}\n")
        f.write(f"{n} 0 450000.0 6780000.0\n0  0  0  0  0  0  0\n")
        for k in range(0, flat.size, 6):
            f.write(" ".join(f"{v:.4f}" for v in flat[k : k + 6]) + "\n")
    s = revazuv.Surface.load_irap_classic(path)
    os.remove(path)
    return s


def extrapolate_case(scratch, n=2000):
    import revazuv
    from scipy.ndimage import distance_transform_edt

    _, z = surface_with_hole(scratch, n)
    zh, mask = holes_of(None, z)
    surf = make_surface(revazuv, zh)

    def scipy_fill():
        idx = distance_transform_edt(mask, return_distances=False, return_indices=True)
        return zh[tuple(idx)]

    ours = np.array(surf.extrapolate("nearest").to_structured_mesh().values())
    theirs = scipy_fill()
    # values() is (nrow, ncol) with row j as it reads on the page.
    same = np.mean(np.isclose(ours.reshape(theirs.shape), theirs, rtol=0, atol=1e-9))
    print(f"  extrapolate nearest: {mask.sum()} holes; same value as scipy at {100 * same:.3f} % of nodes")
    interleaved(
        f"extrapolate('nearest'), {n} x {n}",
        [("revazuv extrapolate('nearest')", lambda: surf.extrapolate("nearest")), ("scipy EDT fill", scipy_fill)],
    )


def idw_case(scratch):
    import revazuv

    for n in (200, 400):
        _, z = surface_with_hole(scratch, n)
        zh, mask = holes_of(None, z)
        surf = make_surface(revazuv, zh)
        holes = int(mask.sum())
        interleaved(
            f"extrapolate('idw'), {n} x {n}, {holes} holes x {n * n - holes} defined",
            [("revazuv extrapolate('idw')", lambda: surf.extrapolate("idw"))],
        )


def structured_case(scratch):
    for n, stride in ((1000, None), (2000, 8)):
        surf, z = surface_with_hole(scratch, n)
        sm = surf.to_structured_mesh()
        level = float(np.nanmedian(z))
        if stride is None:
            interleaved(
                f"iso_lines (one level), {n} x {n}",
                [
                    ("StructuredMeshSurface.iso_lines", lambda: sm.iso_lines(levels=[level])),
                    ("Surface.iso_lines", lambda: surf.iso_lines(levels=[level])),
                ],
            )
        interleaved(
            f"value_layer(stride={stride}), {n} x {n}",
            [
                ("StructuredMeshSurface.value_layer", lambda: sm.value_layer(stride=stride)),
                ("Surface.value_layer", lambda: surf.value_layer(stride=stride)),
            ],
        )


def infer_grid_case(scratch, n=2000):

    surf, _ = surface_with_hole(scratch, n)
    sm = surf.to_structured_mesh()
    x = np.array(sm.x(), dtype=float)
    y = np.array(sm.y(), dtype=float)
    jj, ii = np.mgrid[0:n, 0:n]
    ok = np.isfinite(x)

    def lstsq():
        a = np.column_stack([np.ones(ok.sum()), ii[ok], jj[ok]])
        return np.linalg.lstsq(a, np.column_stack([x[ok], y[ok]]), rcond=None)

    interleaved(
        f"infer_grid, {n} x {n}",
        [("StructuredMeshSurface.infer_grid()", lambda: sm.infer_grid()), ("numpy lstsq [1, i, j]", lstsq)],
    )


def stats_case(scratch, n=2000):
    surf, z = surface_with_hole(scratch, n)

    def numpy_stats():
        v = np.sort(z[~np.isnan(z)])
        return v.size, v.mean(), v.std(), v[0], v[-1], np.percentile(v, [10, 50, 90])

    s = surf.stats()
    ref = numpy_stats()
    print(f"  stats: count {s.count} vs {ref[0]}, p50 {s.p50!r} vs {ref[5][1]!r}")
    interleaved(
        f"stats(), {n} x {n}", [("Surface.stats()", lambda: surf.stats()), ("numpy sort + moments", numpy_stats)]
    )


CASES = {
    "smooth": smooth_case,
    "extrapolate": extrapolate_case,
    "idw": idw_case,
    "structured": structured_case,
    "infer_grid": infer_grid_case,
    "stats": stats_case,
}


def main():
    scratch = sys.argv[1]
    os.makedirs(scratch, exist_ok=True)
    for name in sys.argv[2:] or list(CASES):
        CASES[name](scratch)


if __name__ == "__main__":
    main()
