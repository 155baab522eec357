"""PolygonSet.contains and PolygonSet.clip beside shapely, in one process.

usage: PYTHONPATH=build/python python3 bench/polygons_shapely.py [ROUNDS [contains|clip]]

contains: 100 star-shaped rings of 10,000 vertices each on a 10 x 10 layout (every
fourth with a hole), queried
at 20,000 points one call at a time: ours `PolygonSet.contains(x, y)` against
shapely's STRtree `query(point, predicate="within")` (points made beforehand).
clip: 100 rings of 1,000 vertices (every fourth with a hole) over a 2000 x 2000 lattice: ours
`PolygonSet.clip(surface)` against `shapely.contains_xy` of the same polygons as one
prepared MultiPolygon at the same node positions; the masks must agree node for node.

Rounds are interleaved (the order rotated each round) and the load average is printed
before and after, so a busy moment of the shared machine hits both alike. Medians.
"""

import json
import math
import os
import statistics
import sys

import numpy as np
import shapely
from shapely.strtree import STRtree

import revazuv as rz

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from timing import loadavg, rounds  # noqa: E402

ROUNDS = int(sys.argv[1]) if len(sys.argv) > 1 else 5
PARTS = sys.argv[2:] or ["contains", "clip"]
N_SIDE = 2000
SPACING = 1.0
RINGS_PER_SIDE = 10
VERTICES = 10_000
CLIP_VERTICES = 1_000  # shapely's contains_xy over 4 million nodes takes minutes with 10,000


def star(cx, cy, r, n, rng, clockwise=False):
    a = np.linspace(0, 2 * math.pi, n, endpoint=False)
    if clockwise:
        a = -a
    rr = r * (0.6 + 0.4 * rng.random(n))
    return np.column_stack([cx + rr * np.cos(a), cy + rr * np.sin(a)])


def layout(vertices):
    rng = np.random.default_rng(7)
    cell = N_SIDE * SPACING / RINGS_PER_SIDE
    polys = []
    for i in range(RINGS_PER_SIDE):
        for j in range(RINGS_PER_SIDE):
            cx, cy = (i + 0.5) * cell, (j + 0.5) * cell
            outer = star(cx, cy, 0.49 * cell, vertices, rng)
            holes = [star(cx, cy, 0.15 * cell, vertices // 10, rng, clockwise=True)] if (i + j) % 4 == 0 else []
            polys.append((outer, holes))
    return polys


def geojson_text(polys):
    feats = []
    for outer, holes in polys:
        rings = [np.vstack([r, r[:1]]).tolist() for r in [outer] + holes]
        feats.append({"type": "Feature", "properties": {}, "geometry": {"type": "Polygon", "coordinates": rings}})
    return json.dumps({"type": "FeatureCollection", "features": feats})


def timed(contenders):
    return {who: statistics.median(t) for who, t in rounds(contenders, ROUNDS).items()}


def load(polys, name):
    path = os.path.join(os.environ.get("TMPDIR", "/tmp"), name)
    with open(path, "w") as f:
        f.write(geojson_text(polys))
    return rz.PolygonSet.load_geojson(path), [shapely.Polygon(o, h) for o, h in polys]


def main():
    print("load before:", *loadavg())
    if "contains" in PARTS:
        bench_contains()
    if "clip" in PARTS:
        bench_clip()
    print("load after:", *loadavg())


def bench_contains():
    polys = layout(VERTICES)
    ours_set, shp = load(polys, "bench_polygons.geojson")
    tree = STRtree(shp)

    rng = np.random.default_rng(11)
    qx = rng.random(20_000) * N_SIDE * SPACING
    qy = rng.random(20_000) * N_SIDE * SPACING
    pts = shapely.points(qx, qy)
    xs, ys = qx.tolist(), qy.tolist()

    def ours_contains():
        c = ours_set.contains
        return [c(x, y) for x, y in zip(xs, ys)]

    def shapely_contains():
        q = tree.query
        return [len(q(p, predicate="within")) > 0 for p in pts]

    assert ours_contains() == shapely_contains(), "contains answers differ"
    t = timed([("ours", ours_contains), ("shapely", shapely_contains)])
    n = len(xs)
    print(
        f"contains, {len(polys)} rings x {VERTICES} vertices, {n} points: ours {t['ours'] / n * 1e6:.2f} us, "
        f"shapely STRtree {t['shapely'] / n * 1e6:.2f} us a query (ratio {t['ours'] / t['shapely']:.2f})"
    )


def bench_clip():
    clip_polys = layout(CLIP_VERTICES)
    ours_set, shp = load(clip_polys, "bench_clip.geojson")
    geom = rz.GridGeometry(0.0, 0.0, SPACING, SPACING, N_SIDE, N_SIDE)
    surface = rz.Surface.constant(geom, 1.0)
    # Node (i, j) sits at (i, j) * SPACING.
    gx, gy = np.meshgrid(np.arange(N_SIDE) * SPACING, np.arange(N_SIDE) * SPACING, indexing="ij")
    multi = shapely.MultiPolygon(shp)
    shapely.prepare(multi)

    def ours_clip():
        return ours_set.clip(surface)

    def shapely_clip():
        return shapely.contains_xy(multi, gx, gy)

    clipped = ours_clip()
    want = shapely_clip()
    view = clipped._view_regular_grid()
    got = np.frombuffer(view["value_mask"], dtype=np.uint8).astype(bool)
    # The mask of the viewer's grid, in either storage order: node for node the same.
    same = np.array_equal(got.reshape(N_SIDE, N_SIDE), want) or np.array_equal(got.reshape(N_SIDE, N_SIDE).T, want)
    assert same, f"clip keeps {int(got.sum())} nodes, shapely {int(want.sum())}"
    got_count = int(got.sum())
    t = timed([("ours", ours_clip), ("shapely", shapely_clip)])
    print(
        f"clip, {len(clip_polys)} rings x {CLIP_VERTICES} vertices over {N_SIDE}^2 nodes: ours {t['ours'] * 1e3:.1f} ms, shapely contains_xy {t['shapely'] * 1e3:.1f} ms "
        f"(ratio {t['ours'] / t['shapely']:.2f}); {got_count} nodes kept by both"
    )


if __name__ == "__main__":
    main()
