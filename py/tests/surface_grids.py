"""Small regular surfaces for the surface tests, written as IRAP classic files."""

import itertools
import math

from revazuv._revazuv import Surface

REEK = "irap/topreek_rota.fgr"  # under the shared_data fixture

_counter = itertools.count()


def irap_text(rows, xori=0.0, yori=0.0, xinc=1.0, yinc=1.0, rotation=0.0):
    """IRAP classic text of a grid given as rows (rows[j][i] is node (i, j))."""
    nrow, ncol = len(rows), len(rows[0])
    header = (
        f"-996 {nrow} {xinc!r} {yinc!r}\n"
        f"{xori!r} {xori + xinc * (ncol - 1)!r} {yori!r} {yori + yinc * (nrow - 1)!r}\n"
        f"{ncol} {rotation!r} {xori!r} {yori!r}\n"
        "0 0 0 0 0 0 0\n"
    )
    values = ["9999900" if math.isnan(v) else repr(float(v)) for row in rows for v in row]
    return header + "\n".join(" ".join(values[k : k + 6]) for k in range(0, len(values), 6)) + "\n"


def grid(tmp_path, rows, **geometry):
    """An owned Surface read from a fresh IRAP file holding `rows`."""
    path = tmp_path / f"grid{next(_counter)}.irap"
    path.write_text(irap_text(rows, **geometry))
    return Surface.load_irap_classic(str(path))


def rows_of(surface, tmp_path=None):
    """The primary values as rows (exact doubles), read back through the value layer
    of the surface's quad-split lattice, each node placed by its world position."""
    geometry = surface.geometry
    rows = [[None] * surface.ncol for _ in range(surface.nrow)]
    layer = surface.value_layer()
    for (x, y), v in zip(layer["nodes"], layer["values"]):
        fi, fj = geometry.xy_to_ij(x, y)
        rows[round(fj)][round(fi)] = v
    return rows


def same(a, b):
    """Float lists equal, NaN matching NaN."""
    return len(a) == len(b) and all((math.isnan(x) and math.isnan(y)) or x == y for x, y in zip(a, b))
