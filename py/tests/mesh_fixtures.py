"""Small EarthVision grids written into a test's temporary directory and the structured
mesh surfaces read from them."""

from revazuv._revazuv import StructuredMeshSurface

HEADER = (
    "# Type: scattered data\n# Version: 6\n# Format: free\n"
    "# Field: 1 x\n# Field: 2 y\n# Field: 3 z meters\n# Field: 4 column\n# Field: 5 row\n# End:\n"
)

NULL = 1e30


def lattice_nodes(ncol, nrow, x0=100.0, y0=200.0, dx=10.0, dy=20.0, z=None, skip=(), null=(), move=None):
    """(x, y, z, column, row) of an ncol x nrow lattice, columns and rows 1-based in the
    file. `skip` leaves (i, j) positions out, `null` gives them the null value, `move`
    maps (i, j) to an (x, y) that replaces the lattice position."""
    z = z or (lambda i, j: float(i + 10 * j))
    move = move or {}
    out = []
    for j in range(nrow):
        for i in range(ncol):
            if (i, j) in skip:
                continue
            x, y = move.get((i, j), (x0 + dx * i, y0 + dy * j))
            out.append((x, y, NULL if (i, j) in null else z(i, j), i + 1, j + 1))
    return out


def bent_nodes(ncol=6, nrow=6):
    """A curvilinear mesh: the lattice of lattice_nodes with rows and columns bowed."""
    move = {
        (i, j): (100.0 + 10 * i + 0.3 * j * j, 200.0 + 20 * j + 0.2 * i * i) for i in range(ncol) for j in range(nrow)
    }
    return lattice_nodes(ncol, nrow, move=move)


def write_ev(path, nodes):
    text = HEADER + "".join(f"{x!r} {y!r} {v!r} {c} {r}\n" for x, y, v, c, r in nodes)
    path.write_text(text)
    return str(path)


def load(tmp_path, nodes, name="grid.ev"):
    return StructuredMeshSurface.load_earthvision_grid(write_ev(tmp_path / name, nodes))
