"""Small project fixtures for the intersection, zone-table, viewer and wells-view tests.

A flat IRAP classic grid at z = -1000 over x, y in [0, 1000], and wells whose paths are
vertical at (50, 50) (crossing the grid once at MD 1000 with kb 0) or turn back up
through it.
"""

import math
import pathlib

from revazuv import _revazuv
import well_fixtures as wf


def write_grid(path: pathlib.Path, z=-1000.0):
    values = " ".join([str(z)] * 9)
    path.write_text(
        "-996 3 500.000000 500.000000\n"
        "0.000000 1000.000000 0.000000 1000.000000\n"
        "3 0.000000 0.000000 0.000000\n"
        "0 0 0 0 0 0 0\n" + values + "\n"
    )
    return path


def write_wellpath(path: pathlib.Path, rows, head=(50.0, 50.0), kb=0.0):
    """rows: (md, x, y, tvd, inclination, azimuth) tuples."""
    lines = [
        f"# WELL HEAD X: {head[0]}",
        f"# WELL HEAD Y: {head[1]}",
        f"# KB DATUM: {kb}",
        "MD X Y Z TVD DX DY DLS INCL VS AZIM",
    ]
    for md, x, y, tvd, incl, azim in rows:
        lines.append(f"{md} {x} {y} {-tvd} {tvd} 0 0 0 {incl} 0 {azim}")
    path.write_text("\n".join(lines) + "\n")
    return path


def write_las(path: pathlib.Path, well, depths, curves):
    """curves: dict mnemonic -> (unit, values)."""
    names = list(curves)
    text = [
        "~Version",
        " VERS. 2.0 :",
        " WRAP. NO :",
        "~Well",
        f" STRT.M {depths[0]} :",
        f" STOP.M {depths[-1]} :",
        f" STEP.M {depths[1] - depths[0] if len(depths) > 1 else 0} :",
        " NULL. -999.25 :",
        f" WELL. {well} :",
        "~Curve",
        " DEPT.M :",
    ]
    text += [f" {n}.{curves[n][0]} :" for n in names]
    text.append("~A")
    for k, d in enumerate(depths):
        text.append(" ".join([str(d)] + [str(curves[n][1][k]) for n in names]))
    path.write_text("\n".join(text) + "\n")
    return path


VERTICAL = [(0.0, 50.0, 50.0, 0.0, 0.0, 0.0), (2000.0, 50.0, 50.0, 2000.0, 0.0, 0.0)]


def _u_turn(radius=200.0, start=900.0):
    """Straight down to `start`, a half circle northwards (deepest at start + radius), then
    straight up: crosses tvd 1000 twice."""
    rows = [(0.0, 50.0, 50.0, 0.0, 0.0, 0.0)]
    for k in range(5):
        theta = math.pi * k / 4
        rows.append(
            (
                start + radius * theta,
                50.0,
                50.0 + radius * (1 - math.cos(theta)),
                start + radius * math.sin(theta),
                math.degrees(theta),
                0.0,
            )
        )
    md, x, y, tvd, _, _ = rows[-1]
    rows.append((md + 300.0, x, y, tvd - 300.0, 180.0, 0.0))
    return rows


U_TURN = _u_turn()


def well_dir(tmp_path, name, rows=VERTICAL, logs=None, kb=0.0):
    d = tmp_path / name
    d.mkdir()
    write_wellpath(d / f"{name}.wellpath", rows, kb=kb)
    if logs:
        write_las(d / f"{name}.las", name, *logs)
    return d


def project(tmp_path, wells=("W1",), logs=None):
    """A metric project holding the flat grid as 'grids/flat' and one vertical well per id."""
    geo = _revazuv.GeoData(unit="m")
    geo.load_surface("grids/flat", str(write_grid(tmp_path / "flat.gri")))
    for w in wells:
        geo.load_well(w, files=str(well_dir(tmp_path, w, logs=logs)))
    return geo


# Stations (md, inclination, azimuth): straight down, then a half turn back up.
STATIONS_VERTICAL = [(0.0, 0.0, 0.0), (2000.0, 0.0, 0.0)]
STATIONS_U_TURN = [(0.0, 0.0, 0.0), (900.0, 0.0, 0.0), (1100.0, 90.0, 0.0), (1300.0, 180.0, 0.0), (1700.0, 180.0, 0.0)]


def vertical_wells(tmp_path, wells=("W1",)):
    """A metric project without the grid, with vertical wells at (50, 50), kb 0, loaded
    from their files."""
    geo = _revazuv.GeoData(unit="m")
    for w in wells:
        wf.load_well(geo, tmp_path / "wells" / w, w, head=(50.0, 50.0), paths={"": STATIONS_VERTICAL})
    return geo
