"""Minimum curvature on real and track-like data, its warnings, and interrupting long
calls (issue 30)."""

import math
import os
import pathlib
import textwrap
import warnings

import pytest
from child_process import run_child

from revazuv._revazuv import GridGeometry, PointSet

SHARED_DATA = pathlib.Path(
    os.environ.get("REVAZUV_TEST_DATA") or pathlib.Path(__file__).resolve().parents[3] / "shared" / "data"
)
TOP = SHARED_DATA / "irap" / "topreek_rota.fgr"


def real_top():
    """The top's lattice fields and 3,000 of its defined nodes, taken evenly in file
    order (the same sample as the C++ tests)."""
    if not TOP.exists():
        pytest.skip("shared data not present")
    words = TOP.read_text().split()
    ny, xinc, yinc = int(float(words[1])), float(words[2]), float(words[3])
    nx, rot, xori, yori = int(float(words[8])), float(words[9]), float(words[10]), float(words[11])
    vals = [float(w) for w in words[19 : 19 + nx * ny]]
    c, s = math.cos(math.radians(rot)), math.sin(math.radians(rot))
    defined = []
    for j in range(ny):
        for i in range(nx):
            v = vals[j * nx + i]
            if v < 9999900.0 - 1:
                defined.append((xori + i * xinc * c - j * yinc * s, yori + i * xinc * s + j * yinc * c, v))
    pts = [defined[k * len(defined) // 3000] for k in range(3000)]
    return (xori, yori, rot, (nx - 1) * xinc, (ny - 1) * yinc), pts


def top_lattice(frame, spacing):
    xori, yori, rot, width, height = frame
    return GridGeometry(
        xori,
        yori,
        spacing,
        spacing,
        int(math.floor(width / spacing + 1e-9)) + 1,
        int(math.floor(height / spacing + 1e-9)) + 1,
        rot,
    )


def point_set(pts):
    return PointSet.from_xyz([p[0] for p in pts], [p[1] for p in pts], [p[2] for p in pts])


# 20 m is 249,854 nodes: about 6 s on a quiet machine.
SPACINGS = (35.0, 20.0)


def test_real_top_at_the_issues_spacings_is_solved_and_warns_of_its_overshoot():
    frame, pts = real_top()
    ps = point_set(pts)
    for spacing in SPACINGS:
        with warnings.catch_warnings(record=True) as caught:
            warnings.simplefilter("always")
            s = ps.to_surface(top_lattice(frame, spacing), "min_curvature")
        overshoot = [w for w in caught if "min_curvature: the surface reaches" in str(w.message)]
        assert len(overshoot) <= 1
        st = s.stats()
        lo, hi = min(p[2] for p in pts), max(p[2] for p in pts)
        assert (len(overshoot) == 1) == (st.min < lo - (hi - lo) or st.max > hi + (hi - lo))


def test_overshoot_warning_text():
    frame, pts = real_top()
    with pytest.warns(
        UserWarning,
        match=r"^min_curvature: the surface reaches -?\d+\.\d\.\.\d+\.\d beyond the "
        r"data's 1555\.3\.\.1929\.4; close points of different value \(faults\) "
        r"bend it; consider a coarser lattice or inverse distance$",
    ):
        point_set(pts).to_surface(top_lattice(frame, 45.0), "min_curvature")


def smooth_z(x, y, n):
    return 1600.0 + 100.0 * math.sin(x / n * 5.0) * math.cos(y / n * 3.0) + 0.02 * x


def track_like(n, line, cluster):
    pts = []
    for k in range(line):
        t = k / (line - 1)
        x, y = 0.04 * n + t * 0.92 * n, 0.1 * n + t * 0.7 * n + 0.03 * n * math.sin(9.0 * t)
        pts.append((x, y, smooth_z(x, y, n)))
    for k in range(cluster):
        a, r = 2.399963 * k, 0.03 * n * math.sqrt((k + 0.5) / cluster)
        x, y = 0.7 * n + r * math.cos(a), 0.24 * n + r * math.sin(a)
        pts.append((x, y, smooth_z(x, y, n)))
    return pts


# A survey line and a cluster: the system's condition is above 1e16 (its smallest
# eigenvalue falls as the lattice's side to the power -6), neither multigrid
# hierarchy converged while the coarse levels' near-zero modes made the V-cycle
# diverge (the direct LU's refinement reached the bound in 17 steps); now the first
# hierarchy does, in about 12 s. The exact solution (a direct LU refined with 113-bit
# residuals, apart from this library) spans 1502.92..2850.00.
def test_track_like_set_on_500_by_500():
    with warnings.catch_warnings():
        warnings.simplefilter("ignore")
        s = point_set(track_like(500.0, 200, 50)).to_surface(GridGeometry(0, 0, 1, 1, 500, 500), "min_curvature")
    st = s.stats()
    assert abs(st.min - 1502.92) < 0.01 and abs(st.max - 2850.00) < 0.01


def test_points_close_to_a_line_keep_the_exact_surface_and_warn():
    # 100 points within a node of a line: they barely pin the tilt across it, and the
    # exact surface (kept: the system is regular) reaches far beyond the data.
    pts = []
    for k in range(100):
        t = k / 99
        off = ((k * 37) % 7 - 3) / 3.0
        pts.append(
            (5.0 + 89.0 * t - 0.55 * off, 20.0 + 60.0 * t + 0.83 * off, 70.0 * math.sin(7.0 * t) + (k * 13 % 11) - 5)
        )
    with warnings.catch_warnings(record=True) as caught:
        warnings.simplefilter("always")
        s = point_set(pts).to_surface(GridGeometry(0, 0, 1, 1, 100, 100), "min_curvature")
    lo, hi = min(p[2] for p in pts), max(p[2] for p in pts)
    st = s.stats()
    assert st.min < lo - 10 * (hi - lo) or st.max > hi + 10 * (hi - lo)
    assert len([w for w in caught if "min_curvature: the surface reaches" in str(w.message)]) == 1


def test_constant_z_gives_a_flat_surface_without_an_overshoot_warning():
    # A fluid contact: every point at one depth. The solve leaves rounding-sized
    # excursions, which are no bend of the surface.
    xs = [float(k * 7919 % 200) for k in range(300)]
    ys = [float(k * 104729 % 150) for k in range(300)]
    for z in (1234.6, -2875.25, 0.0):
        with warnings.catch_warnings(record=True) as caught:
            warnings.simplefilter("always")
            s = PointSet.from_xyz(xs, ys, [z] * 300).to_surface(GridGeometry(0, 0, 1, 1, 200, 150), "min_curvature")
        assert [str(w.message) for w in caught] == []
        st = s.stats()
        assert abs(st.min - z) <= 1e-6 * max(1.0, abs(z)) and abs(st.max - z) <= 1e-6 * max(1.0, abs(z))


def test_non_finite_z_warns_once_with_the_count():
    xs = [float(i % 40) for i in range(1000)]
    ys = [float(i // 40) for i in range(1000)]
    zs = [float(i) for i in range(1000)]
    zs[17] = float("nan")
    zs[500] = float("inf")
    with warnings.catch_warnings(record=True) as caught:
        warnings.simplefilter("always")
        PointSet.from_xyz(xs, ys, zs).to_surface(GridGeometry(0, 0, 1, 1, 40, 25), "idw")
    texts = [str(w.message) for w in caught if "non-finite" in str(w.message)]
    assert texts == [
        "to_surface: 2 of 1000 points have a non-finite z; they spread NaN through the surface "
        "(drop them first to grid the others)"
    ]


def test_singular_cases_are_fast():
    import time

    t0 = time.perf_counter()
    point_set([(20.0, 30.0, 5.0), (250.0, 200.0, -3.0)]).to_surface(GridGeometry(0, 0, 1, 1, 300, 300), "min_curvature")
    assert time.perf_counter() - t0 < 1.0


CHILD = textwrap.dedent("""
    import os, signal, sys, threading, time
    from revazuv._revazuv import GridGeometry, PointSet
    n = 30000
    ps = PointSet.from_xyz([(k * 7919 % 1000) * 1.0 for k in range(n)], [(k * 104729 % 1000) * 1.0 for k in range(n)],
                           [float(k % 97) for k in range(n)])
    threading.Timer(1.0, lambda: os.kill(os.getpid(), signal.SIGINT)).start()
    t0 = time.perf_counter()
    try:
        ps.to_surface(GridGeometry(0, 0, 1, 1, 1000, 1000), "idw")
        print("finished", time.perf_counter() - t0)
    except KeyboardInterrupt:
        print("interrupted", time.perf_counter() - t0)
""")


def test_long_call_raises_keyboard_interrupt_promptly():
    word, elapsed = run_child(CHILD)
    assert word == "interrupted"
    assert 0.9 < elapsed < 2.0


SETUP_CHILD = textwrap.dedent("""
    import os, signal, threading, time
    from revazuv._revazuv import GridGeometry, PointSet
    n = 2000
    ps = PointSet.from_xyz([(k * 7919 % 1999) * 1.0 for k in range(2000)],
                           [(k * 104729 % 1999) * 1.0 for k in range(2000)], [float(k % 97) for k in range(2000)])
    sent = []
    def interrupt():
        sent.append(time.perf_counter())
        os.kill(os.getpid(), signal.SIGINT)
    threading.Timer(0.3, interrupt).start()
    try:
        ps.to_surface(GridGeometry(0, 0, 1, 1, n, n), "min_curvature")
        print("finished", 0.0)
    except KeyboardInterrupt:
        print("interrupted", time.perf_counter() - sent[0])
""")


def test_interrupt_while_the_solver_is_set_up():
    # 4 million nodes: building the operator and its levels takes seconds, and is
    # polled like the solve itself.
    word, after = run_child(SETUP_CHILD)
    assert word == "interrupted"
    assert after < 0.5
