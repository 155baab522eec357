"""Well paths of extreme length through a flat surface: time of the first and second call.

usage: PYTHONPATH=build/python python3 bench/intersect_extreme.py
"""

import time
import revazuv as rz

# Flat surfaces at z = -1500 and -1050: 2001 x 2001 nodes, 25 m apart, about the head.
g = rz.GridGeometry(-25000.0, -25000.0, 25.0, 25.0, 2001, 2001)
flat = rz.Surface.constant(g, -1500.0)
shallow = rz.Surface.constant(g, -1050.0)
cases = [
    ("45 deg, MD 1e12", [(0.0, 45.0, 90.0), (1e12, 45.0, 90.0)]),
    (
        "vertical, then 90 deg to MD 1e300 (surface at 1050)",
        [(0.0, 0.0, 0.0), (1000.0, 0.0, 0.0), (1100.0, 90.0, 90.0), (1e300, 90.0, 90.0)],
    ),
    ("vertical, MD 7.8e39", [(0.0, 0.0, 0.0), (7.8e39, 0.0, 0.0)]),
]
for name, st in cases:
    t = rz.Trajectory.from_stations(st, (0.0, 0.0), 0.0)
    for call in range(2):
        t0 = time.perf_counter()
        try:
            hits = [round(h.md, 4) for h in t.intersections(shallow if "1050" in name else flat)]
        except ValueError as e:
            hits = str(e)
        print(f"{name}: call {call + 1} {1e3 * (time.perf_counter() - t0):.2f} ms, crossings {hits}")
