# The typing stub of revazuv._revazuv, written by py/tools/apiref.py from the
# module's docstrings (`make stubs`); do not edit by hand.
"""The compiled extension module (`revazuv._revazuv`); re-exported by the
`revazuv` Python package's `__init__`.
"""

from __future__ import annotations

from typing import Any, Callable, ClassVar

__all__: list[str] = ['AttrAccessor', 'BBox', 'FormatKind', 'GeoData', 'GridGeometry', 'IngestSpec', 'Interval', 'LogView', 'MeshShell', 'NetSettings', 'PointColumn', 'PointSet', 'PolygonColumn', 'PolygonSet', 'Sidetrack', 'Stats', 'StructuredMeshSurface', 'StructuredShell', 'Surface', 'SurfaceIntersection', 'TopologyReport', 'Trajectory', 'TriSurface', 'Well', 'WellIntersectionSet', 'WellsView', 'canonical_mnemonic', 'detect']

__version__: str

def canonical_mnemonic(raw: str) -> str:
    """The canonical curve mnemonic of a raw LAS mnemonic: case-insensitive, trimmed,
    with a trailing vintage tag stripped. Every producer and consumer of curve
    names in the library normalises through it; an unrecognised mnemonic passes
    through vintage-stripped in the letter case it came with.

    Parameters
    ----------
    raw : str
        The mnemonic as found in a LAS file.

    Raises
    ------
    TypeError
        An argument of the wrong type; the message names it.
    """

def detect(path: str) -> FormatKind:
    """The file format of the file at path, recognised from its content (and, where the
    content cannot tell, its extension); FormatKind.Unknown when nothing matches.

    Parameters
    ----------
    path : str
        The file to look at.

    Raises
    ------
    TypeError
        An argument of the wrong type; the message names it.
    """

class FormatKind:
    """The file formats detect() recognises, one member each: Cps3Grid, Cps3Lines,
    IrapClassicGrid, IrapClassicPoints, EarthVisionGrid, Las, WellPath, PetrelTops,
    CrsMetaXml, GeoJson, CsvPoints and Unknown. Each member is one object for the
    life of the process (`detect(p) is FormatKind.Las` holds); it compares equal
    to itself and to its integer code (int(member)).
    """
    def __int__(self) -> int:
        """The member's integer code."""
    def __eq__(self, other: object) -> bool:
        """Equal to the same member, or to an integer equal to its code; NotImplemented for
        other types.

        Parameters
        ----------
        other : object
            The object to compare with.

        Raises
        ------
        TypeError
            An argument of the wrong type; the message names it.
        """
    def __ne__(self, other: object) -> bool:
        """The negation of __eq__.

        Parameters
        ----------
        other : object
            The object to compare with.

        Raises
        ------
        TypeError
            An argument of the wrong type; the message names it.
        """
    def __repr__(self) -> str:
        """"FormatKind.<member name>"."""
    def __str__(self) -> str:
        """"FormatKind.<member name>", as repr()."""
    Cps3Grid: ClassVar[FormatKind]
    Cps3Lines: ClassVar[FormatKind]
    IrapClassicGrid: ClassVar[FormatKind]
    IrapClassicPoints: ClassVar[FormatKind]
    EarthVisionGrid: ClassVar[FormatKind]
    Las: ClassVar[FormatKind]
    WellPath: ClassVar[FormatKind]
    PetrelTops: ClassVar[FormatKind]
    CrsMetaXml: ClassVar[FormatKind]
    GeoJson: ClassVar[FormatKind]
    CsvPoints: ClassVar[FormatKind]
    Unknown: ClassVar[FormatKind]
    __hash__: ClassVar[None]  # type: ignore[assignment]

class Stats:
    """Summary statistics over the defined (non-NaN) values of a sample.

    Read-only: every field is a getter. Arbitrary quantiles come from
    percentile(p), with p a fraction in [0, 1].
    """
    @property
    def count(self) -> int:
        """The number of values counted (NaN left out)."""
    @property
    def mean(self) -> float:
        """The arithmetic mean (weighted statistics: the weight-weighted mean); NaN for an
        empty sample.
        """
    @property
    def min(self) -> float:
        """The smallest value; NaN for an empty sample."""
    @property
    def max(self) -> float:
        """The largest value; NaN for an empty sample."""
    @property
    def std(self) -> float:
        """The population standard deviation (divided by the count, or by the total weight
        for weighted statistics); NaN for an empty sample.
        """
    @property
    def sum(self) -> float:
        """The sum of the values (weighted statistics: the sum of weight times value); 0
        for an empty sample.
        """
    @property
    def p10(self) -> float:
        """The 10th percentile, percentile(0.1)."""
    @property
    def p50(self) -> float:
        """The median, percentile(0.5)."""
    @property
    def p90(self) -> float:
        """The 90th percentile, percentile(0.9)."""
    def percentile(self, p: float) -> float:
        """The quantile at fraction p (0.9 is the 90th percentile); p is clamped into
        [0, 1]. Plain statistics interpolate linearly, weighted ones return the first
        value whose cumulative weight reaches p of the total. NaN for an empty sample.

        Parameters
        ----------
        p : float
            The fraction in [0, 1] (clamped into it).

        Raises
        ------
        TypeError
            An argument of the wrong type; the message names it.
        """
    @staticmethod
    def geomean(values: list[float]) -> float:
        """Geometric mean of the finite, positive values of a list of numbers (zero,
        negative, NaN and infinite values are skipped; NaN when none remains): the
        natural average for log-normal quantities such as permeability.

        Parameters
        ----------
        values : list[float]
            The numbers to average.

        Raises
        ------
        TypeError
            An argument of the wrong type; the message names it.
        """
    def __repr__(self) -> str:
        """A one-line summary: count, mean, min, max and p50."""

class BBox:
    """An axis-aligned bounding box (xmin, ymin, xmax, ymax); read-only."""
    @property
    def xmin(self) -> float:
        """The smallest x."""
    @property
    def ymin(self) -> float:
        """The smallest y."""
    @property
    def xmax(self) -> float:
        """The largest x."""
    @property
    def ymax(self) -> float:
        """The largest y."""
    def __repr__(self) -> str:
        """The four bounds as text."""

class GridGeometry:
    """A regular areal lattice: origin (node 0, 0), spacing along columns and rows,
    node counts, counter-clockwise rotation in degrees and an optional y-flip.
    """
    def __init__(self, xori: float, yori: float, xinc: float, yinc: float, ncol: int, nrow: int, rotation_deg: float = 0.0, yflip: bool = False) -> None:
        """A regular lattice of ncol by nrow nodes: node (0, 0) at (xori, yori), steps xinc
        along the columns and yinc along the rows, the whole lattice rotated
        rotation_deg degrees counter-clockwise about the origin node; yflip makes the
        row axis point the other way.

        Parameters
        ----------
        xori : float
            The x of node (0, 0).
        yori : float
            The y of node (0, 0).
        xinc : float
            The node spacing along the columns.
        yinc : float
            The node spacing along the rows.
        ncol : int
            The number of columns.
        nrow : int
            The number of rows.
        rotation_deg : float, default 0.0
            The rotation in degrees, counter-clockwise.
        yflip : bool, default False
            Whether the row axis is flipped.

        Raises
        ------
        TypeError
            An argument of the wrong type; the message names it.
        OverflowError
            An int argument outside the range its parameter takes.
        """
    @property
    def xori(self) -> float:
        """The x of node (0, 0)."""
    @property
    def yori(self) -> float:
        """The y of node (0, 0)."""
    @property
    def xinc(self) -> float:
        """The node spacing along the columns (the i axis)."""
    @property
    def yinc(self) -> float:
        """The node spacing along the rows (the j axis)."""
    @property
    def ncol(self) -> int:
        """The number of columns (nodes along i)."""
    @property
    def nrow(self) -> int:
        """The number of rows (nodes along j)."""
    @property
    def rotation_deg(self) -> float:
        """The lattice rotation in degrees, counter-clockwise."""
    @property
    def yflip(self) -> bool:
        """Whether the row axis is flipped (a left-handed lattice)."""
    @property
    def kind(self) -> str:
        """The kind label "grid_geometry", for dispatch without imports."""
    @property
    def name(self) -> str | None:
        """The display name ("<dataset> geometry" for one derived from a named dataset), or
        None.
        """
    @property
    def edge(self) -> PolygonSet:
        """The outline of the lattice (or of the defined part of the dataset it came from)
        as a new PolygonSet.
        """
    def node_xy(self, i: int, j: int) -> tuple[float, float]:
        """World (x, y) of node (i, j); nodes outside the lattice are extrapolated.

        Parameters
        ----------
        i : int
            The column index, 0-based.
        j : int
            The row index, 0-based.

        Raises
        ------
        TypeError
            An argument of the wrong type; the message names it.
        OverflowError
            An int argument outside the range its parameter takes.
        """
    def xy_to_ij(self, x: float, y: float) -> tuple[float, float] | None:
        """Fractional node coordinates (fi, fj) of world point (x, y); None for a
        degenerate lattice or a non-finite input or result.

        Parameters
        ----------
        x : float
            The world x.
        y : float
            The world y.

        Raises
        ------
        TypeError
            An argument of the wrong type; the message names it.
        """
    def bbox(self) -> BBox:
        """Axis-aligned box of the four corner nodes."""
    def __repr__(self) -> str:
        """The lattice parameters as text."""

class TopologyReport:
    """What grid-topology detection learned about a point cloud; `verified` gates
    the column/row labels.
    """
    @property
    def detected_cell_i(self) -> float:
        """Detected step along the column axis."""
    @property
    def detected_cell_j(self) -> float:
        """Detected step along the row axis."""
    @property
    def detected_azimuth_deg(self) -> float:
        """Detected grid azimuth in degrees, modulo 90."""
    @property
    def distinct_nodes(self) -> int:
        """Distinct nodes after dropping exact duplicates."""
    @property
    def assigned(self) -> int:
        """Nodes the lattice walk reached and labelled."""
    @property
    def conflicts(self) -> int:
        """Times two points claimed the same (column, row)."""
    @property
    def coincident_dropped(self) -> int:
        """Coincident points with equal z, dropped."""
    @property
    def coincident_ambiguous(self) -> int:
        """Coincident points with differing z."""
    @property
    def stalled_frontier(self) -> int:
        """Adjacencies the walk could not resolve (fault traces)."""
    @property
    def blocks(self) -> int:
        """Fault blocks found; one means an uninterrupted grid."""
    @property
    def largest_block(self) -> int:
        """Nodes in the biggest block."""
    @property
    def verified(self) -> bool:
        """One block, every node labelled, no conflict and no ambiguous duplicate."""
    def __repr__(self) -> str:
        """The report fields as text."""

class StructuredShell:
    """The level-2 geometry shell of a structured mesh: nodes organised by logical
    indices (i, j), each with its own explicit XY. Purely positional: it never holds
    z or a property value and is never a function of z.
    """
    @property
    def name(self) -> str | None:
        """The display name, or None.

        Raises
        ------
        ValueError
            The library refuses the call: a file it cannot read or write, data it cannot use, or a
            value out of range (the message says what and where).
        """
    @property
    def kind(self) -> str:
        """The kind label "structured_shell".

        Raises
        ------
        ValueError
            The library refuses the call: a file it cannot read or write, data it cannot use, or a
            value out of range (the message says what and where).
        """
    @property
    def ncol(self) -> int:
        """The number of logical columns.

        Raises
        ------
        ValueError
            The library refuses the call: a file it cannot read or write, data it cannot use, or a
            value out of range (the message says what and where).
        """
    @property
    def nrow(self) -> int:
        """The number of logical rows.

        Raises
        ------
        ValueError
            The library refuses the call: a file it cannot read or write, data it cannot use, or a
            value out of range (the message says what and where).
        """
    @property
    def edge(self) -> PolygonSet:
        """The outline of the present nodes as a new PolygonSet.

        Raises
        ------
        ValueError
            The library refuses the call: a file it cannot read or write, data it cannot use, or a
            value out of range (the message says what and where).
        """
    @property
    def nominal_geometry(self) -> GridGeometry | None:
        """The nominal regular geometry, or None: metadata only, not the coordinate model.

        Raises
        ------
        ValueError
            The library refuses the call: a file it cannot read or write, data it cannot use, or a
            value out of range (the message says what and where).
        """
    def x(self) -> list[list[float]]:
        """The node x coordinates as nrow lists of ncol floats (list j holds nodes
        (0, j) .. (ncol - 1, j)); NaN for an absent node.

        Raises
        ------
        ValueError
            The library refuses the call: a file it cannot read or write, data it cannot use, or a
            value out of range (the message says what and where).
        """
    def y(self) -> list[list[float]]:
        """The node y coordinates in the layout of x().

        Raises
        ------
        ValueError
            The library refuses the call: a file it cannot read or write, data it cannot use, or a
            value out of range (the message says what and where).
        """
    def bbox(self) -> BBox:
        """Box over the nodes whose x and y are both finite; four NaN when none is.

        Raises
        ------
        ValueError
            The library refuses the call: a file it cannot read or write, data it cannot use, or a
            value out of range (the message says what and where).
        """
    def node_xy(self, i: int, j: int) -> tuple[float, float]:
        """World (x, y) of logical node (i, j); (nan, nan) for an absent node.

        Parameters
        ----------
        i : int
            The column index, 0-based.
        j : int
            The row index, 0-based.

        Raises
        ------
        TypeError
            An argument of the wrong type; the message names it.
        OverflowError
            An int argument outside the range its parameter takes.
        ValueError
            The library refuses the call: a file it cannot read or write, data it cannot use, or a
            value out of range (the message says what and where).
        """
    def infer_grid(self, tolerance: float = 1e-3) -> GridGeometry:
        """The regular lattice fitted to the nodes by their (i, j) indices: a lossy
        downward conversion that fails when the shell is curvilinear.

        Parameters
        ----------
        tolerance : float, default 1e-3
            How far a node may lie off the fitted lattice, in the coordinates'
            length unit (a planar distance).

        Raises
        ------
        TypeError
            An argument of the wrong type; the message names it.
        ValueError
            The library refuses the call: a file it cannot read or write, data it cannot use, or a
            value out of range (the message says what and where).
        """
    def to_mesh_shell(self) -> MeshShell:
        """The level-3 MeshShell of the present nodes, each labelled with its
        (column, row): free and lossless.

        Raises
        ------
        ValueError
            The library refuses the call: a file it cannot read or write, data it cannot use, or a
            value out of range (the message says what and where).
        """
    def __repr__(self) -> str:
        """The shell dimensions as text.

        Raises
        ------
        ValueError
            The library refuses the call: a file it cannot read or write, data it cannot use, or a
            value out of range (the message says what and where).
        """

class MeshShell:
    """The XY support of a triangulated surface: nodes with explicit XY, counter-
    clockwise triangles, the quad-dominant wireframe, the boundary edge and per-node
    walk labels. Positions and topology only, never values or z.
    """
    @property
    def kind(self) -> str:
        """The kind label "mesh_shell".

        Raises
        ------
        ValueError
            The library refuses the call: a file it cannot read or write, data it cannot use, or a
            value out of range (the message says what and where).
        """
    @property
    def name(self) -> str | None:
        """The display name, or None.

        Raises
        ------
        ValueError
            The library refuses the call: a file it cannot read or write, data it cannot use, or a
            value out of range (the message says what and where).
        """
    @property
    def n_nodes(self) -> int:
        """The number of nodes.

        Raises
        ------
        ValueError
            The library refuses the call: a file it cannot read or write, data it cannot use, or a
            value out of range (the message says what and where).
        """
    @property
    def n_triangles(self) -> int:
        """The number of triangles.

        Raises
        ------
        ValueError
            The library refuses the call: a file it cannot read or write, data it cannot use, or a
            value out of range (the message says what and where).
        """
    @property
    def components(self) -> int:
        """The number of connected components of the triangulation.

        Raises
        ------
        ValueError
            The library refuses the call: a file it cannot read or write, data it cannot use, or a
            value out of range (the message says what and where).
        """
    @property
    def edge(self) -> PolygonSet:
        """The boundary rings of the triangulation as a new PolygonSet.

        Raises
        ------
        ValueError
            The library refuses the call: a file it cannot read or write, data it cannot use, or a
            value out of range (the message says what and where).
        """
    def nodes(self) -> list[tuple[float, float]]:
        """The (x, y) of every node in node order.

        Raises
        ------
        ValueError
            The library refuses the call: a file it cannot read or write, data it cannot use, or a
            value out of range (the message says what and where).
        """
    def triangles(self) -> list[tuple[int, int, int]]:
        """The (i, j, k) node indices of every triangle in stored order, counter-clockwise.

        Raises
        ------
        ValueError
            The library refuses the call: a file it cannot read or write, data it cannot use, or a
            value out of range (the message says what and where).
        """
    def labels(self) -> list[tuple[int, int, int] | None]:
        """The walk label (block, i, j) of every node in node order, None where a node
        has none.

        Raises
        ------
        ValueError
            The library refuses the call: a file it cannot read or write, data it cannot use, or a
            value out of range (the message says what and where).
        """
    def wireframe_edges(self, stride: int | None = None) -> list[tuple[int, int]]:
        """The (a, b) node-index pairs of the wireframe: the full quad-dominant wireframe
        for None, 0 or 1, every stride-th grid line (outline, seams and fringe kept)
        for a stride of 2 or more. Display only.

        Parameters
        ----------
        stride : int | None, default None
            None, 0 or 1 for the full wireframe; 2 or more for every stride-th grid line.

        Raises
        ------
        TypeError
            An argument of the wrong type; the message names it.
        OverflowError
            An int argument outside the range its parameter takes.
        ValueError
            The library refuses the call: a file it cannot read or write, data it cannot use, or a
            value out of range (the message says what and where).
        """
    def bbox(self) -> BBox:
        """Box over the nodes' XY.

        Raises
        ------
        ValueError
            The library refuses the call: a file it cannot read or write, data it cannot use, or a
            value out of range (the message says what and where).
        """
    def infer_grid(self, tolerance: float = 1e-3) -> GridGeometry:
        """The regular lattice fitted to the shell: from the node labels when every
        node has one, else from the bare coordinates.

        Parameters
        ----------
        tolerance : float, default 1e-3
            How far a node may lie off the fitted lattice, in the coordinates'
            length unit (a planar distance).

        Raises
        ------
        TypeError
            An argument of the wrong type; the message names it.
        ValueError
            The library refuses the call: a file it cannot read or write, data it cannot use, or a
            value out of range (the message says what and where).
        """
    def __repr__(self) -> str:
        """The node, triangle and component counts as text.

        Raises
        ------
        ValueError
            The library refuses the call: a file it cannot read or write, data it cannot use, or a
            value out of range (the message says what and where).
        """

class TriSurface:
    """An unstructured triangulated surface over the input points, which keep
    their positions: one value per node of a shared mesh shell, plus named
    attribute lanes. Immutable: methods that change content return new objects.
    """
    @property
    def kind(self) -> str:
        """The kind label "tri_surface", for telling the dataset kinds apart without imports.

        Raises
        ------
        ValueError
            The library refuses the call: a file it cannot read or write, data it cannot use, or a
            value out of range (the message says what and where).
        """
    @property
    def name(self) -> str | None:
        """The dataset name (for a project view, its name in the project), or None for an
        anonymous surface.

        Raises
        ------
        ValueError
            The library refuses the call: a file it cannot read or write, data it cannot use, or a
            value out of range (the message says what and where).
        """
    @property
    def n_points(self) -> int:
        """The number of nodes.

        Raises
        ------
        ValueError
            The library refuses the call: a file it cannot read or write, data it cannot use, or a
            value out of range (the message says what and where).
        """
    @property
    def n_triangles(self) -> int:
        """The number of triangles.

        Raises
        ------
        ValueError
            The library refuses the call: a file it cannot read or write, data it cannot use, or a
            value out of range (the message says what and where).
        """
    @property
    def components(self) -> int:
        """The number of connected components of the triangulation.

        Raises
        ------
        ValueError
            The library refuses the call: a file it cannot read or write, data it cannot use, or a
            value out of range (the message says what and where).
        """
    @property
    def edge(self) -> PolygonSet:
        """The outline of the surface's defined area as a new, owned PolygonSet.

        Raises
        ------
        ValueError
            The library refuses the call: a file it cannot read or write, data it cannot use, or a
            value out of range (the message says what and where).
        """
    @property
    def shell(self) -> MeshShell:
        """The shared MeshShell (nodes and triangles) the values sit on.

        Raises
        ------
        ValueError
            The library refuses the call: a file it cannot read or write, data it cannot use, or a
            value out of range (the message says what and where).
        """
    @property
    def primary_metadata(self) -> dict[str, Any] | None:
        """The metadata dict of the primary values (id, label, kind, units and codes), or
        None when they carry none.

        Raises
        ------
        ValueError
            The library refuses the call: a file it cannot read or write, data it cannot use, or a
            value out of range (the message says what and where).
        """
    def points(self) -> list[tuple[float, float, float]]:
        """(x, y, z) of every node in node order: the stored XY and the primary value
        as z (NaN where undefined).

        Raises
        ------
        ValueError
            The library refuses the call: a file it cannot read or write, data it cannot use, or a
            value out of range (the message says what and where).
        """
    def xyz(self) -> list[tuple[float, float, float]]:
        """The same list as points().

        Raises
        ------
        ValueError
            The library refuses the call: a file it cannot read or write, data it cannot use, or a
            value out of range (the message says what and where).
        """
    def triangles(self) -> list[tuple[int, int, int]]:
        """The (i, j, k) indices into points() of every triangle, counter-clockwise.

        Raises
        ------
        ValueError
            The library refuses the call: a file it cannot read or write, data it cannot use, or a
            value out of range (the message says what and where).
        """
    def values(self) -> list[float]:
        """The primary value per node, NaN where undefined.

        Raises
        ------
        ValueError
            The library refuses the call: a file it cannot read or write, data it cannot use, or a
            value out of range (the message says what and where).
        """
    def history(self) -> list[str]:
        """The operation history, oldest entry first.

        Raises
        ------
        ValueError
            The library refuses the call: a file it cannot read or write, data it cannot use, or a
            value out of range (the message says what and where).
        """
    def attr_names(self) -> list[str]:
        """The attribute lane names in insertion order.

        Raises
        ------
        ValueError
            The library refuses the call: a file it cannot read or write, data it cannot use, or a
            value out of range (the message says what and where).
        """
    def stats(self) -> Stats:
        """Summary statistics of the primary values, NaN left out.

        Raises
        ------
        ValueError
            The library refuses the call: a file it cannot read or write, data it cannot use, or a
            value out of range (the message says what and where).
        """
    def bbox(self) -> BBox:
        """Box over the nodes' XY.

        Raises
        ------
        ValueError
            The library refuses the call: a file it cannot read or write, data it cannot use, or a
            value out of range (the message says what and where).
        """
    def to_points(self) -> PointSet:
        """One point (x, y, value) per node, exact and unresampled, as a new PointSet.

        Raises
        ------
        ValueError
            The library refuses the call: a file it cannot read or write, data it cannot use, or a
            value out of range (the message says what and where).
        """
    def __repr__(self) -> str:
        """The point, triangle, component and ring counts as text.

        Raises
        ------
        ValueError
            The library refuses the call: a file it cannot read or write, data it cannot use, or a
            value out of range (the message says what and where).
        """
    def attr(self, name: str) -> TriSurface:
        """The lane promoted to a standalone surface on the same shared shell; KeyError
        when no lane has that name.

        Parameters
        ----------
        name : str
            The lane name (exact).

        Raises
        ------
        TypeError
            An argument of the wrong type; the message names it.
        ValueError
            The library refuses the call: a file it cannot read or write, data it cannot use, or a
            value out of range (the message says what and where).
        """
    def attr_metadata(self, name: str) -> dict[str, Any]:
        """The metadata dict of a lane: id, label, kind, units and codes. KeyError when
        no lane has that name.

        Parameters
        ----------
        name : str
            The lane name (exact).

        Raises
        ------
        TypeError
            An argument of the wrong type; the message names it.
        ValueError
            The library refuses the call: a file it cannot read or write, data it cannot use, or a
            value out of range (the message says what and where).
        """
    def set_attr(self, name: str, values: list[float], metadata: dict[str, Any] | None = None) -> TriSurface:
        """A new surface with the lane set or replaced (one value per node). The
        receiver is unchanged.

        Parameters
        ----------
        name : str
            The lane name.
        values : list[float]
            One value per node, in node order.
        metadata : dict[str, Any] | None, default None
            The lane metadata dict (id, label, kind, units, codes); None gives continuous
            metadata named after the lane.

        Raises
        ------
        TypeError
            An argument of the wrong type; the message names it.
        ValueError
            The library refuses the call: a file it cannot read or write, data it cannot use, or a
            value out of range (the message says what and where).
        """
    def infer_grid(self, tolerance: float = 1e-3) -> GridGeometry:
        """The regular lattice fitted to the shell: a lossy downward conversion that
        fails when the shell is not a regular lattice.

        Parameters
        ----------
        tolerance : float, default 1e-3
            How far a node may lie off the fitted lattice, in the coordinates'
            length unit (a planar distance).

        Raises
        ------
        TypeError
            An argument of the wrong type; the message names it.
        ValueError
            The library refuses the call: a file it cannot read or write, data it cannot use, or a
            value out of range (the message says what and where).
        """
    def resample(self, target: GridGeometry, method: str = "min_curvature") -> Surface:
        """The primary values and every lane gridded onto the target GridGeometry, as
        a new regular Surface (lossy).

        Parameters
        ----------
        target : GridGeometry
            The lattice to grid onto.
        method : str, default "min_curvature"
            The gridding method: "nearest", "idw" (inverse distance) or
            "min_curvature".

        Raises
        ------
        TypeError
            An argument of the wrong type; the message names it.
        ValueError
            The library refuses the call: a file it cannot read or write, data it cannot use, or a
            value out of range (the message says what and where).
        """
    def iso_lines(self, interval: float | None = None, levels: list[float] | None = None, attr: str | None = None, simplify: float | None = None) -> list[tuple[float, list[list[tuple[float, float]]]]]:
        """Contour lines of a lane as [(level, [[(x, y), ...], ...]), ...]: per level its
        lines, each a list of points.

        Parameters
        ----------
        interval : float | None, default None
            Contour every multiple of this step across the lane's finite range;
            ignored when levels are given.
        levels : list[float] | None, default None
            The contour levels; they win over interval.
        attr : str | None, default None
            The lane to contour; None for the primary values.
        simplify : float | None, default None
            Thin each line by Douglas-Peucker at this tolerance, in world units;
            None keeps every vertex.

        Raises
        ------
        TypeError
            An argument of the wrong type; the message names it.
        ValueError
            The library refuses the call: a file it cannot read or write, data it cannot use, or a
            value out of range (the message says what and where).
        """
    def value_layer(self, attr: str | None = None, stride: int | None = None) -> dict[str, Any]:
        """A lane as the viewer's trimesh dict: kind, name, nodes, triangles, values and
        the lane's full-resolution range. Display only.

        Parameters
        ----------
        attr : str | None, default None
            The lane; None for the primary values.
        stride : int | None, default None
            Keep every stride-th node (2 or more gives a coarse level of detail);
            None or 1 keeps every node.

        Raises
        ------
        TypeError
            An argument of the wrong type; the message names it.
        OverflowError
            An int argument outside the range its parameter takes.
        ValueError
            The library refuses the call: a file it cannot read or write, data it cannot use, or a
            value out of range (the message says what and where).
        """
    def wireframe_edges(self, stride: int | None = None) -> list[tuple[int, int]]:
        """The shell's wireframe as (a, b) node-index pairs, as MeshShell.wireframe_edges.

        Parameters
        ----------
        stride : int | None, default None
            None, 0 or 1 for the full wireframe; 2 or more for every stride-th grid line.

        Raises
        ------
        TypeError
            An argument of the wrong type; the message names it.
        OverflowError
            An int argument outside the range its parameter takes.
        ValueError
            The library refuses the call: a file it cannot read or write, data it cannot use, or a
            value out of range (the message says what and where).
        """

class Surface:
    """A regular grid surface: one value per node of a rotatable lattice (NaN where
    undefined) and named attribute lanes on the same lattice. A surface handed out
    by a project is a view that reads the project's surface on every use; any
    change detaches it into a private copy, which only GeoData.replace_surface
    writes back.

    Values are elevations, z up (negative below sea level). The node values as a
    2-D array: `surface.to_structured_mesh().values()` gives nrow lists of ncol floats
    (list j holds nodes (0, j) .. (ncol - 1, j), NaN where undefined), and
    `numpy.asarray(...)` of it an (nrow, ncol) array; `.x()` and `.y()` give the node
    coordinates in the same layout.
    """
    @property
    def kind(self) -> str:
        """The kind label "surface", for telling the dataset kinds apart without imports.

        Raises
        ------
        ValueError
            The library refuses the call: a file it cannot read or write, data it cannot use, or a
            value out of range (the message says what and where).
            For a view: its surface is no longer in the project ("no surface '<name>'").
        RuntimeError
            The project behind a view is borrowed by a call running in another thread.
        """
    @property
    def name(self) -> str | None:
        """The dataset name (for a project view, its name in the project), or None for an
        anonymous surface.

        Raises
        ------
        ValueError
            The library refuses the call: a file it cannot read or write, data it cannot use, or a
            value out of range (the message says what and where).
            For a view: its surface is no longer in the project ("no surface '<name>'").
        RuntimeError
            The project behind a view is borrowed by a call running in another thread.
        """
    @property
    def ncol(self) -> int:
        """The number of lattice columns.

        Raises
        ------
        ValueError
            The library refuses the call: a file it cannot read or write, data it cannot use, or a
            value out of range (the message says what and where).
            For a view: its surface is no longer in the project ("no surface '<name>'").
        RuntimeError
            The project behind a view is borrowed by a call running in another thread.
        """
    @property
    def nrow(self) -> int:
        """The number of lattice rows.

        Raises
        ------
        ValueError
            The library refuses the call: a file it cannot read or write, data it cannot use, or a
            value out of range (the message says what and where).
            For a view: its surface is no longer in the project ("no surface '<name>'").
        RuntimeError
            The project behind a view is borrowed by a call running in another thread.
        """
    @property
    def rotation_deg(self) -> float:
        """The lattice rotation in degrees, counter-clockwise.

        Raises
        ------
        ValueError
            The library refuses the call: a file it cannot read or write, data it cannot use, or a
            value out of range (the message says what and where).
            For a view: its surface is no longer in the project ("no surface '<name>'").
        RuntimeError
            The project behind a view is borrowed by a call running in another thread.
        """
    @property
    def geometry(self) -> GridGeometry:
        """The lattice as a new GridGeometry, named "<name> geometry", with the outline of
        the defined nodes as its edge.

        Raises
        ------
        ValueError
            The library refuses the call: a file it cannot read or write, data it cannot use, or a
            value out of range (the message says what and where).
            For a view: its surface is no longer in the project ("no surface '<name>'").
        RuntimeError
            The project behind a view is borrowed by a call running in another thread.
        """
    @property
    def edge(self) -> PolygonSet:
        """The outline of the surface's defined area as a new, owned PolygonSet.

        Raises
        ------
        ValueError
            The library refuses the call: a file it cannot read or write, data it cannot use, or a
            value out of range (the message says what and where).
            For a view: its surface is no longer in the project ("no surface '<name>'").
        RuntimeError
            The project behind a view is borrowed by a call running in another thread.
        """
    @property
    def primary_metadata(self) -> dict[str, Any] | None:
        """The metadata dict of the primary values (id, label, kind, units and codes), or
        None when they carry none.

        Raises
        ------
        ValueError
            The library refuses the call: a file it cannot read or write, data it cannot use, or a
            value out of range (the message says what and where).
            For a view: its surface is no longer in the project ("no surface '<name>'").
        RuntimeError
            The project behind a view is borrowed by a call running in another thread.
        """
    @property
    def attr(self) -> AttrAccessor:
        """The attribute lanes by name, as an AttrAccessor: surface.attr["name"] or
        surface.attr("name").

        Raises
        ------
        ValueError
            The library refuses the call: a file it cannot read or write, data it cannot use, or a
            value out of range (the message says what and where).
            For a view: its surface is no longer in the project ("no surface '<name>'").
        RuntimeError
            The project behind a view is borrowed by a call running in another thread.
        """
    def bbox(self) -> BBox:
        """The axis-aligned box (BBox) of the lattice's four corner nodes in world
        coordinates, defined or not.

        Raises
        ------
        ValueError
            The library refuses the call: a file it cannot read or write, data it cannot use, or a
            value out of range (the message says what and where).
            For a view: its surface is no longer in the project ("no surface '<name>'").
        RuntimeError
            The project behind a view is borrowed by a call running in another thread.
        """
    def history(self) -> list[str]:
        """The operation history, oldest entry first.

        Raises
        ------
        ValueError
            The library refuses the call: a file it cannot read or write, data it cannot use, or a
            value out of range (the message says what and where).
            For a view: its surface is no longer in the project ("no surface '<name>'").
        RuntimeError
            The project behind a view is borrowed by a call running in another thread.
        """
    def attr_names(self) -> list[str]:
        """The attribute lane names in insertion order.

        Raises
        ------
        ValueError
            The library refuses the call: a file it cannot read or write, data it cannot use, or a
            value out of range (the message says what and where).
            For a view: its surface is no longer in the project ("no surface '<name>'").
        RuntimeError
            The project behind a view is borrowed by a call running in another thread.
        """
    def attr_metadata(self, name: str) -> dict[str, Any]:
        """The metadata dict of a lane: id, label, kind, units and codes. KeyError when
        no lane has that name.

        Parameters
        ----------
        name : str
            The lane name (exact).

        Raises
        ------
        TypeError
            An argument of the wrong type; the message names it.
        ValueError
            The library refuses the call: a file it cannot read or write, data it cannot use, or a
            value out of range (the message says what and where).
            For a view: its surface is no longer in the project ("no surface '<name>'").
        RuntimeError
            The project behind a view is borrowed by a call running in another thread.
        """
    def __repr__(self) -> str:
        """"Surface(ncol=..., nrow=...)".

        Raises
        ------
        ValueError
            The library refuses the call: a file it cannot read or write, data it cannot use, or a
            value out of range (the message says what and where).
            For a view: its surface is no longer in the project ("no surface '<name>'").
        RuntimeError
            The project behind a view is borrowed by a call running in another thread.
        """
    def set_attr(self, name: str, values: Surface, metadata: dict[str, Any] | None = None) -> None:
        """Stores another surface's primary layer (same lattice required) as the lane
        `name`, with continuous metadata named after it or the given metadata dict.
        An existing lane keeps its position. A project view first becomes a private
        copy; the project is not changed.

        Parameters
        ----------
        name : str
            The lane name.
        values : Surface
            A Surface on the same lattice; its primary values become the lane.
        metadata : dict[str, Any] | None, default None
            The lane metadata dict (id, label, kind, units, codes); None gives continuous
            metadata named after the lane.

        Raises
        ------
        TypeError
            An argument of the wrong type; the message names it.
        ValueError
            The library refuses the call: a file it cannot read or write, data it cannot use, or a
            value out of range (the message says what and where).
            For a view: its surface is no longer in the project ("no surface '<name>'").
        RuntimeError
            The project behind a view is borrowed by a call running in another thread.
        """
    @staticmethod
    def load_irap_classic(path: str) -> Surface:
        """Reads an IRAP classic ASCII grid file.

        Parameters
        ----------
        path : str
            The file to read.

        Raises
        ------
        TypeError
            An argument of the wrong type; the message names it.
        ValueError
            The library refuses the call: a file it cannot read or write, data it cannot use, or a
            value out of range (the message says what and where).
            For a view: its surface is no longer in the project ("no surface '<name>'").
        RuntimeError
            The project behind a view is borrowed by a call running in another thread.
        """
    @staticmethod
    def load_cps3_grid(path: str) -> Surface:
        """Reads a CPS-3 ASCII grid file.

        Parameters
        ----------
        path : str
            The file to read.

        Raises
        ------
        TypeError
            An argument of the wrong type; the message names it.
        ValueError
            The library refuses the call: a file it cannot read or write, data it cannot use, or a
            value out of range (the message says what and where).
            For a view: its surface is no longer in the project ("no surface '<name>'").
        RuntimeError
            The project behind a view is borrowed by a call running in another thread.
        """
    def save_irap_classic(self, path: str) -> None:
        """Writes the primary layer (lanes are not written) as an IRAP classic ASCII grid.

        Parameters
        ----------
        path : str
            The file to write (replaced when it exists).

        Raises
        ------
        TypeError
            An argument of the wrong type; the message names it.
        ValueError
            The library refuses the call: a file it cannot read or write, data it cannot use, or a
            value out of range (the message says what and where).
            For a view: its surface is no longer in the project ("no surface '<name>'").
        RuntimeError
            The project behind a view is borrowed by a call running in another thread.
        """
    def iso_lines(self, interval: float | None = None, levels: list[float] | None = None, attr: str | None = None, simplify: float | None = None) -> list[tuple[float, list[list[tuple[float, float]]]]]:
        """Contour lines of a lane as [(level, [[(x, y), ...], ...]), ...]: per level its
        lines, each a list of points.

        Parameters
        ----------
        interval : float | None, default None
            Contour every multiple of this step across the lane's finite range;
            ignored when levels are given.
        levels : list[float] | None, default None
            The contour levels; they win over interval.
        attr : str | None, default None
            The lane to contour; None for the primary values.
        simplify : float | None, default None
            Thin each line by Douglas-Peucker at this tolerance, in world units;
            None keeps every vertex.

        Raises
        ------
        TypeError
            An argument of the wrong type; the message names it.
        ValueError
            The library refuses the call: a file it cannot read or write, data it cannot use, or a
            value out of range (the message says what and where).
            For a view: its surface is no longer in the project ("no surface '<name>'").
        RuntimeError
            The project behind a view is borrowed by a call running in another thread.
        """
    def value_layer(self, attr: str | None = None, stride: int | None = None) -> dict[str, Any]:
        """A lane as the viewer's trimesh dict: kind, name, nodes, triangles, values and
        the lane's full-resolution range. Display only.

        Parameters
        ----------
        attr : str | None, default None
            The lane; None for the primary values.
        stride : int | None, default None
            Keep every stride-th node (2 or more gives a coarse level of detail);
            None or 1 keeps every node.

        Raises
        ------
        TypeError
            An argument of the wrong type; the message names it.
        OverflowError
            An int argument outside the range its parameter takes.
        ValueError
            The library refuses the call: a file it cannot read or write, data it cannot use, or a
            value out of range (the message says what and where).
            For a view: its surface is no longer in the project ("no surface '<name>'").
        RuntimeError
            The project behind a view is borrowed by a call running in another thread.
        """
    def to_structured_mesh(self) -> StructuredMeshSurface:
        """The same surface as a StructuredMeshSurface with per-node XY, every lane carried.

        Raises
        ------
        ValueError
            The library refuses the call: a file it cannot read or write, data it cannot use, or a
            value out of range (the message says what and where).
            For a view: its surface is no longer in the project ("no surface '<name>'").
        RuntimeError
            The project behind a view is borrowed by a call running in another thread.
        """
    def to_tri_surface(self) -> TriSurface:
        """The same surface as a TriSurface, each cell split into two triangles, every
        lane carried per node.

        Raises
        ------
        ValueError
            The library refuses the call: a file it cannot read or write, data it cannot use, or a
            value out of range (the message says what and where).
            For a view: its surface is no longer in the project ("no surface '<name>'").
        RuntimeError
            The project behind a view is borrowed by a call running in another thread.
        """
    def ln(self) -> Surface:
        """The node-wise ln of the primary values as a new unnamed Surface (NaN where
        undefined); lanes are not carried.

        Raises
        ------
        ValueError
            The library refuses the call: a file it cannot read or write, data it cannot use, or a
            value out of range (the message says what and where).
            For a view: its surface is no longer in the project ("no surface '<name>'").
        RuntimeError
            The project behind a view is borrowed by a call running in another thread.
        """
    def log10(self) -> Surface:
        """The node-wise log10 of the primary values as a new unnamed Surface (NaN where
        undefined); lanes are not carried.

        Raises
        ------
        ValueError
            The library refuses the call: a file it cannot read or write, data it cannot use, or a
            value out of range (the message says what and where).
            For a view: its surface is no longer in the project ("no surface '<name>'").
        RuntimeError
            The project behind a view is borrowed by a call running in another thread.
        """
    def exp(self) -> Surface:
        """The node-wise exp of the primary values as a new unnamed Surface (NaN where
        undefined); lanes are not carried.

        Raises
        ------
        ValueError
            The library refuses the call: a file it cannot read or write, data it cannot use, or a
            value out of range (the message says what and where).
            For a view: its surface is no longer in the project ("no surface '<name>'").
        RuntimeError
            The project behind a view is borrowed by a call running in another thread.
        """
    def sqrt(self) -> Surface:
        """The node-wise sqrt of the primary values as a new unnamed Surface (NaN where
        undefined); lanes are not carried.

        Raises
        ------
        ValueError
            The library refuses the call: a file it cannot read or write, data it cannot use, or a
            value out of range (the message says what and where).
            For a view: its surface is no longer in the project ("no surface '<name>'").
        RuntimeError
            The project behind a view is borrowed by a call running in another thread.
        """
    def abs(self) -> Surface:
        """The node-wise abs of the primary values as a new unnamed Surface (NaN where
        undefined); lanes are not carried.

        Raises
        ------
        ValueError
            The library refuses the call: a file it cannot read or write, data it cannot use, or a
            value out of range (the message says what and where).
            For a view: its surface is no longer in the project ("no surface '<name>'").
        RuntimeError
            The project behind a view is borrowed by a call running in another thread.
        """
    def powf(self, n: float) -> Surface:
        """Every node raised to the power n, as a new unnamed Surface.

        Parameters
        ----------
        n : float
            The exponent.

        Raises
        ------
        TypeError
            An argument of the wrong type; the message names it.
        ValueError
            The library refuses the call: a file it cannot read or write, data it cannot use, or a
            value out of range (the message says what and where).
            For a view: its surface is no longer in the project ("no surface '<name>'").
        RuntimeError
            The project behind a view is borrowed by a call running in another thread.
        """
    def clamp_min(self, lo: float) -> Surface:
        """Every node below lo raised to lo, as a new unnamed Surface.

        Parameters
        ----------
        lo : float
            The lower bound.

        Raises
        ------
        TypeError
            An argument of the wrong type; the message names it.
        ValueError
            The library refuses the call: a file it cannot read or write, data it cannot use, or a
            value out of range (the message says what and where).
            For a view: its surface is no longer in the project ("no surface '<name>'").
        RuntimeError
            The project behind a view is borrowed by a call running in another thread.
        """
    def clamp(self, lo: float, hi: float) -> Surface:
        """Every node limited to [lo, hi], as a new unnamed Surface.

        Parameters
        ----------
        lo : float
            The lower bound.
        hi : float
            The upper bound.

        Raises
        ------
        TypeError
            An argument of the wrong type; the message names it.
        ValueError
            The library refuses the call: a file it cannot read or write, data it cannot use, or a
            value out of range (the message says what and where).
            For a view: its surface is no longer in the project ("no surface '<name>'").
        RuntimeError
            The project behind a view is borrowed by a call running in another thread.
        """
    def plus(self, other: Surface) -> Surface:
        """Node-wise plus of two surfaces on the same lattice, as a new unnamed Surface;
        NaN where either is undefined.

        Parameters
        ----------
        other : Surface
            A Surface on the same lattice (else ValueError).

        Raises
        ------
        TypeError
            An argument of the wrong type; the message names it.
        ValueError
            The library refuses the call: a file it cannot read or write, data it cannot use, or a
            value out of range (the message says what and where).
            For a view: its surface is no longer in the project ("no surface '<name>'").
        RuntimeError
            The project behind a view is borrowed by a call running in another thread.
        """
    def minus(self, other: Surface) -> Surface:
        """Node-wise minus of two surfaces on the same lattice, as a new unnamed Surface;
        NaN where either is undefined.

        Parameters
        ----------
        other : Surface
            A Surface on the same lattice (else ValueError).

        Raises
        ------
        TypeError
            An argument of the wrong type; the message names it.
        ValueError
            The library refuses the call: a file it cannot read or write, data it cannot use, or a
            value out of range (the message says what and where).
            For a view: its surface is no longer in the project ("no surface '<name>'").
        RuntimeError
            The project behind a view is borrowed by a call running in another thread.
        """
    def times(self, other: Surface) -> Surface:
        """Node-wise times of two surfaces on the same lattice, as a new unnamed Surface;
        NaN where either is undefined.

        Parameters
        ----------
        other : Surface
            A Surface on the same lattice (else ValueError).

        Raises
        ------
        TypeError
            An argument of the wrong type; the message names it.
        ValueError
            The library refuses the call: a file it cannot read or write, data it cannot use, or a
            value out of range (the message says what and where).
            For a view: its surface is no longer in the project ("no surface '<name>'").
        RuntimeError
            The project behind a view is borrowed by a call running in another thread.
        """
    def divided_by(self, other: Surface) -> Surface:
        """Node-wise divided_by of two surfaces on the same lattice, as a new unnamed Surface;
        NaN where either is undefined.

        Parameters
        ----------
        other : Surface
            A Surface on the same lattice (else ValueError).

        Raises
        ------
        TypeError
            An argument of the wrong type; the message names it.
        ValueError
            The library refuses the call: a file it cannot read or write, data it cannot use, or a
            value out of range (the message says what and where).
            For a view: its surface is no longer in the project ("no surface '<name>'").
        RuntimeError
            The project behind a view is borrowed by a call running in another thread.
        """
    def __add__(self, other: Surface | float) -> Surface:
        """The operator applied node-wise with a surface on the same lattice or a number,
        as a new unnamed Surface; NotImplemented for another type.

        Parameters
        ----------
        other : Surface | float
            A Surface on the same lattice, or a number.

        Raises
        ------
        TypeError
            An argument of the wrong type; the message names it.
        ValueError
            The library refuses the call: a file it cannot read or write, data it cannot use, or a
            value out of range (the message says what and where).
            For a view: its surface is no longer in the project ("no surface '<name>'").
        RuntimeError
            The project behind a view is borrowed by a call running in another thread.
        """
    def __radd__(self, other: float) -> Surface:
        """The reflected operator (number on the left), as a new unnamed Surface.

        Parameters
        ----------
        other : float
            A number.

        Raises
        ------
        TypeError
            An argument of the wrong type; the message names it.
        ValueError
            The library refuses the call: a file it cannot read or write, data it cannot use, or a
            value out of range (the message says what and where).
            For a view: its surface is no longer in the project ("no surface '<name>'").
        RuntimeError
            The project behind a view is borrowed by a call running in another thread.
        """
    def __sub__(self, other: Surface | float) -> Surface:
        """The operator applied node-wise with a surface on the same lattice or a number,
        as a new unnamed Surface; NotImplemented for another type.

        Parameters
        ----------
        other : Surface | float
            A Surface on the same lattice, or a number.

        Raises
        ------
        TypeError
            An argument of the wrong type; the message names it.
        ValueError
            The library refuses the call: a file it cannot read or write, data it cannot use, or a
            value out of range (the message says what and where).
            For a view: its surface is no longer in the project ("no surface '<name>'").
        RuntimeError
            The project behind a view is borrowed by a call running in another thread.
        """
    def __rsub__(self, other: float) -> Surface:
        """The reflected operator (number on the left), as a new unnamed Surface.

        Parameters
        ----------
        other : float
            A number.

        Raises
        ------
        TypeError
            An argument of the wrong type; the message names it.
        ValueError
            The library refuses the call: a file it cannot read or write, data it cannot use, or a
            value out of range (the message says what and where).
            For a view: its surface is no longer in the project ("no surface '<name>'").
        RuntimeError
            The project behind a view is borrowed by a call running in another thread.
        """
    def __mul__(self, other: Surface | float) -> Surface:
        """The operator applied node-wise with a surface on the same lattice or a number,
        as a new unnamed Surface; NotImplemented for another type.

        Parameters
        ----------
        other : Surface | float
            A Surface on the same lattice, or a number.

        Raises
        ------
        TypeError
            An argument of the wrong type; the message names it.
        ValueError
            The library refuses the call: a file it cannot read or write, data it cannot use, or a
            value out of range (the message says what and where).
            For a view: its surface is no longer in the project ("no surface '<name>'").
        RuntimeError
            The project behind a view is borrowed by a call running in another thread.
        """
    def __rmul__(self, other: float) -> Surface:
        """The reflected operator (number on the left), as a new unnamed Surface.

        Parameters
        ----------
        other : float
            A number.

        Raises
        ------
        TypeError
            An argument of the wrong type; the message names it.
        ValueError
            The library refuses the call: a file it cannot read or write, data it cannot use, or a
            value out of range (the message says what and where).
            For a view: its surface is no longer in the project ("no surface '<name>'").
        RuntimeError
            The project behind a view is borrowed by a call running in another thread.
        """
    def __truediv__(self, other: Surface | float) -> Surface:
        """The operator applied node-wise with a surface on the same lattice or a number,
        as a new unnamed Surface; NotImplemented for another type.

        Parameters
        ----------
        other : Surface | float
            A Surface on the same lattice, or a number.

        Raises
        ------
        TypeError
            An argument of the wrong type; the message names it.
        ValueError
            The library refuses the call: a file it cannot read or write, data it cannot use, or a
            value out of range (the message says what and where).
            For a view: its surface is no longer in the project ("no surface '<name>'").
        RuntimeError
            The project behind a view is borrowed by a call running in another thread.
        """
    def __setattr__(self, name: str, value: Surface) -> None:
        """`surface.name = other` stores another surface's primary layer as the lane `name`,
        as set_attr(name, other) does; TypeError for a value that is not a Surface.

        Parameters
        ----------
        name : str
            The lane name.
        value : Surface
            The Surface whose primary values become the lane.

        Raises
        ------
        TypeError
            An argument of the wrong type; the message names it.
        ValueError
            The library refuses the call: a file it cannot read or write, data it cannot use, or a
            value out of range (the message says what and where).
            For a view: its surface is no longer in the project ("no surface '<name>'").
        RuntimeError
            The project behind a view is borrowed by a call running in another thread.
        """
    def __delattr__(self, name: str) -> None:
        """Always AttributeError: lanes are not deleted through attribute syntax.

        Parameters
        ----------
        name : str
            The attribute name.

        Raises
        ------
        TypeError
            An argument of the wrong type; the message names it.
        ValueError
            The library refuses the call: a file it cannot read or write, data it cannot use, or a
            value out of range (the message says what and where).
            For a view: its surface is no longer in the project ("no surface '<name>'").
        RuntimeError
            The project behind a view is borrowed by a call running in another thread.
        AttributeError
            Always: layers are not deleted through attribute syntax.
        """
    def stats(self) -> Stats:
        """Summary statistics of the primary values, NaN left out.

        Raises
        ------
        ValueError
            The library refuses the call: a file it cannot read or write, data it cannot use, or a
            value out of range (the message says what and where).
            For a view: its surface is no longer in the project ("no surface '<name>'").
        RuntimeError
            The project behind a view is borrowed by a call running in another thread.
        """
    def sample(self, x: float, y: float) -> float | None:
        """The bilinear value at world (x, y), or None outside the grid or where it is
        undefined.

        Parameters
        ----------
        x : float
            The world x.
        y : float
            The world y.

        Raises
        ------
        TypeError
            An argument of the wrong type; the message names it.
        ValueError
            The library refuses the call: a file it cannot read or write, data it cannot use, or a
            value out of range (the message says what and where).
            For a view: its surface is no longer in the project ("no surface '<name>'").
        RuntimeError
            The project behind a view is borrowed by a call running in another thread.
        """
    def resample(self, target: GridGeometry) -> Surface:
        """The primary layer carried bilinearly onto the lattice of a GridGeometry
        (nearest node for a categorical layer).

        Parameters
        ----------
        target : GridGeometry
            The lattice to carry the values onto.

        Raises
        ------
        TypeError
            An argument of the wrong type; the message names it.
        ValueError
            The library refuses the call: a file it cannot read or write, data it cannot use, or a
            value out of range (the message says what and where).
            For a view: its surface is no longer in the project ("no surface '<name>'").
        RuntimeError
            The project behind a view is borrowed by a call running in another thread.
        """
    def smooth(self, radius: int = 1) -> Surface:
        """Moving average over a (2 * radius + 1) square window of the defined nodes;
        undefined nodes stay undefined.

        Parameters
        ----------
        radius : int, default 1
            The half-width of the window in nodes.

        Raises
        ------
        TypeError
            An argument of the wrong type; the message names it.
        OverflowError
            An int argument outside the range its parameter takes.
        ValueError
            The library refuses the call: a file it cannot read or write, data it cannot use, or a
            value out of range (the message says what and where).
            For a view: its surface is no longer in the project ("no surface '<name>'").
        RuntimeError
            The project behind a view is borrowed by a call running in another thread.
        """
    def extrapolate(self, method: str = "nearest") -> Surface:
        """Fills the undefined nodes by gridding the defined ones ('nearest', 'idw' or
        'min_curvature'); defined nodes keep their values.

        Parameters
        ----------
        method : str, default "nearest"
            The gridding method: "nearest", "idw" or "min_curvature".

        Raises
        ------
        TypeError
            An argument of the wrong type; the message names it.
        ValueError
            The library refuses the call: a file it cannot read or write, data it cannot use, or a
            value out of range (the message says what and where).
            For a view: its surface is no longer in the project ("no surface '<name>'").
        RuntimeError
            The project behind a view is borrowed by a call running in another thread.
        """
    def dip_angle(self) -> Surface:
        """The dip angle in degrees at every node.

        Raises
        ------
        ValueError
            The library refuses the call: a file it cannot read or write, data it cannot use, or a
            value out of range (the message says what and where).
            For a view: its surface is no longer in the project ("no surface '<name>'").
        RuntimeError
            The project behind a view is borrowed by a call running in another thread.
        """
    def dip_azimuth(self) -> Surface:
        """The down-dip azimuth in degrees clockwise from north at every node; NaN where
        flat.

        Raises
        ------
        ValueError
            The library refuses the call: a file it cannot read or write, data it cannot use, or a
            value out of range (the message says what and where).
            For a view: its surface is no longer in the project ("no surface '<name>'").
        RuntimeError
            The project behind a view is borrowed by a call running in another thread.
        """
    def thickness(self, base: Surface, clamp_zero: bool = False) -> Surface:
        """Base minus this surface node by node; with clamp_zero negative thicknesses
        become 0. On elevation grids (z up, the library's frame) call it on the base,
        `base.thickness(top)`; on depth grids (positive down) on the top,
        `top.thickness(base)`.

        Parameters
        ----------
        base : Surface
            The base surface, on the same lattice.
        clamp_zero : bool, default False
            Whether negative thicknesses become 0.

        Raises
        ------
        TypeError
            An argument of the wrong type; the message names it.
        ValueError
            The library refuses the call: a file it cannot read or write, data it cannot use, or a
            value out of range (the message says what and where).
            For a view: its surface is no longer in the project ("no surface '<name>'").
        RuntimeError
            The project behind a view is borrowed by a call running in another thread.
        """
    def volume_between(self, base: Surface) -> float:
        """The sum of |this - base| times the cell area over the nodes defined in both.

        Parameters
        ----------
        base : Surface
            The base surface, on the same lattice.

        Raises
        ------
        TypeError
            An argument of the wrong type; the message names it.
        ValueError
            The library refuses the call: a file it cannot read or write, data it cannot use, or a
            value out of range (the message says what and where).
            For a view: its surface is no longer in the project ("no surface '<name>'").
        RuntimeError
            The project behind a view is borrowed by a call running in another thread.
        """
    def area_below(self, depth: float) -> float:
        """The cell area times the number of nodes at or below depth.

        Parameters
        ----------
        depth : float
            The value to compare the nodes with.

        Raises
        ------
        TypeError
            An argument of the wrong type; the message names it.
        ValueError
            The library refuses the call: a file it cannot read or write, data it cannot use, or a
            value out of range (the message says what and where).
            For a view: its surface is no longer in the project ("no surface '<name>'").
        RuntimeError
            The project behind a view is borrowed by a call running in another thread.
        """
    def area_above(self, depth: float) -> float:
        """The cell area times the number of nodes at or above depth.

        Parameters
        ----------
        depth : float
            The value to compare the nodes with.

        Raises
        ------
        TypeError
            An argument of the wrong type; the message names it.
        ValueError
            The library refuses the call: a file it cannot read or write, data it cannot use, or a
            value out of range (the message says what and where).
            For a view: its surface is no longer in the project ("no surface '<name>'").
        RuntimeError
            The project behind a view is borrowed by a call running in another thread.
        """
    def hypsometry(self) -> list[tuple[float, float]]:
        """(depth, area at or below it) for every defined node, ascending by depth.

        Raises
        ------
        ValueError
            The library refuses the call: a file it cannot read or write, data it cannot use, or a
            value out of range (the message says what and where).
            For a view: its surface is no longer in the project ("no surface '<name>'").
        RuntimeError
            The project behind a view is borrowed by a call running in another thread.
        """
    @staticmethod
    def constant(geom: GridGeometry, value: float) -> Surface:
        """A surface on the lattice of geom with every node equal to value.

        Parameters
        ----------
        geom : GridGeometry
            The lattice.
        value : float
            The value of every node.

        Raises
        ------
        TypeError
            An argument of the wrong type; the message names it.
        ValueError
            The library refuses the call: a file it cannot read or write, data it cannot use, or a
            value out of range (the message says what and where).
            For a view: its surface is no longer in the project ("no surface '<name>'").
        RuntimeError
            The project behind a view is borrowed by a call running in another thread.
        """
    def _view_regular_grid(self, attr: str | None = None, stride: int = 1) -> dict[str, Any]:
        """Viewer transport: the elevations and one value lane at the sampled nodes as
        little-endian float32 bytes with per-node masks, and the lattice placement.

        Parameters
        ----------
        attr : str | None, default None
            The lane; None for the primary values.
        stride : int, default 1
            Keep every stride-th node.

        Raises
        ------
        TypeError
            An argument of the wrong type; the message names it.
        OverflowError
            An int argument outside the range its parameter takes.
        ValueError
            The library refuses the call: a file it cannot read or write, data it cannot use, or a
            value out of range (the message says what and where).
            For a view: its surface is no longer in the project ("no surface '<name>'").
        RuntimeError
            The project behind a view is borrowed by a call running in another thread.
        """
    def _view_shared_regular_grid(self, attrs: list[str], stride: int = 1) -> dict[str, Any]:
        """Viewer transport: the listed lanes (None for the primary layer) at the same
        sampled nodes as little-endian float32 bytes, one shared mask and the lattice
        placement. Values a float32 cannot carry faithfully are refused.

        Parameters
        ----------
        attrs : list[str]
            The lanes (None in the list for the primary values).
        stride : int, default 1
            Keep every stride-th node.

        Raises
        ------
        TypeError
            An argument of the wrong type; the message names it.
        OverflowError
            An int argument outside the range its parameter takes.
        ValueError
            The library refuses the call: a file it cannot read or write, data it cannot use, or a
            value out of range (the message says what and where).
            For a view: its surface is no longer in the project ("no surface '<name>'").
        RuntimeError
            The project behind a view is borrowed by a call running in another thread.
        """

class AttrAccessor:
    """The attribute lanes of a Surface by name: accessor[name] or accessor(name)
    promotes a lane to a standalone Surface, `name in accessor` tests for one,
    names() lists them.
    """
    def names(self) -> list[str]:
        """The lane names in insertion order.

        Raises
        ------
        ValueError
            The library refuses the call: a file it cannot read or write, data it cannot use, or a
            value out of range (the message says what and where).
        RuntimeError
            The project behind a view is borrowed by a call running in another thread.
        """
    def __call__(self, name: str) -> Surface:
        """The lane promoted to a new Surface; KeyError when absent.

        Parameters
        ----------
        name : str
            The lane name (exact).

        Raises
        ------
        TypeError
            An argument of the wrong type; the message names it.
        ValueError
            The library refuses the call: a file it cannot read or write, data it cannot use, or a
            value out of range (the message says what and where).
        RuntimeError
            The project behind a view is borrowed by a call running in another thread.
        """
    def __getitem__(self, name: str) -> Surface:
        """The lane promoted to a new Surface; KeyError when absent.

        Parameters
        ----------
        name : str
            The lane name (exact).

        Raises
        ------
        TypeError
            An argument of the wrong type; the message names it.
        ValueError
            The library refuses the call: a file it cannot read or write, data it cannot use, or a
            value out of range (the message says what and where).
        RuntimeError
            The project behind a view is borrowed by a call running in another thread.
        KeyError
            No attribute layer of that name.
        """
    def __contains__(self, name: str) -> bool:
        """Whether a lane of exactly that name exists.

        Parameters
        ----------
        name : str
            The lane name (exact).

        Raises
        ------
        TypeError
            An argument of the wrong type; the message names it.
        ValueError
            The library refuses the call: a file it cannot read or write, data it cannot use, or a
            value out of range (the message says what and where).
        RuntimeError
            The project behind a view is borrowed by a call running in another thread.
        """
    __iter__: ClassVar[None]

class StructuredMeshSurface:
    """A structured mesh surface with regular logical topology and explicit XY
    nodes: one primary value per logical node (i, j) of a shared structured
    shell, named attribute lanes of the same shape, optional metadata of the
    primary lane and an operation history. Immutable: methods that derive a
    changed surface return new objects.
    """
    @property
    def kind(self) -> str:
        """The kind label "structured_mesh", for telling the dataset kinds apart without imports.

        Raises
        ------
        ValueError
            The library refuses the call: a file it cannot read or write, data it cannot use, or a
            value out of range (the message says what and where).
            For a view: its surface is no longer in the project ("no structured surface '<name>'").
        RuntimeError
            The project behind a view is borrowed by a call running in another thread.
        """
    @property
    def name(self) -> str | None:
        """The dataset name (for a project view, its name in the project), or None for an
        anonymous surface.

        Raises
        ------
        ValueError
            The library refuses the call: a file it cannot read or write, data it cannot use, or a
            value out of range (the message says what and where).
            For a view: its surface is no longer in the project ("no structured surface '<name>'").
        RuntimeError
            The project behind a view is borrowed by a call running in another thread.
        """
    @property
    def ncol(self) -> int:
        """The number of logical columns.

        Raises
        ------
        ValueError
            The library refuses the call: a file it cannot read or write, data it cannot use, or a
            value out of range (the message says what and where).
            For a view: its surface is no longer in the project ("no structured surface '<name>'").
        RuntimeError
            The project behind a view is borrowed by a call running in another thread.
        """
    @property
    def nrow(self) -> int:
        """The number of logical rows.

        Raises
        ------
        ValueError
            The library refuses the call: a file it cannot read or write, data it cannot use, or a
            value out of range (the message says what and where).
            For a view: its surface is no longer in the project ("no structured surface '<name>'").
        RuntimeError
            The project behind a view is borrowed by a call running in another thread.
        """
    @property
    def edge(self) -> PolygonSet:
        """The outline of the surface's defined area as a new, owned PolygonSet.

        Raises
        ------
        ValueError
            The library refuses the call: a file it cannot read or write, data it cannot use, or a
            value out of range (the message says what and where).
            For a view: its surface is no longer in the project ("no structured surface '<name>'").
        RuntimeError
            The project behind a view is borrowed by a call running in another thread.
        """
    @property
    def shell(self) -> StructuredShell:
        """The shared StructuredShell (node positions) the values sit on.

        Raises
        ------
        ValueError
            The library refuses the call: a file it cannot read or write, data it cannot use, or a
            value out of range (the message says what and where).
            For a view: its surface is no longer in the project ("no structured surface '<name>'").
        RuntimeError
            The project behind a view is borrowed by a call running in another thread.
        """
    @property
    def nominal_geometry(self) -> GridGeometry | None:
        """The nominal regular geometry of the shell, or None: metadata only, not the
        coordinate model.

        Raises
        ------
        ValueError
            The library refuses the call: a file it cannot read or write, data it cannot use, or a
            value out of range (the message says what and where).
            For a view: its surface is no longer in the project ("no structured surface '<name>'").
        RuntimeError
            The project behind a view is borrowed by a call running in another thread.
        """
    @property
    def primary_metadata(self) -> dict[str, Any] | None:
        """The metadata dict of the primary values (id, label, kind, units and codes), or
        None when they carry none.

        Raises
        ------
        ValueError
            The library refuses the call: a file it cannot read or write, data it cannot use, or a
            value out of range (the message says what and where).
            For a view: its surface is no longer in the project ("no structured surface '<name>'").
        RuntimeError
            The project behind a view is borrowed by a call running in another thread.
        """
    def x(self) -> list[list[float]]:
        """The shell's x coordinates as nrow lists of ncol floats (list j holds nodes
        (0, j) .. (ncol - 1, j)); NaN for an absent node.

        Raises
        ------
        ValueError
            The library refuses the call: a file it cannot read or write, data it cannot use, or a
            value out of range (the message says what and where).
            For a view: its surface is no longer in the project ("no structured surface '<name>'").
        RuntimeError
            The project behind a view is borrowed by a call running in another thread.
        """
    def y(self) -> list[list[float]]:
        """The shell's y coordinates in the layout of x().

        Raises
        ------
        ValueError
            The library refuses the call: a file it cannot read or write, data it cannot use, or a
            value out of range (the message says what and where).
            For a view: its surface is no longer in the project ("no structured surface '<name>'").
        RuntimeError
            The project behind a view is borrowed by a call running in another thread.
        """
    def values(self) -> list[list[float]]:
        """The primary values in the layout of x(); NaN for a null node.

        Raises
        ------
        ValueError
            The library refuses the call: a file it cannot read or write, data it cannot use, or a
            value out of range (the message says what and where).
            For a view: its surface is no longer in the project ("no structured surface '<name>'").
        RuntimeError
            The project behind a view is borrowed by a call running in another thread.
        """
    def z(self, i: int, j: int) -> float:
        """The primary value at node (i, j), NaN when null.

        Parameters
        ----------
        i : int
            The column index, 0-based.
        j : int
            The row index, 0-based.

        Raises
        ------
        TypeError
            An argument of the wrong type; the message names it.
        OverflowError
            An int argument outside the range its parameter takes.
        ValueError
            The library refuses the call: a file it cannot read or write, data it cannot use, or a
            value out of range (the message says what and where).
            For a view: its surface is no longer in the project ("no structured surface '<name>'").
        RuntimeError
            The project behind a view is borrowed by a call running in another thread.
        """
    def node_xy(self, i: int, j: int) -> tuple[float, float]:
        """The shell position (x, y) of node (i, j); (nan, nan) for an absent node.

        Parameters
        ----------
        i : int
            The column index, 0-based.
        j : int
            The row index, 0-based.

        Raises
        ------
        TypeError
            An argument of the wrong type; the message names it.
        OverflowError
            An int argument outside the range its parameter takes.
        ValueError
            The library refuses the call: a file it cannot read or write, data it cannot use, or a
            value out of range (the message says what and where).
            For a view: its surface is no longer in the project ("no structured surface '<name>'").
        RuntimeError
            The project behind a view is borrowed by a call running in another thread.
        """
    def bbox(self) -> BBox:
        """Box over the shell nodes whose x and y are both finite; four NaN when none is.

        Raises
        ------
        ValueError
            The library refuses the call: a file it cannot read or write, data it cannot use, or a
            value out of range (the message says what and where).
            For a view: its surface is no longer in the project ("no structured surface '<name>'").
        RuntimeError
            The project behind a view is borrowed by a call running in another thread.
        """
    def stats(self) -> Stats:
        """Summary statistics of the primary values, NaN left out.

        Raises
        ------
        ValueError
            The library refuses the call: a file it cannot read or write, data it cannot use, or a
            value out of range (the message says what and where).
            For a view: its surface is no longer in the project ("no structured surface '<name>'").
        RuntimeError
            The project behind a view is borrowed by a call running in another thread.
        """
    def history(self) -> list[str]:
        """The operation history, oldest entry first.

        Raises
        ------
        ValueError
            The library refuses the call: a file it cannot read or write, data it cannot use, or a
            value out of range (the message says what and where).
            For a view: its surface is no longer in the project ("no structured surface '<name>'").
        RuntimeError
            The project behind a view is borrowed by a call running in another thread.
        """
    def attr_names(self) -> list[str]:
        """The attribute lane names in insertion order.

        Raises
        ------
        ValueError
            The library refuses the call: a file it cannot read or write, data it cannot use, or a
            value out of range (the message says what and where).
            For a view: its surface is no longer in the project ("no structured surface '<name>'").
        RuntimeError
            The project behind a view is borrowed by a call running in another thread.
        """
    def __repr__(self) -> str:
        """"StructuredMeshSurface(ncol=..., nrow=...)".

        Raises
        ------
        ValueError
            The library refuses the call: a file it cannot read or write, data it cannot use, or a
            value out of range (the message says what and where).
            For a view: its surface is no longer in the project ("no structured surface '<name>'").
        RuntimeError
            The project behind a view is borrowed by a call running in another thread.
        """
    def attr(self, name: str) -> StructuredMeshSurface:
        """The lane promoted to a standalone surface on the same shared shell; KeyError
        when no lane has that name.

        Parameters
        ----------
        name : str
            The lane name (exact).

        Raises
        ------
        TypeError
            An argument of the wrong type; the message names it.
        ValueError
            The library refuses the call: a file it cannot read or write, data it cannot use, or a
            value out of range (the message says what and where).
            For a view: its surface is no longer in the project ("no structured surface '<name>'").
        RuntimeError
            The project behind a view is borrowed by a call running in another thread.
        """
    def attr_metadata(self, name: str) -> dict[str, Any]:
        """The metadata dict of a lane: id, label, kind, units and codes. KeyError when
        no lane has that name.

        Parameters
        ----------
        name : str
            The lane name (exact).

        Raises
        ------
        TypeError
            An argument of the wrong type; the message names it.
        ValueError
            The library refuses the call: a file it cannot read or write, data it cannot use, or a
            value out of range (the message says what and where).
            For a view: its surface is no longer in the project ("no structured surface '<name>'").
        RuntimeError
            The project behind a view is borrowed by a call running in another thread.
        """
    def set_attr(self, name: str, values: list[list[float]], metadata: dict[str, Any] | None = None) -> StructuredMeshSurface:
        """A new surface with the lane set or replaced; values in the shape values()
        returns (nrow rows of ncol values). The receiver is unchanged.

        Parameters
        ----------
        name : str
            The lane name.
        values : list[list[float]]
            nrow rows of ncol values, as values() returns them.
        metadata : dict[str, Any] | None, default None
            The lane metadata dict (id, label, kind, units, codes); None gives continuous
            metadata named after the lane.

        Raises
        ------
        TypeError
            An argument of the wrong type; the message names it.
        ValueError
            The library refuses the call: a file it cannot read or write, data it cannot use, or a
            value out of range (the message says what and where).
            For a view: its surface is no longer in the project ("no structured surface '<name>'").
        RuntimeError
            The project behind a view is borrowed by a call running in another thread.
        """
    def resample(self, target: GridGeometry, method: str = "min_curvature") -> Surface:
        """The primary values and every lane gridded onto the target GridGeometry, as
        a new regular Surface (lossy).

        Parameters
        ----------
        target : GridGeometry
            The lattice to grid onto.
        method : str, default "min_curvature"
            The gridding method: "nearest", "idw" (inverse distance) or
            "min_curvature".

        Raises
        ------
        TypeError
            An argument of the wrong type; the message names it.
        ValueError
            The library refuses the call: a file it cannot read or write, data it cannot use, or a
            value out of range (the message says what and where).
            For a view: its surface is no longer in the project ("no structured surface '<name>'").
        RuntimeError
            The project behind a view is borrowed by a call running in another thread.
        """
    def iso_lines(self, interval: float | None = None, levels: list[float] | None = None, attr: str | None = None, simplify: float | None = None) -> list[tuple[float, list[list[tuple[float, float]]]]]:
        """Contour lines of a lane as [(level, [[(x, y), ...], ...]), ...]: per level its
        lines, each a list of points.

        Parameters
        ----------
        interval : float | None, default None
            Contour every multiple of this step across the lane's finite range;
            ignored when levels are given.
        levels : list[float] | None, default None
            The contour levels; they win over interval.
        attr : str | None, default None
            The lane to contour; None for the primary values.
        simplify : float | None, default None
            Thin each line by Douglas-Peucker at this tolerance, in world units;
            None keeps every vertex.

        Raises
        ------
        TypeError
            An argument of the wrong type; the message names it.
        ValueError
            The library refuses the call: a file it cannot read or write, data it cannot use, or a
            value out of range (the message says what and where).
            For a view: its surface is no longer in the project ("no structured surface '<name>'").
        RuntimeError
            The project behind a view is borrowed by a call running in another thread.
        """
    def value_layer(self, attr: str | None = None, stride: int | None = None) -> dict[str, Any]:
        """A lane as the viewer's trimesh dict: kind, name, nodes, triangles, values and
        the lane's full-resolution range. Display only.

        Parameters
        ----------
        attr : str | None, default None
            The lane; None for the primary values.
        stride : int | None, default None
            Keep every stride-th node (2 or more gives a coarse level of detail);
            None or 1 keeps every node.

        Raises
        ------
        TypeError
            An argument of the wrong type; the message names it.
        OverflowError
            An int argument outside the range its parameter takes.
        ValueError
            The library refuses the call: a file it cannot read or write, data it cannot use, or a
            value out of range (the message says what and where).
            For a view: its surface is no longer in the project ("no structured surface '<name>'").
        RuntimeError
            The project behind a view is borrowed by a call running in another thread.
        """
    def to_tri_surface(self) -> TriSurface:
        """The lossless lift to a TriSurface: node identity kept, every lane carried.

        Raises
        ------
        ValueError
            The library refuses the call: a file it cannot read or write, data it cannot use, or a
            value out of range (the message says what and where).
            For a view: its surface is no longer in the project ("no structured surface '<name>'").
        RuntimeError
            The project behind a view is borrowed by a call running in another thread.
        """
    def to_points(self) -> PointSet:
        """One point (x, y, value) per node with finite x and y, with the one-based
        "column" and "row" attributes.

        Raises
        ------
        ValueError
            The library refuses the call: a file it cannot read or write, data it cannot use, or a
            value out of range (the message says what and where).
            For a view: its surface is no longer in the project ("no structured surface '<name>'").
        RuntimeError
            The project behind a view is borrowed by a call running in another thread.
        """
    def infer_grid(self, tolerance: float = 1e-3) -> GridGeometry:
        """The regular lattice fitted to the shell: a lossy downward conversion that
        fails when the shell is not a regular lattice.

        Parameters
        ----------
        tolerance : float, default 1e-3
            How far a node may lie off the fitted lattice, in the coordinates'
            length unit (a planar distance).

        Raises
        ------
        TypeError
            An argument of the wrong type; the message names it.
        ValueError
            The library refuses the call: a file it cannot read or write, data it cannot use, or a
            value out of range (the message says what and where).
            For a view: its surface is no longer in the project ("no structured surface '<name>'").
        RuntimeError
            The project behind a view is borrowed by a call running in another thread.
        """
    @staticmethod
    def load_earthvision_grid(path: str) -> StructuredMeshSurface:
        """An EarthVision grid file as a null-preserving structured surface.

        Parameters
        ----------
        path : str
            The file to read.

        Raises
        ------
        TypeError
            An argument of the wrong type; the message names it.
        ValueError
            The library refuses the call: a file it cannot read or write, data it cannot use, or a
            value out of range (the message says what and where).
            For a view: its surface is no longer in the project ("no structured surface '<name>'").
        RuntimeError
            The project behind a view is borrowed by a call running in another thread.
        """

class PointSet:
    """Scattered 3-D points in load order, each carrying one value per named
    numeric attribute column, with an operation history.
    """
    @staticmethod
    def load_csv(path: str, x: str = 'x', y: str = 'y', z: str = 'z') -> PointSet:
        """Load points from a headered CSV file: the named columns give X, Y and Z,
        every further column holding numbers becomes an attribute (a cell that is
        not a number is NaN, with a UserWarning).

        Parameters
        ----------
        path : str
            The CSV file to read.
        x : str, default 'x'
            The header of the x column.
        y : str, default 'y'
            The header of the y column.
        z : str, default 'z'
            The header of the z column.

        Raises
        ------
        TypeError
            An argument of the wrong type; the message names it.
        ValueError
            The library refuses the call: a file it cannot read or write, data it cannot use, or a
            value out of range (the message says what and where).
            For a view: its set is no longer in the project ("no point set '<name>'").
        RuntimeError
            The project behind a view is borrowed by a call running in another thread.
        """
    @staticmethod
    def load_geojson(path: str) -> PointSet:
        """Load the point features of a GeoJSON file, numeric properties as attributes.

        Parameters
        ----------
        path : str
            The file to read.

        Raises
        ------
        TypeError
            An argument of the wrong type; the message names it.
        ValueError
            The library refuses the call: a file it cannot read or write, data it cannot use, or a
            value out of range (the message says what and where).
            For a view: its set is no longer in the project ("no point set '<name>'").
        RuntimeError
            The project behind a view is borrowed by a call running in another thread.
        """
    @staticmethod
    def load_irap_points(path: str) -> PointSet:
        """Load points from a plain `X Y Z` IRAP point file.

        Parameters
        ----------
        path : str
            The file to read.

        Raises
        ------
        TypeError
            An argument of the wrong type; the message names it.
        ValueError
            The library refuses the call: a file it cannot read or write, data it cannot use, or a
            value out of range (the message says what and where).
            For a view: its set is no longer in the project ("no point set '<name>'").
        RuntimeError
            The project behind a view is borrowed by a call running in another thread.
        """
    @staticmethod
    def load_earthvision_grid(path: str) -> PointSet:
        """Deprecated: one point per defined node of an EarthVision grid (null nodes
        dropped). Use `StructuredMeshSurface.load_earthvision_grid()` instead.

        Parameters
        ----------
        path : str
            The file to read.

        Raises
        ------
        TypeError
            An argument of the wrong type; the message names it.
        ValueError
            The library refuses the call: a file it cannot read or write, data it cannot use, or a
            value out of range (the message says what and where).
            For a view: its set is no longer in the project ("no point set '<name>'").
        RuntimeError
            The project behind a view is borrowed by a call running in another thread.
        """
    @staticmethod
    def from_xyz(x: list[float], y: list[float], z: list[float]) -> PointSet:
        """Build an in-memory `PointSet` from three equal-length sequences of numbers.

        Parameters
        ----------
        x : list[float]
            The x of every point.
        y : list[float]
            The y of every point.
        z : list[float]
            The z of every point.

        Raises
        ------
        TypeError
            An argument of the wrong type; the message names it.
        ValueError
            The library refuses the call: a file it cannot read or write, data it cannot use, or a
            value out of range (the message says what and where).
            For a view: its set is no longer in the project ("no point set '<name>'").
        RuntimeError
            The project behind a view is borrowed by a call running in another thread.
        """
    def __len__(self) -> int:
        """The number of points.

        Raises
        ------
        ValueError
            The library refuses the call: a file it cannot read or write, data it cannot use, or a
            value out of range (the message says what and where).
            For a view: its set is no longer in the project ("no point set '<name>'").
        RuntimeError
            The project behind a view is borrowed by a call running in another thread.
        """
    def __repr__(self) -> str:
        """"PointSet(len=...)".

        Raises
        ------
        ValueError
            The library refuses the call: a file it cannot read or write, data it cannot use, or a
            value out of range (the message says what and where).
            For a view: its set is no longer in the project ("no point set '<name>'").
        RuntimeError
            The project behind a view is borrowed by a call running in another thread.
        """
    @property
    def kind(self) -> str:
        """Stable kind label for type dispatch without imports: `"point_set"`.

        Raises
        ------
        ValueError
            The library refuses the call: a file it cannot read or write, data it cannot use, or a
            value out of range (the message says what and where).
            For a view: its set is no longer in the project ("no point set '<name>'").
        RuntimeError
            The project behind a view is borrowed by a call running in another thread.
        """
    @property
    def name(self) -> str | None:
        """The dataset name this point set was resolved under (the project lookup
        leaf), or `None` for anonymous/in-memory point sets.

        Raises
        ------
        ValueError
            The library refuses the call: a file it cannot read or write, data it cannot use, or a
            value out of range (the message says what and where).
            For a view: its set is no longer in the project ("no point set '<name>'").
        RuntimeError
            The project behind a view is borrowed by a call running in another thread.
        """
    def xy(self) -> list[tuple[float, float]]:
        """The (x, y) of every point, in load order.

        Raises
        ------
        ValueError
            The library refuses the call: a file it cannot read or write, data it cannot use, or a
            value out of range (the message says what and where).
            For a view: its set is no longer in the project ("no point set '<name>'").
        RuntimeError
            The project behind a view is borrowed by a call running in another thread.
        """
    def xyz(self) -> list[tuple[float, float, float]]:
        """The (x, y, z) of every point, in load order.

        Raises
        ------
        ValueError
            The library refuses the call: a file it cannot read or write, data it cannot use, or a
            value out of range (the message says what and where).
            For a view: its set is no longer in the project ("no point set '<name>'").
        RuntimeError
            The project behind a view is borrowed by a call running in another thread.
        """
    def attr(self, name: str) -> list[float] | None:
        """A named attribute column as a `list[float]`, or `None` if absent.

        Parameters
        ----------
        name : str
            The attribute column name.

        Raises
        ------
        TypeError
            An argument of the wrong type; the message names it.
        ValueError
            The library refuses the call: a file it cannot read or write, data it cannot use, or a
            value out of range (the message says what and where).
            For a view: its set is no longer in the project ("no point set '<name>'").
        RuntimeError
            The project behind a view is borrowed by a call running in another thread.
        """
    def attr_names(self) -> list[str]:
        """Names of all numeric attribute columns, in insertion order.

        Raises
        ------
        ValueError
            The library refuses the call: a file it cannot read or write, data it cannot use, or a
            value out of range (the message says what and where).
            For a view: its set is no longer in the project ("no point set '<name>'").
        RuntimeError
            The project behind a view is borrowed by a call running in another thread.
        """
    def stats(self, attr: str) -> Stats | None:
        """Summary statistics of an attribute column (NaN skipped), or `None` if absent.

        Parameters
        ----------
        attr : str
            The attribute column name.

        Raises
        ------
        TypeError
            An argument of the wrong type; the message names it.
        ValueError
            The library refuses the call: a file it cannot read or write, data it cannot use, or a
            value out of range (the message says what and where).
            For a view: its set is no longer in the project ("no point set '<name>'").
        RuntimeError
            The project behind a view is borrowed by a call running in another thread.
        """
    def z_stats(self) -> Stats:
        """Summary statistics of the z values (NaN skipped).

        Raises
        ------
        ValueError
            The library refuses the call: a file it cannot read or write, data it cannot use, or a
            value out of range (the message says what and where).
            For a view: its set is no longer in the project ("no point set '<name>'").
        RuntimeError
            The project behind a view is borrowed by a call running in another thread.
        """
    def bbox(self) -> BBox:
        """Axis-aligned bounding box of the points' XY (NaN coordinates ignored).

        Raises
        ------
        ValueError
            The library refuses the call: a file it cannot read or write, data it cannot use, or a
            value out of range (the message says what and where).
            For a view: its set is no longer in the project ("no point set '<name>'").
        RuntimeError
            The project behind a view is borrowed by a call running in another thread.
        """
    def nearest(self, x: float, y: float) -> int | None:
        """Index of the point nearest to (x, y) in the plane, or `None` for an empty set.

        Parameters
        ----------
        x : float
            The world x.
        y : float
            The world y.

        Raises
        ------
        TypeError
            An argument of the wrong type; the message names it.
        ValueError
            The library refuses the call: a file it cannot read or write, data it cannot use, or a
            value out of range (the message says what and where).
            For a view: its set is no longer in the project ("no point set '<name>'").
        RuntimeError
            The project behind a view is borrowed by a call running in another thread.
        """
    def history(self) -> list[str]:
        """Human-readable operation history for this point set.

        Raises
        ------
        ValueError
            The library refuses the call: a file it cannot read or write, data it cannot use, or a
            value out of range (the message says what and where).
            For a view: its set is no longer in the project ("no point set '<name>'").
        RuntimeError
            The project behind a view is borrowed by a call running in another thread.
        """
    def set_attr(self, name: str, values: PointColumn | list[float] | float) -> None:
        """Set (or replace) attribute `name` from a same-length column, list, or scalar.

        Parameters
        ----------
        name : str
            The attribute column name.
        values : PointColumn | list[float] | float
            A column or list of one number per element, or one number for all.

        Raises
        ------
        TypeError
            An argument of the wrong type; the message names it.
        ValueError
            The library refuses the call: a file it cannot read or write, data it cannot use, or a
            value out of range (the message says what and where).
            For a view: its set is no longer in the project ("no point set '<name>'").
        RuntimeError
            The project behind a view is borrowed by a call running in another thread.
        """
    def __getattr__(self, name: str) -> PointColumn:
        """points.name reads a column as a PointColumn: x, y and z, or the attribute column
        `name`; AttributeError when there is none.

        Parameters
        ----------
        name : str
            The column name.

        Raises
        ------
        TypeError
            An argument of the wrong type; the message names it.
        ValueError
            The library refuses the call: a file it cannot read or write, data it cannot use, or a
            value out of range (the message says what and where).
            For a view: its set is no longer in the project ("no point set '<name>'").
        RuntimeError
            The project behind a view is borrowed by a call running in another thread.
        AttributeError
            No column of that name.
        """
    def __setattr__(self, name: str, value: PointColumn | list[float] | float) -> None:
        """points.name = values sets the attribute column `name`, as set_attr(name,
        values).

        Parameters
        ----------
        name : str
            The attribute column name.
        value : PointColumn | list[float] | float
            A column or list of one number per element, or one number for all.

        Raises
        ------
        TypeError
            An argument of the wrong type; the message names it.
        ValueError
            The library refuses the call: a file it cannot read or write, data it cannot use, or a
            value out of range (the message says what and where).
            For a view: its set is no longer in the project ("no point set '<name>'").
        RuntimeError
            The project behind a view is borrowed by a call running in another thread.
        """
    def __delattr__(self, name: str) -> None:
        """Always AttributeError: columns are not deleted through attribute syntax.

        Parameters
        ----------
        name : str
            The attribute name.

        Raises
        ------
        TypeError
            An argument of the wrong type; the message names it.
        ValueError
            The library refuses the call: a file it cannot read or write, data it cannot use, or a
            value out of range (the message says what and where).
            For a view: its set is no longer in the project ("no point set '<name>'").
        RuntimeError
            The project behind a view is borrowed by a call running in another thread.
        AttributeError
            Always: columns are not deleted through attribute syntax.
        """
    def infer_geometry(self, tolerance: float = 0.001, edge: str = 'full_rect', max_bridge: float | None = 3.4, fallback: str = 'mesh') -> GridGeometry | StructuredShell | MeshShell:
        """Geometry only, never values: the regular `GridGeometry` the points sit on
        (with its `edge` outline). When no lattice fits, `fallback='mesh'` returns a
        `StructuredShell` (column/row attributes) or a `MeshShell` (triangulated)
        with a warning; `fallback='error'` raises instead.

        Parameters
        ----------
        tolerance : float, default 0.001
            How far a point may lie off the fitted lattice, in the coordinates' length
            unit (a planar distance; finite and positive).
        edge : str, default 'full_rect'
            The outline of the geometry: "full_rect", "occupied" or "convex_hull".
        max_bridge : float | None, default 3.4
            For the mesh fallback: admit longer triangle edges where no lattice
            adjacency holds, in cells; None for no bridging.
        fallback : str, default 'mesh'
            When no lattice fits: "mesh" returns a shell with a warning, "error" raises.

        Raises
        ------
        TypeError
            An argument of the wrong type; the message names it.
        ValueError
            The library refuses the call: a file it cannot read or write, data it cannot use, or a
            value out of range (the message says what and where).
            For a view: its set is no longer in the project ("no point set '<name>'").
        RuntimeError
            The project behind a view is borrowed by a call running in another thread.
        """
    def to_surface(self, geom: GridGeometry | None = None, method: str = 'idw', tolerance: float = 0.001) -> Surface:
        """Grid the points' z onto `geom` (a `GridGeometry`), or onto the lattice
        inferred from the points when `geom` is None, with 'nearest', 'idw' or
        'min_curvature'. Minimum curvature honours every point exactly, extrapolates
        linearly beyond the data, and can overshoot between close points of
        different value (faults).

        Parameters
        ----------
        geom : GridGeometry | None, default None
            The lattice to grid onto; None infers it from the points.
        method : str, default 'idw'
            The gridding method: "nearest", "idw" (inverse distance) or "min_curvature".
        tolerance : float, default 0.001
            When geom is None: how far a point may lie off the fitted lattice, in the
            coordinates' length unit (a planar distance; finite and positive).

        Raises
        ------
        TypeError
            An argument of the wrong type; the message names it.
        ValueError
            The library refuses the call: a file it cannot read or write, data it cannot use, or a
            value out of range (the message says what and where).
            For a view: its set is no longer in the project ("no point set '<name>'").
        RuntimeError
            The project behind a view is borrowed by a call running in another thread.
        """
    def to_structured_surface(self, tolerance: float = 0.001, edge: str = 'occupied') -> StructuredMeshSurface:
        """Promote points carrying column/row attributes to a `StructuredMeshSurface`
        that keeps every point exactly.

        Parameters
        ----------
        tolerance : float, default 0.001
            How far a point may lie off the fitted lattice, in the coordinates' length
            unit (a planar distance; finite and positive).
        edge : str, default 'occupied'
            The outline of the shell: "occupied", "full_rect" or "convex_hull".

        Raises
        ------
        TypeError
            An argument of the wrong type; the message names it.
        ValueError
            The library refuses the call: a file it cannot read or write, data it cannot use, or a
            value out of range (the message says what and where).
            For a view: its set is no longer in the project ("no point set '<name>'").
        RuntimeError
            The project behind a view is borrowed by a call running in another thread.
        """
    def to_tri_surface(self, max_link: float | None = None, max_bridge: float | None = None) -> TriSurface:
        """Triangulate the points on their detected lattice into a `TriSurface`;
        `max_link` is the longest kept edge in cells (1.8 by default), `max_bridge`
        admits longer edges where no lattice adjacency holds.

        Parameters
        ----------
        max_link : float | None, default None
            The longest kept edge, in cells; None for 1.8.
        max_bridge : float | None, default None
            Admit longer edges, up to this many cells, where no lattice adjacency
            holds; None for no bridging.

        Raises
        ------
        TypeError
            An argument of the wrong type; the message names it.
        ValueError
            The library refuses the call: a file it cannot read or write, data it cannot use, or a
            value out of range (the message says what and where).
            For a view: its set is no longer in the project ("no point set '<name>'").
        RuntimeError
            The project behind a view is borrowed by a call running in another thread.
        """
    def detect_topology(self, nominal_cell: float | None = None) -> tuple[PointSet | None, TopologyReport]:
        """Recover column/row topology from bare coordinates: (labelled copy or None,
        TopologyReport). The copy is returned only when the report is verified.

        Parameters
        ----------
        nominal_cell : float | None, default None
            The expected cell size; None detects it.

        Raises
        ------
        TypeError
            An argument of the wrong type; the message names it.
        ValueError
            The library refuses the call: a file it cannot read or write, data it cannot use, or a
            value out of range (the message says what and where).
            For a view: its set is no longer in the project ("no point set '<name>'").
        RuntimeError
            The project behind a view is borrowed by a call running in another thread.
        """

class PointColumn:
    """A detached copy of one named numeric column of a PointSet (`points.x`,
    `points.porosity`), with element-wise arithmetic against numbers and columns
    of the same length; assign it back with `points.name = column`.
    """
    def values(self) -> list[float]:
        """The column values as a list of floats."""
    def stats(self) -> Stats:
        """Summary statistics of the column (NaN left out)."""
    def __len__(self) -> int:
        """The number of values."""
    def __repr__(self) -> str:
        """The column name and length as text."""
    def __add__(self, other: float | PointColumn) -> PointColumn:
        """The operator applied element-wise with a number or another column of the same
        length.

        Parameters
        ----------
        other : float | PointColumn
            A number or a column of the same length.

        Raises
        ------
        TypeError
            An argument of the wrong type; the message names it.
        """
    def __sub__(self, other: float | PointColumn) -> PointColumn:
        """The operator applied element-wise with a number or another column of the same
        length.

        Parameters
        ----------
        other : float | PointColumn
            A number or a column of the same length.

        Raises
        ------
        TypeError
            An argument of the wrong type; the message names it.
        """
    def __mul__(self, other: float | PointColumn) -> PointColumn:
        """The operator applied element-wise with a number or another column of the same
        length.

        Parameters
        ----------
        other : float | PointColumn
            A number or a column of the same length.

        Raises
        ------
        TypeError
            An argument of the wrong type; the message names it.
        """
    def __truediv__(self, other: float | PointColumn) -> PointColumn:
        """The operator applied element-wise with a number or another column of the same
        length.

        Parameters
        ----------
        other : float | PointColumn
            A number or a column of the same length.

        Raises
        ------
        TypeError
            An argument of the wrong type; the message names it.
        """
    def __radd__(self, other: float) -> PointColumn:
        """The reflected operator (number on the left), element-wise.

        Parameters
        ----------
        other : float
            A number.

        Raises
        ------
        TypeError
            An argument of the wrong type; the message names it.
        """
    def __rsub__(self, other: float) -> PointColumn:
        """The reflected operator (number on the left), element-wise.

        Parameters
        ----------
        other : float
            A number.

        Raises
        ------
        TypeError
            An argument of the wrong type; the message names it.
        """
    def __rmul__(self, other: float) -> PointColumn:
        """The reflected operator (number on the left), element-wise.

        Parameters
        ----------
        other : float
            A number.

        Raises
        ------
        TypeError
            An argument of the wrong type; the message names it.
        """

class PolygonSet:
    """A collection of polygon rings (boundaries, faults, contacts)."""
    @staticmethod
    def from_rings(rings: list[list[tuple[float, float]]]) -> PolygonSet:
        """Build an in-memory `PolygonSet` from `rings` — each ring a list of
        `[x, y, z]` (z optional/ignored) or `[x, y]` vertices. Rings with fewer
        than three vertices are dropped.

        Parameters
        ----------
        rings : list[list[tuple[float, float]]]
            The rings, each a list of (x, y) or (x, y, z) vertices.

        Raises
        ------
        TypeError
            An argument of the wrong type; the message names it.
        ValueError
            The library refuses the call: a file it cannot read or write, data it cannot use, or a
            value out of range (the message says what and where).
            For a view: its set is no longer in the project ("no polygon set '<name>'").
        RuntimeError
            The project behind a view is borrowed by a call running in another thread.
        """
    @staticmethod
    def load_geojson(path: str) -> PolygonSet:
        """Load polygons from a GeoJSON file.

        Parameters
        ----------
        path : str
            The file to read.

        Raises
        ------
        TypeError
            An argument of the wrong type; the message names it.
        ValueError
            The library refuses the call: a file it cannot read or write, data it cannot use, or a
            value out of range (the message says what and where).
            For a view: its set is no longer in the project ("no polygon set '<name>'").
        RuntimeError
            The project behind a view is borrowed by a call running in another thread.
        """
    @staticmethod
    def load_irap_polygons(path: str) -> PolygonSet:
        """Load polygons from an IRAP/RMS plain `X Y Z` file (`999.0` separators).

        Parameters
        ----------
        path : str
            The file to read.

        Raises
        ------
        TypeError
            An argument of the wrong type; the message names it.
        ValueError
            The library refuses the call: a file it cannot read or write, data it cannot use, or a
            value out of range (the message says what and where).
            For a view: its set is no longer in the project ("no polygon set '<name>'").
        RuntimeError
            The project behind a view is borrowed by a call running in another thread.
        """
    @staticmethod
    def load_shapefile(path: str) -> PolygonSet:
        """Load polygons from an ESRI shapefile (pass the `.shp` path).

        Parameters
        ----------
        path : str
            The file to read.

        Raises
        ------
        TypeError
            An argument of the wrong type; the message names it.
        ValueError
            The library refuses the call: a file it cannot read or write, data it cannot use, or a
            value out of range (the message says what and where).
            For a view: its set is no longer in the project ("no polygon set '<name>'").
        RuntimeError
            The project behind a view is borrowed by a call running in another thread.
        """
    @staticmethod
    def load_cps3_lines(path: str) -> PolygonSet:
        """Load polygons from a CPS-3 lines file (`.CPS3lines`) — polyline blocks
        each introduced by a `->` marker (structure outlines, faults, edges).

        Parameters
        ----------
        path : str
            The file to read.

        Raises
        ------
        TypeError
            An argument of the wrong type; the message names it.
        ValueError
            The library refuses the call: a file it cannot read or write, data it cannot use, or a
            value out of range (the message says what and where).
            For a view: its set is no longer in the project ("no polygon set '<name>'").
        RuntimeError
            The project behind a view is borrowed by a call running in another thread.
        """
    def contains(self, x: float, y: float) -> bool:
        """Whether `(x, y)` is inside any polygon (boundary-exclusive).

        Parameters
        ----------
        x : float
            The world x.
        y : float
            The world y.

        Raises
        ------
        TypeError
            An argument of the wrong type; the message names it.
        ValueError
            The library refuses the call: a file it cannot read or write, data it cannot use, or a
            value out of range (the message says what and where).
            For a view: its set is no longer in the project ("no polygon set '<name>'").
        RuntimeError
            The project behind a view is borrowed by a call running in another thread.
        """
    @property
    def name(self) -> str | None:
        """The dataset name this polygon set was resolved under (the project
        lookup leaf), or `None` for anonymous/in-memory polygon sets.
        Duck-typed viewer seam.

        Raises
        ------
        ValueError
            The library refuses the call: a file it cannot read or write, data it cannot use, or a
            value out of range (the message says what and where).
            For a view: its set is no longer in the project ("no polygon set '<name>'").
        RuntimeError
            The project behind a view is borrowed by a call running in another thread.
        """
    @property
    def kind(self) -> str:
        """Stable kind label for type dispatch without imports: `"polygon_set"`.

        Raises
        ------
        ValueError
            The library refuses the call: a file it cannot read or write, data it cannot use, or a
            value out of range (the message says what and where).
            For a view: its set is no longer in the project ("no polygon set '<name>'").
        RuntimeError
            The project behind a view is borrowed by a call running in another thread.
        """
    def history(self) -> list[str]:
        """Human-readable operation history for this polygon set.

        Raises
        ------
        ValueError
            The library refuses the call: a file it cannot read or write, data it cannot use, or a
            value out of range (the message says what and where).
            For a view: its set is no longer in the project ("no polygon set '<name>'").
        RuntimeError
            The project behind a view is borrowed by a call running in another thread.
        """
    @property
    def area(self) -> PolygonColumn:
        """Per-polygon unsigned-area column. Callable for compatibility:
        `polygons.area()` returns the total area.

        Raises
        ------
        ValueError
            The library refuses the call: a file it cannot read or write, data it cannot use, or a
            value out of range (the message says what and where).
            For a view: its set is no longer in the project ("no polygon set '<name>'").
        RuntimeError
            The project behind a view is borrowed by a call running in another thread.
        """
    def total_area(self) -> float:
        """Total unsigned area of all polygons.

        Raises
        ------
        ValueError
            The library refuses the call: a file it cannot read or write, data it cannot use, or a
            value out of range (the message says what and where).
            For a view: its set is no longer in the project ("no polygon set '<name>'").
        RuntimeError
            The project behind a view is borrowed by a call running in another thread.
        """
    def attr(self, name: str) -> list[float] | None:
        """A named attribute column as a `list[float]`, or `None` if absent.

        Parameters
        ----------
        name : str
            The attribute column name.

        Raises
        ------
        TypeError
            An argument of the wrong type; the message names it.
        ValueError
            The library refuses the call: a file it cannot read or write, data it cannot use, or a
            value out of range (the message says what and where).
            For a view: its set is no longer in the project ("no polygon set '<name>'").
        RuntimeError
            The project behind a view is borrowed by a call running in another thread.
        """
    def attr_names(self) -> list[str]:
        """Names of all numeric attribute columns.

        Raises
        ------
        ValueError
            The library refuses the call: a file it cannot read or write, data it cannot use, or a
            value out of range (the message says what and where).
            For a view: its set is no longer in the project ("no polygon set '<name>'").
        RuntimeError
            The project behind a view is borrowed by a call running in another thread.
        """
    def set_attr(self, name: str, values: PolygonColumn | list[float] | float) -> None:
        """Set (or replace) attribute `name` from a same-length column, list, or scalar.

        Parameters
        ----------
        name : str
            The attribute column name.
        values : PolygonColumn | list[float] | float
            A column or list of one number per element, or one number for all.

        Raises
        ------
        TypeError
            An argument of the wrong type; the message names it.
        ValueError
            The library refuses the call: a file it cannot read or write, data it cannot use, or a
            value out of range (the message says what and where).
            For a view: its set is no longer in the project ("no polygon set '<name>'").
        RuntimeError
            The project behind a view is borrowed by a call running in another thread.
        """
    def bbox(self) -> BBox:
        """Axis-aligned bounding box over all polygons.

        Raises
        ------
        ValueError
            The library refuses the call: a file it cannot read or write, data it cannot use, or a
            value out of range (the message says what and where).
            For a view: its set is no longer in the project ("no polygon set '<name>'").
        RuntimeError
            The project behind a view is borrowed by a call running in another thread.
        """
    def rings(self) -> list[list[tuple[float, float, float]]]:
        """Exterior ring vertices of each polygon as `[x, y, z]` (z = 0); the
        outline geometry, not just area/bbox.

        Raises
        ------
        ValueError
            The library refuses the call: a file it cannot read or write, data it cannot use, or a
            value out of range (the message says what and where).
            For a view: its set is no longer in the project ("no polygon set '<name>'").
        RuntimeError
            The project behind a view is borrowed by a call running in another thread.
        """
    def clip(self, surface: Surface | StructuredMeshSurface | TriSurface) -> Surface:
        """A copy of `surface` with every node outside all polygons masked to `NaN`.

        Parameters
        ----------
        surface : Surface | StructuredMeshSurface | TriSurface
            The Surface to mask.

        Raises
        ------
        TypeError
            An argument of the wrong type; the message names it.
        ValueError
            The library refuses the call: a file it cannot read or write, data it cannot use, or a
            value out of range (the message says what and where).
            For a view: its set is no longer in the project ("no polygon set '<name>'").
        RuntimeError
            The project behind a view is borrowed by a call running in another thread.
        """
    def __len__(self) -> int:
        """The number of polygons.

        Raises
        ------
        ValueError
            The library refuses the call: a file it cannot read or write, data it cannot use, or a
            value out of range (the message says what and where).
            For a view: its set is no longer in the project ("no polygon set '<name>'").
        RuntimeError
            The project behind a view is borrowed by a call running in another thread.
        """
    def __getattr__(self, name: str) -> PolygonColumn:
        """polygons.name reads the attribute column `name` as a PolygonColumn;
        AttributeError when there is none.

        Parameters
        ----------
        name : str
            The column name.

        Raises
        ------
        TypeError
            An argument of the wrong type; the message names it.
        ValueError
            The library refuses the call: a file it cannot read or write, data it cannot use, or a
            value out of range (the message says what and where).
            For a view: its set is no longer in the project ("no polygon set '<name>'").
        RuntimeError
            The project behind a view is borrowed by a call running in another thread.
        AttributeError
            No column of that name.
        """
    def __setattr__(self, name: str, value: PolygonColumn | list[float] | float) -> None:
        """polygons.name = values sets the attribute column `name`, as set_attr(name,
        values).

        Parameters
        ----------
        name : str
            The attribute column name.
        value : PolygonColumn | list[float] | float
            A column or list of one number per element, or one number for all.

        Raises
        ------
        TypeError
            An argument of the wrong type; the message names it.
        ValueError
            The library refuses the call: a file it cannot read or write, data it cannot use, or a
            value out of range (the message says what and where).
            For a view: its set is no longer in the project ("no polygon set '<name>'").
        RuntimeError
            The project behind a view is borrowed by a call running in another thread.
        """
    def __delattr__(self, name: str) -> None:
        """Always AttributeError: columns are not deleted through attribute syntax.

        Parameters
        ----------
        name : str
            The attribute name.

        Raises
        ------
        TypeError
            An argument of the wrong type; the message names it.
        ValueError
            The library refuses the call: a file it cannot read or write, data it cannot use, or a
            value out of range (the message says what and where).
            For a view: its set is no longer in the project ("no polygon set '<name>'").
        RuntimeError
            The project behind a view is borrowed by a call running in another thread.
        AttributeError
            Always: columns are not deleted through attribute syntax.
        """

class PolygonColumn:
    """A detached copy of one named numeric column of a PolygonSet (`polygons.area`,
    an attribute column), with element-wise arithmetic against numbers and columns
    of the same length.
    """
    def values(self) -> list[float]:
        """The column values as a list of floats."""
    def stats(self) -> Stats:
        """Summary statistics of the column (NaN left out)."""
    def __len__(self) -> int:
        """The number of values."""
    def __repr__(self) -> str:
        """The column name and length as text."""
    def __add__(self, other: float | PolygonColumn) -> PolygonColumn:
        """The operator applied element-wise with a number or another column of the same
        length.

        Parameters
        ----------
        other : float | PolygonColumn
            A number or a column of the same length.

        Raises
        ------
        TypeError
            An argument of the wrong type; the message names it.
        """
    def __sub__(self, other: float | PolygonColumn) -> PolygonColumn:
        """The operator applied element-wise with a number or another column of the same
        length.

        Parameters
        ----------
        other : float | PolygonColumn
            A number or a column of the same length.

        Raises
        ------
        TypeError
            An argument of the wrong type; the message names it.
        """
    def __mul__(self, other: float | PolygonColumn) -> PolygonColumn:
        """The operator applied element-wise with a number or another column of the same
        length.

        Parameters
        ----------
        other : float | PolygonColumn
            A number or a column of the same length.

        Raises
        ------
        TypeError
            An argument of the wrong type; the message names it.
        """
    def __truediv__(self, other: float | PolygonColumn) -> PolygonColumn:
        """The operator applied element-wise with a number or another column of the same
        length.

        Parameters
        ----------
        other : float | PolygonColumn
            A number or a column of the same length.

        Raises
        ------
        TypeError
            An argument of the wrong type; the message names it.
        """
    def __radd__(self, other: float) -> PolygonColumn:
        """The reflected operator (number on the left), element-wise.

        Parameters
        ----------
        other : float
            A number.

        Raises
        ------
        TypeError
            An argument of the wrong type; the message names it.
        """
    def __rsub__(self, other: float) -> PolygonColumn:
        """The reflected operator (number on the left), element-wise.

        Parameters
        ----------
        other : float
            A number.

        Raises
        ------
        TypeError
            An argument of the wrong type; the message names it.
        """
    def __rmul__(self, other: float) -> PolygonColumn:
        """The reflected operator (number on the left), element-wise.

        Parameters
        ----------
        other : float
            A number.

        Raises
        ------
        TypeError
            An argument of the wrong type; the message names it.
        """
    def __call__(self) -> float:
        """polygons.area(): the column's total (the total area); TypeError for a column
        without one or when given arguments.
        """

class Trajectory:
    """A stand-alone well path from a directional survey, positioned by the
    minimum-curvature method. tvd() is subsea TVD, positive down; xyz() and
    crossings carry z pointing up (z = -TVD). Build one with from_stations.
    """
    @staticmethod
    def from_stations(stations: list[tuple[float, float, float]], head: tuple[float, float], kb: float) -> Trajectory:
        """A path from survey stations, a sequence of (md, inclination, azimuth) tuples in
        degrees, starting at head (x, y); kb is the kelly-bushing elevation above the
        subsea datum, so the first station sits at subsea TVD md - kb.

        Parameters
        ----------
        stations : list[tuple[float, float, float]]
            The survey stations (md, inclination, azimuth), angles in degrees.
        head : tuple[float, float]
            The well head (x, y).
        kb : float
            The kelly-bushing elevation above the datum.

        Raises
        ------
        TypeError
            An argument of the wrong type; the message names it.
        ValueError
            The library refuses the call: a file it cannot read or write, data it cannot use, or a
            value out of range (the message says what and where).
        """
    def md_range(self) -> tuple[float, float]:
        """The MDs (first, last) of the path's end stations.

        Raises
        ------
        ValueError
            The library refuses the call: a file it cannot read or write, data it cannot use, or a
            value out of range (the message says what and where).
        """
    def xyz(self, md: float) -> tuple[float, float, float] | None:
        """The position (x, y, z) at an MD, z pointing up; None outside the path.

        Parameters
        ----------
        md : float
            The measured depth.

        Raises
        ------
        TypeError
            An argument of the wrong type; the message names it.
        ValueError
            The library refuses the call: a file it cannot read or write, data it cannot use, or a
            value out of range (the message says what and where).
        """
    def tvd(self, md: float) -> float | None:
        """The subsea TVD (positive down) at an MD; None outside the path.

        Parameters
        ----------
        md : float
            The measured depth.

        Raises
        ------
        TypeError
            An argument of the wrong type; the message names it.
        ValueError
            The library refuses the call: a file it cannot read or write, data it cannot use, or a
            value out of range (the message says what and where).
        """
    def md_at_tvd(self, tvd: float) -> float | None:
        """The MD where the path first reaches a subsea TVD, or None.

        Parameters
        ----------
        tvd : float
            The subsea true vertical depth (positive down).

        Raises
        ------
        TypeError
            An argument of the wrong type; the message names it.
        ValueError
            The library refuses the call: a file it cannot read or write, data it cannot use, or a
            value out of range (the message says what and where).
        """
    def intersections(self, surface: Surface | StructuredMeshSurface | TriSurface, tolerance: float = 1e-3) -> list[SurfaceIntersection]:
        """Every crossing of the path with a Surface, StructuredMeshSurface or TriSurface,
        in MD order.

        Parameters
        ----------
        surface : Surface | StructuredMeshSurface | TriSurface
            A Surface, StructuredMeshSurface or TriSurface.
        tolerance : float, default 1e-3
            The geometric tolerance of the search in length units (finite and positive);
            crossings closer than about four times it are merged.

        Raises
        ------
        TypeError
            An argument of the wrong type; the message names it.
        ValueError
            The library refuses the call: a file it cannot read or write, data it cannot use, or a
            value out of range (the message says what and where).
        """
    def intersection(self, surface: Surface | StructuredMeshSurface | TriSurface, tolerance: float = 1e-3) -> SurfaceIntersection | None:
        """The single crossing of the path with a surface, or None; several crossings
        raise ValueError.

        Parameters
        ----------
        surface : Surface | StructuredMeshSurface | TriSurface
            A Surface, StructuredMeshSurface or TriSurface.
        tolerance : float, default 1e-3
            The geometric tolerance of the search in length units (finite and positive);
            crossings closer than about four times it are merged.

        Raises
        ------
        TypeError
            An argument of the wrong type; the message names it.
        ValueError
            The library refuses the call: a file it cannot read or write, data it cannot use, or a
            value out of range (the message says what and where).
        """
    def __repr__(self) -> str:
        """"Trajectory(md <first>..<last>)": the MD range as text.

        Raises
        ------
        ValueError
            The library refuses the call: a file it cannot read or write, data it cannot use, or a
            value out of range (the message says what and where).
        """

class SurfaceIntersection:
    """One crossing of a well path with a surface: measured depth, position
    (z up) and the well, bore and surface it came from. Immutable.
    """
    @property
    def md(self) -> float:
        """The measured depth of the crossing."""
    @property
    def xyz(self) -> tuple[float, float, float]:
        """The crossing position (x, y, z), z up."""
    @property
    def well(self) -> str | None:
        """The id of the well crossed; None for a crossing of a bare Trajectory."""
    @property
    def bore(self) -> str | None:
        """The bore label (empty for the main bore); None for a crossing of a bare
        Trajectory.
        """
    @property
    def surface(self) -> str | None:
        """The name of the surface crossed, or None for an unnamed one."""
    def keys(self) -> list[str]:
        """The field names, in the order of to_dict()."""
    def to_dict(self) -> dict[str, Any]:
        """The crossing as a dict: md, xyz, well, bore, surface."""
    def __getitem__(self, key: str) -> Any:
        """The field named by key (one of keys()).

        Parameters
        ----------
        key : str
            One of keys(): "md", "xyz", "well", "bore" or "surface".

        Raises
        ------
        TypeError
            An argument of the wrong type; the message names it.
        KeyError
            Not one of the keys.
        """
    def __repr__(self) -> str:
        """The crossing fields as text."""

class WellIntersectionSet:
    """The crossings of every bore of a wells view with one surface, with notes
    for the bores and wells that gave none (skipped) or failed (failed).
    """
    @property
    def hits(self) -> list[SurfaceIntersection]:
        """The crossings found, one SurfaceIntersection each.

        Raises
        ------
        ValueError
            The library refuses the call: a file it cannot read or write, data it cannot use, or a
            value out of range (the message says what and where).
        RuntimeError
            The project is borrowed by a call running in another thread.
        """
    @property
    def skipped(self) -> list[tuple[str, str]]:
        """The (well, reason) of every bore left out (for example without a trajectory).

        Raises
        ------
        ValueError
            The library refuses the call: a file it cannot read or write, data it cannot use, or a
            value out of range (the message says what and where).
        RuntimeError
            The project is borrowed by a call running in another thread.
        """
    @property
    def failed(self) -> list[tuple[str, str]]:
        """The (well, reason) of every bore whose evaluation failed.

        Raises
        ------
        ValueError
            The library refuses the call: a file it cannot read or write, data it cannot use, or a
            value out of range (the message says what and where).
        RuntimeError
            The project is borrowed by a call running in another thread.
        """
    def summary(self) -> str:
        """The number of hits, skipped and failed entries.

        Raises
        ------
        ValueError
            The library refuses the call: a file it cannot read or write, data it cannot use, or a
            value out of range (the message says what and where).
        RuntimeError
            The project is borrowed by a call running in another thread.
        """
    def __len__(self) -> int:
        """The number of hits.

        Raises
        ------
        ValueError
            The library refuses the call: a file it cannot read or write, data it cannot use, or a
            value out of range (the message says what and where).
        RuntimeError
            The project is borrowed by a call running in another thread.
        """
    def __getitem__(self, index: int) -> SurfaceIntersection:
        """The hit at index (negative counts from the end).

        Parameters
        ----------
        index : int
            The hit index; negative counts from the end.

        Raises
        ------
        TypeError
            An argument of the wrong type; the message names it.
        OverflowError
            An int argument outside the range its parameter takes.
        ValueError
            The library refuses the call: a file it cannot read or write, data it cannot use, or a
            value out of range (the message says what and where).
        RuntimeError
            The project is borrowed by a call running in another thread.
        IndexError
            An index outside the set.
        """
    def __repr__(self) -> str:
        """The hit, skipped and failed counts as text.

        Raises
        ------
        ValueError
            The library refuses the call: a file it cannot read or write, data it cannot use, or a
            value out of range (the message says what and where).
        RuntimeError
            The project is borrowed by a call running in another thread.
        """
    def _apply_top(self, expected: Any, name: str) -> None:
        """Writes the hits into the project `expected` as the top `name`, replacing that
        top on every bore. Only a complete result without failures is accepted.

        Parameters
        ----------
        expected : Any
            The GeoData the hits were computed on.
        name : str
            The top name.

        Raises
        ------
        TypeError
            An argument of the wrong type; the message names it.
        ValueError
            The library refuses the call: a file it cannot read or write, data it cannot use, or a
            value out of range (the message says what and where).
        RuntimeError
            The project is borrowed by a call running in another thread.
        """

class Well:
    """A well of a project: a view into the project's well collection.

    The handle holds the well's id and its project, nothing else: every
    member finds the well again, so it always shows the project's current
    state. Well-level accessors work on the resolved bore (the default bore
    when one is selected, else the only bore with a trajectory, else the main
    bore); formation tops are also reachable as attributes (well.UpperSand).
    """
    @property
    def id(self) -> str:
        """The id the well is stored under in its project.

        Raises
        ------
        ValueError
            The library refuses the call: a file it cannot read or write, data it cannot use, or a
            value out of range (the message says what and where).
            The well is no longer in the project ("no well '<id>'").
        RuntimeError
            The project is borrowed by a call running in another thread.
        """
    @property
    def head(self) -> tuple[float, float]:
        """The well head (x, y).

        Raises
        ------
        ValueError
            The library refuses the call: a file it cannot read or write, data it cannot use, or a
            value out of range (the message says what and where).
            The well is no longer in the project ("no well '<id>'").
        RuntimeError
            The project is borrowed by a call running in another thread.
        """
    @property
    def kb(self) -> float:
        """The kelly-bushing (datum) elevation.

        Raises
        ------
        ValueError
            The library refuses the call: a file it cannot read or write, data it cannot use, or a
            value out of range (the message says what and where).
            The well is no longer in the project ("no well '<id>'").
        RuntimeError
            The project is borrowed by a call running in another thread.
        """
    @property
    def crs(self) -> str | None:
        """The coordinate reference system label, or None.

        Raises
        ------
        ValueError
            The library refuses the call: a file it cannot read or write, data it cannot use, or a
            value out of range (the message says what and where).
            The well is no longer in the project ("no well '<id>'").
        RuntimeError
            The project is borrowed by a call running in another thread.
        """
    @property
    def is_multibore(self) -> bool:
        """True when two or more bores carry a trajectory.

        Raises
        ------
        ValueError
            The library refuses the call: a file it cannot read or write, data it cannot use, or a
            value out of range (the message says what and where).
            The well is no longer in the project ("no well '<id>'").
        RuntimeError
            The project is borrowed by a call running in another thread.
        """
    @property
    def default_bore(self) -> str | None:
        """The selected default bore label, or None when none was selected.

        Raises
        ------
        ValueError
            The library refuses the call: a file it cannot read or write, data it cannot use, or a
            value out of range (the message says what and where).
            The well is no longer in the project ("no well '<id>'").
        RuntimeError
            The project is borrowed by a call running in another thread.
        """
    def set_default_bore(self, label: str) -> None:
        """Selects the bore the well-level accessors resolve through (exact label; the
        empty label selects the main bore). The selection is stored with the well.

        Parameters
        ----------
        label : str
            The bore label (exact; empty for the main bore).

        Raises
        ------
        TypeError
            An argument of the wrong type; the message names it.
        ValueError
            The library refuses the call: a file it cannot read or write, data it cannot use, or a
            value out of range (the message says what and where).
            The well is no longer in the project ("no well '<id>'").
        RuntimeError
            The project is borrowed by a call running in another thread.
        """
    def bores(self) -> list[str]:
        """Every bore label in the well's bore order; the main bore is the empty label.

        Raises
        ------
        ValueError
            The library refuses the call: a file it cannot read or write, data it cannot use, or a
            value out of range (the message says what and where).
            The well is no longer in the project ("no well '<id>'").
        RuntimeError
            The project is borrowed by a call running in another thread.
        """
    def sidetrack(self, label: str) -> Sidetrack | None:
        """The bore with exactly this label as a Sidetrack handle, or None.

        Parameters
        ----------
        label : str
            The bore label (exact; empty for the main bore).

        Raises
        ------
        TypeError
            An argument of the wrong type; the message names it.
        ValueError
            The library refuses the call: a file it cannot read or write, data it cannot use, or a
            value out of range (the message says what and where).
            The well is no longer in the project ("no well '<id>'").
        RuntimeError
            The project is borrowed by a call running in another thread.
        """
    def sidetracks(self) -> list[Sidetrack]:
        """One Sidetrack handle per bore, the main bore included, in bore order.

        Raises
        ------
        ValueError
            The library refuses the call: a file it cannot read or write, data it cannot use, or a
            value out of range (the message says what and where).
            The well is no longer in the project ("no well '<id>'").
        RuntimeError
            The project is borrowed by a call running in another thread.
        """
    def log(self, mnemonic: str) -> LogView | None:
        """The curve (ASCII case ignored) on the resolved bore as a LogView, or None.
        Raises ValueError on a multi-bore well until a default bore is selected.

        Parameters
        ----------
        mnemonic : str
            The curve mnemonic (ASCII case ignored).

        Raises
        ------
        TypeError
            An argument of the wrong type; the message names it.
        ValueError
            The library refuses the call: a file it cannot read or write, data it cannot use, or a
            value out of range (the message says what and where).
            The well is no longer in the project ("no well '<id>'").
        RuntimeError
            The project is borrowed by a call running in another thread.
        """
    def top(self, name: str) -> Interval | None:
        """The interval from the named top (ASCII case ignored) down to the next one on
        the resolved bore, or None. Raises ValueError on a multi-bore well until a
        default bore is selected.

        Parameters
        ----------
        name : str
            The top name (ASCII case ignored).

        Raises
        ------
        TypeError
            An argument of the wrong type; the message names it.
        ValueError
            The library refuses the call: a file it cannot read or write, data it cannot use, or a
            value out of range (the message says what and where).
            The well is no longer in the project ("no well '<id>'").
        RuntimeError
            The project is borrowed by a call running in another thread.
        """
    def tops(self) -> list[tuple[str, float]]:
        """The formation tops (name, md) of the resolved bore, sorted by MD.
        Raises ValueError on a multi-bore well until a default bore is selected.

        Raises
        ------
        ValueError
            The library refuses the call: a file it cannot read or write, data it cannot use, or a
            value out of range (the message says what and where).
            The well is no longer in the project ("no well '<id>'").
        RuntimeError
            The project is borrowed by a call running in another thread.
        """
    def contacts(self) -> list[tuple[str, float]]:
        """The fluid contacts (name, md) of the resolved bore, in stored order.
        Raises ValueError on a multi-bore well until a default bore is selected.

        Raises
        ------
        ValueError
            The library refuses the call: a file it cannot read or write, data it cannot use, or a
            value out of range (the message says what and where).
            The well is no longer in the project ("no well '<id>'").
        RuntimeError
            The project is borrowed by a call running in another thread.
        """
    def contact(self, name: str) -> tuple[str, float] | None:
        """The first fluid contact of that name (ASCII case ignored) as (name, md), or None.
        Raises ValueError on a multi-bore well until a default bore is selected.

        Parameters
        ----------
        name : str
            The contact name (ASCII case ignored).

        Raises
        ------
        TypeError
            An argument of the wrong type; the message names it.
        ValueError
            The library refuses the call: a file it cannot read or write, data it cannot use, or a
            value out of range (the message says what and where).
            The well is no longer in the project ("no well '<id>'").
        RuntimeError
            The project is borrowed by a call running in another thread.
        """
    def xyz(self, md: float) -> tuple[float, float, float] | None:
        """The position (x, y, z) at an MD, z pointing up (minus the subsea TVD); None
        without a trajectory or outside it.
        Raises ValueError on a multi-bore well until a default bore is selected.

        Parameters
        ----------
        md : float
            The measured depth.

        Raises
        ------
        TypeError
            An argument of the wrong type; the message names it.
        ValueError
            The library refuses the call: a file it cannot read or write, data it cannot use, or a
            value out of range (the message says what and where).
            The well is no longer in the project ("no well '<id>'").
        RuntimeError
            The project is borrowed by a call running in another thread.
        """
    def tvd(self, md: float) -> float | None:
        """The subsea TVD (positive down) at an MD; None without a trajectory or outside it.
        Raises ValueError on a multi-bore well until a default bore is selected.

        Parameters
        ----------
        md : float
            The measured depth.

        Raises
        ------
        TypeError
            An argument of the wrong type; the message names it.
        ValueError
            The library refuses the call: a file it cannot read or write, data it cannot use, or a
            value out of range (the message says what and where).
            The well is no longer in the project ("no well '<id>'").
        RuntimeError
            The project is borrowed by a call running in another thread.
        """
    def md_at_tvd(self, tvd: float) -> float | None:
        """The MD where the resolved bore first reaches a subsea TVD, or None.
        Raises ValueError on a multi-bore well until a default bore is selected.

        Parameters
        ----------
        tvd : float
            The subsea true vertical depth (positive down).

        Raises
        ------
        TypeError
            An argument of the wrong type; the message names it.
        ValueError
            The library refuses the call: a file it cannot read or write, data it cannot use, or a
            value out of range (the message says what and where).
            The well is no longer in the project ("no well '<id>'").
        RuntimeError
            The project is borrowed by a call running in another thread.
        """
    def add_top(self, name: str, md_or_hit: float | SurfaceIntersection) -> None:
        """Adds a formation top to the resolved bore at a finite MD, or at the MD of a
        SurfaceIntersection of this well and bore. Raises ValueError on a multi-bore
        well until a default bore is selected.

        Parameters
        ----------
        name : str
            The top name.
        md_or_hit : float | SurfaceIntersection
            A finite MD, or a SurfaceIntersection of this bore.

        Raises
        ------
        TypeError
            An argument of the wrong type; the message names it.
        ValueError
            The library refuses the call: a file it cannot read or write, data it cannot use, or a
            value out of range (the message says what and where).
            The well is no longer in the project ("no well '<id>'").
        RuntimeError
            The project is borrowed by a call running in another thread.
        """
    def replace_top(self, name: str, md_or_hit: float | SurfaceIntersection) -> None:
        """Moves the existing top of that name on the resolved bore to a finite MD or to
        a matching SurfaceIntersection.
        Raises ValueError on a multi-bore well until a default bore is selected.

        Parameters
        ----------
        name : str
            The name of the existing top.
        md_or_hit : float | SurfaceIntersection
            A finite MD, or a SurfaceIntersection of this bore.

        Raises
        ------
        TypeError
            An argument of the wrong type; the message names it.
        ValueError
            The library refuses the call: a file it cannot read or write, data it cannot use, or a
            value out of range (the message says what and where).
            The well is no longer in the project ("no well '<id>'").
        RuntimeError
            The project is borrowed by a call running in another thread.
        """
    def remove_top(self, name: str) -> None:
        """Removes the named top from the resolved bore.
        Raises ValueError on a multi-bore well until a default bore is selected.

        Parameters
        ----------
        name : str
            The top name.

        Raises
        ------
        TypeError
            An argument of the wrong type; the message names it.
        ValueError
            The library refuses the call: a file it cannot read or write, data it cannot use, or a
            value out of range (the message says what and where).
            The well is no longer in the project ("no well '<id>'").
        RuntimeError
            The project is borrowed by a call running in another thread.
        """
    def intersections(self, surface: Surface | StructuredMeshSurface | TriSurface, tolerance: float = 1e-3) -> list[SurfaceIntersection]:
        """Every crossing of the resolved bore with a Surface, StructuredMeshSurface or
        TriSurface, in MD order.

        Parameters
        ----------
        surface : Surface | StructuredMeshSurface | TriSurface
            A Surface, StructuredMeshSurface or TriSurface.
        tolerance : float, default 1e-3
            The geometric tolerance of the search in length units (finite and positive);
            crossings closer than about four times it are merged.

        Raises
        ------
        TypeError
            An argument of the wrong type; the message names it.
        ValueError
            The library refuses the call: a file it cannot read or write, data it cannot use, or a
            value out of range (the message says what and where).
            The well is no longer in the project ("no well '<id>'").
        RuntimeError
            The project is borrowed by a call running in another thread.
        """
    def intersection(self, surface: Surface | StructuredMeshSurface | TriSurface, tolerance: float = 1e-3) -> SurfaceIntersection | None:
        """The single crossing of the resolved bore with a surface, or None; several
        crossings raise ValueError.

        Parameters
        ----------
        surface : Surface | StructuredMeshSurface | TriSurface
            A Surface, StructuredMeshSurface or TriSurface.
        tolerance : float, default 1e-3
            The geometric tolerance of the search in length units (finite and positive);
            crossings closer than about four times it are merged.

        Raises
        ------
        TypeError
            An argument of the wrong type; the message names it.
        ValueError
            The library refuses the call: a file it cannot read or write, data it cannot use, or a
            value out of range (the message says what and where).
            The well is no longer in the project ("no well '<id>'").
        RuntimeError
            The project is borrowed by a call running in another thread.
        """
    def zone_table(self, curve: str, stats: list[str] | None = None, zones: list[str] | None = None, include_empty: bool = False, pivot: bool = False, aggregate: bool = False, weighted: bool = True, decimals: int | None = None, cut: NetSettings | None = None, phi: str = "PHIE", sw: str = "SW", vsh: str | None = None) -> Any:
        """Statistics of a curve per zone and bore of the well, as a pandas DataFrame
        (pandas is needed: `pip install pandas`). A zone runs from its top down to the
        next top; every bore is tabulated, labelled by its bore label (the main bore by
        the empty label). Without pivot or aggregate the frame has the columns zone (an
        ordered categorical in stratigraphic order), bore and one per statistic.

        Parameters
        ----------
        curve : str
            The curve mnemonic to tabulate (ASCII case ignored).
        stats : list[str] | None, default None
            The statistics, one column each, in this order: "mean", "sum", "count", "min",
            "max", "std", "p10", "p50", "p90", "samples" (the count as a float) and "gross"
            (the zone thickness, base minus top MD). None gives ["mean"]; another name is a
            ValueError.
        zones : list[str] | None, default None
            Only the zones of these names (ASCII case ignored); None keeps every zone.
        include_empty : bool, default False
            Also a row for a zone without a sample of the curve (its statistics NaN);
            by default such rows are left out.
        pivot : bool, default False
            One row per zone and one column per bore (per statistic and bore when
            several statistics are asked for) instead of the tidy zone/bore rows.
        aggregate : bool, default False
            Rows indexed by (zone, bore), each zone led by a pooled row whose bore is
            "all" (the samples of every bore together). Not together with pivot.
        weighted : bool, default True
            Weight each sample by the MD span it represents (half the distance to each
            neighbouring sample, the full distance to the one neighbour at either end), so
            densely sampled stretches do not dominate: the mean is then a thickness-weighted
            mean, and the percentiles weighted percentiles. False gives plain statistics
            where every sample counts once.
        decimals : int | None, default None
            Round the frame to this many decimals; None leaves the values as computed.
        cut : NetSettings | None, default None
            Net-pay cutoffs (a NetSettings): only net samples count, those where phi >=
            phi_min, sw <= sw_max and (when vsh is given) vsh <= vsh_max. None counts every
            sample and ignores phi, sw and vsh.
        phi : str, default "PHIE"
            The porosity curve the cut reads.
        sw : str, default "SW"
            The water-saturation curve the cut reads.
        vsh : str | None, default None
            The shale-volume curve the cut reads; None applies no shale cutoff.

        Raises
        ------
        TypeError
            An argument of the wrong type; the message names it.
        OverflowError
            An int argument outside the range its parameter takes.
        ValueError
            The library refuses the call: a file it cannot read or write, data it cannot use, or a
            value out of range (the message says what and where).
            The well is no longer in the project ("no well '<id>'").
        RuntimeError
            The project is borrowed by a call running in another thread.
        """
    def view(self, spec: Any = None, settings: Any = None, curves: list[str] | None = None, tops: Any = None, flatten_default: str | None = None, phie_cutoff: float | None = None, flags: list[str] | None = None, serve: bool | None = None, save: str | None = None, *, template: Any = None) -> Any:
        """Hands the well's logs (the default bore, else the only bore carrying logs) to
        the optional viewer module revazuv._viewer and returns what its render gives;
        only the arguments given are passed on. ImportError when the viewer module is
        not installed.

        Parameters
        ----------
        spec : Any, default None
            A ViewSpec of the viewer module saying what to show; its `curves` select the
            curves (None: every curve). Not together with curves, tops, flatten_default,
            phie_cutoff or flags.
        settings : Any, default None
            A ViewSettings of the viewer module saying how to show it. Not together
            with serve or save.
        curves : list[str] | None, default None
            Legacy: the curve mnemonics to show; None shows every curve.
        tops : Any, default None
            Legacy: the tops to show, passed to the viewer as given.
        flatten_default : str | None, default None
            Legacy: the top name the viewer flattens the display on.
        phie_cutoff : float | None, default None
            Legacy: the porosity cutoff the viewer marks.
        flags : list[str] | None, default None
            Legacy: display flags, passed to the viewer as a list of str.
        serve : bool | None, default None
            Legacy: whether the viewer serves the result.
        save : str | None, default None
            Legacy: the path the viewer saves the result to.
        template : Any, default None
            Keyword only: the viewer template, passed as given.

        Raises
        ------
        TypeError
            An argument of the wrong type; the message names it.
        ValueError
            The library refuses the call: a file it cannot read or write, data it cannot use, or a
            value out of range (the message says what and where).
            The well is no longer in the project ("no well '<id>'").
        RuntimeError
            The project is borrowed by a call running in another thread.
        """
    def __repr__(self) -> str:
        """"Well(id=...)".

        Raises
        ------
        ValueError
            The library refuses the call: a file it cannot read or write, data it cannot use, or a
            value out of range (the message says what and where).
            The well is no longer in the project ("no well '<id>'").
        RuntimeError
            The project is borrowed by a call running in another thread.
        """
    def __getattr__(self, name: str) -> Interval:
        """well.<top name> gives the Interval from that top (exact name) down to the next
        one on the resolved bore; AttributeError when the bore has no such top.

        Parameters
        ----------
        name : str
            The top name.

        Raises
        ------
        TypeError
            An argument of the wrong type; the message names it.
        ValueError
            The library refuses the call: a file it cannot read or write, data it cannot use, or a
            value out of range (the message says what and where).
            The well is no longer in the project ("no well '<id>'").
        RuntimeError
            The project is borrowed by a call running in another thread.
        AttributeError
            No top of that name.
        """

class Sidetrack:
    """One bore of a well, by exact label (the empty label is the main bore).

    A handle: every member finds the well and the bore again, so it shows
    the project's current state; it never uses or changes the well's
    default bore.
    """
    @property
    def label(self) -> str:
        """The bore label (empty for the main bore).

        Raises
        ------
        ValueError
            The library refuses the call: a file it cannot read or write, data it cannot use, or a
            value out of range (the message says what and where).
            The well or the bore is no longer in the project ("no well '<id>'", "no bore '<label>'").
        RuntimeError
            The project is borrowed by a call running in another thread.
        """
    def mnemonics(self) -> list[str]:
        """The mnemonic of every curve on this bore, in log order.

        Raises
        ------
        ValueError
            The library refuses the call: a file it cannot read or write, data it cannot use, or a
            value out of range (the message says what and where).
            The well or the bore is no longer in the project ("no well '<id>'", "no bore '<label>'").
        RuntimeError
            The project is borrowed by a call running in another thread.
        """
    def tops(self) -> list[tuple[str, float]]:
        """The formation tops (name, md) of this bore, sorted by MD.

        Raises
        ------
        ValueError
            The library refuses the call: a file it cannot read or write, data it cannot use, or a
            value out of range (the message says what and where).
            The well or the bore is no longer in the project ("no well '<id>'", "no bore '<label>'").
        RuntimeError
            The project is borrowed by a call running in another thread.
        """
    def zones(self) -> list[tuple[str, float, float]]:
        """One (name, top_md, base_md) per top: down to the next top, the last one to the
        end of the active trajectory (NaN without one); in stratigraphic order when the
        bore has one.

        Raises
        ------
        ValueError
            The library refuses the call: a file it cannot read or write, data it cannot use, or a
            value out of range (the message says what and where).
            The well or the bore is no longer in the project ("no well '<id>'", "no bore '<label>'").
        RuntimeError
            The project is borrowed by a call running in another thread.
        """
    def contacts(self) -> list[tuple[str, float]]:
        """The fluid contacts (name, md) of this bore, in stored order.

        Raises
        ------
        ValueError
            The library refuses the call: a file it cannot read or write, data it cannot use, or a
            value out of range (the message says what and where).
            The well or the bore is no longer in the project ("no well '<id>'", "no bore '<label>'").
        RuntimeError
            The project is borrowed by a call running in another thread.
        """
    def contact(self, name: str) -> tuple[str, float] | None:
        """The first fluid contact of that name (ASCII case ignored) as (name, md), or None.

        Parameters
        ----------
        name : str
            The contact name (ASCII case ignored).

        Raises
        ------
        TypeError
            An argument of the wrong type; the message names it.
        ValueError
            The library refuses the call: a file it cannot read or write, data it cannot use, or a
            value out of range (the message says what and where).
            The well or the bore is no longer in the project ("no well '<id>'", "no bore '<label>'").
        RuntimeError
            The project is borrowed by a call running in another thread.
        """
    def md_range(self) -> tuple[float, float] | None:
        """The MDs (first, last) of the active trajectory's end nodes; None without a
        trajectory.

        Raises
        ------
        ValueError
            The library refuses the call: a file it cannot read or write, data it cannot use, or a
            value out of range (the message says what and where).
            The well or the bore is no longer in the project ("no well '<id>'", "no bore '<label>'").
        RuntimeError
            The project is borrowed by a call running in another thread.
        """
    def tvd(self, md: float) -> float | None:
        """The subsea TVD (positive down) at an MD; None without a trajectory or outside it.

        Parameters
        ----------
        md : float
            The measured depth.

        Raises
        ------
        TypeError
            An argument of the wrong type; the message names it.
        ValueError
            The library refuses the call: a file it cannot read or write, data it cannot use, or a
            value out of range (the message says what and where).
            The well or the bore is no longer in the project ("no well '<id>'", "no bore '<label>'").
        RuntimeError
            The project is borrowed by a call running in another thread.
        """
    def xyz(self, md: float) -> tuple[float, float, float] | None:
        """The position (x, y, z) at an MD, z pointing up; None without a trajectory or
        outside it.

        Parameters
        ----------
        md : float
            The measured depth.

        Raises
        ------
        TypeError
            An argument of the wrong type; the message names it.
        ValueError
            The library refuses the call: a file it cannot read or write, data it cannot use, or a
            value out of range (the message says what and where).
            The well or the bore is no longer in the project ("no well '<id>'", "no bore '<label>'").
        RuntimeError
            The project is borrowed by a call running in another thread.
        """
    def assign_log(self, mnemonic: str, md: list[float], values: list[float], unit: str = "", overwrite: bool = False) -> None:
        """Adds a calculated curve to this bore, names and samples exactly as given. An
        existing curve of that name (ASCII case ignored) is refused unless overwrite
        is True, which replaces every such curve.

        Parameters
        ----------
        mnemonic : str
            The curve name, kept as given.
        md : list[float]
            The sample MDs.
        values : list[float]
            One value per MD.
        unit : str, default ""
            The curve unit text.
        overwrite : bool, default False
            Whether to replace an existing curve of that name.

        Raises
        ------
        TypeError
            An argument of the wrong type; the message names it.
        ValueError
            The library refuses the call: a file it cannot read or write, data it cannot use, or a
            value out of range (the message says what and where).
            The well or the bore is no longer in the project ("no well '<id>'", "no bore '<label>'").
        RuntimeError
            The project is borrowed by a call running in another thread.
        """
    def log_stats(self, mnemonic: str) -> Stats | None:
        """Statistics of the whole curve (NaN skipped), or None when the bore lacks it.

        Parameters
        ----------
        mnemonic : str
            The curve mnemonic (ASCII case ignored).

        Raises
        ------
        TypeError
            An argument of the wrong type; the message names it.
        ValueError
            The library refuses the call: a file it cannot read or write, data it cannot use, or a
            value out of range (the message says what and where).
            The well or the bore is no longer in the project ("no well '<id>'", "no bore '<label>'").
        RuntimeError
            The project is borrowed by a call running in another thread.
        """
    def zone_stats(self, mnemonic: str, zone: str | None = None) -> list[tuple[str, Stats]] | Stats | None:
        """Per zone, the statistics of the curve's samples inside it, as (zone, Stats);
        with zone=, the Stats of that zone (ASCII case ignored) or None.

        Parameters
        ----------
        mnemonic : str
            The curve mnemonic (ASCII case ignored).
        zone : str | None, default None
            One zone name (ASCII case ignored); None for every zone.

        Raises
        ------
        TypeError
            An argument of the wrong type; the message names it.
        ValueError
            The library refuses the call: a file it cannot read or write, data it cannot use, or a
            value out of range (the message says what and where).
            The well or the bore is no longer in the project ("no well '<id>'", "no bore '<label>'").
        RuntimeError
            The project is borrowed by a call running in another thread.
        """
    def net_zone_stats(self, value: str, phi: str | None = "PHIE", sw: str | None = "SW", vsh: str | None = None, cut: NetSettings | None = None, phi_min: float | None = None, sw_max: float | None = None, vsh_max: float | None = None, geomean: bool = False) -> list[tuple[str, Stats]] | Stats | None:
        """Per zone, the statistics of the net samples of curve `value`: porosity >=
        phi_min, water saturation <= sw_max and shale volume <= vsh_max (defaults 0.08,
        0.5, 0.5, or those of a NetSettings given as cut; each given cutoff wins). With
        geomean=True, the geometric mean of the net samples instead.

        Parameters
        ----------
        value : str
            The curve whose net samples are summarised.
        phi : str | None, default "PHIE"
            The porosity curve.
        sw : str | None, default "SW"
            The water-saturation curve.
        vsh : str | None, default None
            The shale-volume curve; None applies no shale cutoff.
        cut : NetSettings | None, default None
            A NetSettings giving the three cutoffs.
        phi_min : float | None, default None
            The porosity cutoff (wins over cut).
        sw_max : float | None, default None
            The water-saturation cutoff (wins over cut).
        vsh_max : float | None, default None
            The shale-volume cutoff (wins over cut).
        geomean : bool, default False
            Whether to give the geometric mean of the net samples instead.

        Raises
        ------
        TypeError
            An argument of the wrong type; the message names it.
        ValueError
            The library refuses the call: a file it cannot read or write, data it cannot use, or a
            value out of range (the message says what and where).
            The well or the bore is no longer in the project ("no well '<id>'", "no bore '<label>'").
        RuntimeError
            The project is borrowed by a call running in another thread.
        """
    def _view_raw(self, curves: list[str] | None = None) -> dict[str, Any]:
        """The raw log bundle of this bore for the viewer.

        Parameters
        ----------
        curves : list[str] | None, default None
            The curve mnemonics to include; None for every curve.

        Raises
        ------
        TypeError
            An argument of the wrong type; the message names it.
        ValueError
            The library refuses the call: a file it cannot read or write, data it cannot use, or a
            value out of range (the message says what and where).
            The well or the bore is no longer in the project ("no well '<id>'", "no bore '<label>'").
        RuntimeError
            The project is borrowed by a call running in another thread.
        """
    def log(self, mnemonic: str) -> LogView | None:
        """The curve (ASCII case ignored) on this bore as a LogView, or None.

        Parameters
        ----------
        mnemonic : str
            The curve mnemonic (ASCII case ignored).

        Raises
        ------
        TypeError
            An argument of the wrong type; the message names it.
        ValueError
            The library refuses the call: a file it cannot read or write, data it cannot use, or a
            value out of range (the message says what and where).
            The well or the bore is no longer in the project ("no well '<id>'", "no bore '<label>'").
        RuntimeError
            The project is borrowed by a call running in another thread.
        """
    def add_top(self, name: str, md_or_hit: float | SurfaceIntersection) -> None:
        """Adds a formation top to this bore at a finite MD or at the MD of a
        SurfaceIntersection of this bore.

        Parameters
        ----------
        name : str
            The top name.
        md_or_hit : float | SurfaceIntersection
            A finite MD, or a SurfaceIntersection of this bore.

        Raises
        ------
        TypeError
            An argument of the wrong type; the message names it.
        ValueError
            The library refuses the call: a file it cannot read or write, data it cannot use, or a
            value out of range (the message says what and where).
            The well or the bore is no longer in the project ("no well '<id>'", "no bore '<label>'").
        RuntimeError
            The project is borrowed by a call running in another thread.
        """
    def replace_top(self, name: str, md_or_hit: float | SurfaceIntersection) -> None:
        """Moves the existing top of that name on this bore to a finite MD or to a
        matching SurfaceIntersection.

        Parameters
        ----------
        name : str
            The name of the existing top.
        md_or_hit : float | SurfaceIntersection
            A finite MD, or a SurfaceIntersection of this bore.

        Raises
        ------
        TypeError
            An argument of the wrong type; the message names it.
        ValueError
            The library refuses the call: a file it cannot read or write, data it cannot use, or a
            value out of range (the message says what and where).
            The well or the bore is no longer in the project ("no well '<id>'", "no bore '<label>'").
        RuntimeError
            The project is borrowed by a call running in another thread.
        """
    def remove_top(self, name: str) -> None:
        """Removes the named top from this bore.

        Parameters
        ----------
        name : str
            The top name.

        Raises
        ------
        TypeError
            An argument of the wrong type; the message names it.
        ValueError
            The library refuses the call: a file it cannot read or write, data it cannot use, or a
            value out of range (the message says what and where).
            The well or the bore is no longer in the project ("no well '<id>'", "no bore '<label>'").
        RuntimeError
            The project is borrowed by a call running in another thread.
        """
    def intersections(self, surface: Surface | StructuredMeshSurface | TriSurface, tolerance: float = 1e-3) -> list[SurfaceIntersection]:
        """Every crossing of this bore's active trajectory with a Surface,
        StructuredMeshSurface or TriSurface, in MD order (none without a trajectory).

        Parameters
        ----------
        surface : Surface | StructuredMeshSurface | TriSurface
            A Surface, StructuredMeshSurface or TriSurface.
        tolerance : float, default 1e-3
            The geometric tolerance of the search in length units (finite and positive);
            crossings closer than about four times it are merged.

        Raises
        ------
        TypeError
            An argument of the wrong type; the message names it.
        ValueError
            The library refuses the call: a file it cannot read or write, data it cannot use, or a
            value out of range (the message says what and where).
            The well or the bore is no longer in the project ("no well '<id>'", "no bore '<label>'").
        RuntimeError
            The project is borrowed by a call running in another thread.
        """
    def intersection(self, surface: Surface | StructuredMeshSurface | TriSurface, tolerance: float = 1e-3) -> SurfaceIntersection | None:
        """The single crossing of this bore with a surface, or None; several crossings
        raise ValueError.

        Parameters
        ----------
        surface : Surface | StructuredMeshSurface | TriSurface
            A Surface, StructuredMeshSurface or TriSurface.
        tolerance : float, default 1e-3
            The geometric tolerance of the search in length units (finite and positive);
            crossings closer than about four times it are merged.

        Raises
        ------
        TypeError
            An argument of the wrong type; the message names it.
        ValueError
            The library refuses the call: a file it cannot read or write, data it cannot use, or a
            value out of range (the message says what and where).
            The well or the bore is no longer in the project ("no well '<id>'", "no bore '<label>'").
        RuntimeError
            The project is borrowed by a call running in another thread.
        """
    def __repr__(self) -> str:
        """"Sidetrack(label=...)".

        Raises
        ------
        ValueError
            The library refuses the call: a file it cannot read or write, data it cannot use, or a
            value out of range (the message says what and where).
            The well or the bore is no longer in the project ("no well '<id>'", "no bore '<label>'").
        RuntimeError
            The project is borrowed by a call running in another thread.
        """

class Interval:
    """The interval from a formation top down to the next top of the well's
    resolved bore (the last one closes at the end of the active trajectory).

    A handle: every member finds the well and the top again. Curves are
    attributes: interval.GR is the Stats of GR inside the interval.
    """
    @property
    def name(self) -> str:
        """The top's stored name.

        Raises
        ------
        ValueError
            The library refuses the call: a file it cannot read or write, data it cannot use, or a
            value out of range (the message says what and where).
            The well is no longer in the project ("no well '<id>'").
        RuntimeError
            The project is borrowed by a call running in another thread.
        """
    @property
    def top_md(self) -> float:
        """The MD of the top.

        Raises
        ------
        ValueError
            The library refuses the call: a file it cannot read or write, data it cannot use, or a
            value out of range (the message says what and where).
            The well is no longer in the project ("no well '<id>'").
        RuntimeError
            The project is borrowed by a call running in another thread.
        """
    @property
    def base_md(self) -> float:
        """The MD of the next top, or of the active trajectory's last node for the last top
        (NaN without a trajectory).

        Raises
        ------
        ValueError
            The library refuses the call: a file it cannot read or write, data it cannot use, or a
            value out of range (the message says what and where).
            The well is no longer in the project ("no well '<id>'").
        RuntimeError
            The project is borrowed by a call running in another thread.
        """
    def thickness_md(self) -> float:
        """base_md - top_md.

        Raises
        ------
        ValueError
            The library refuses the call: a file it cannot read or write, data it cannot use, or a
            value out of range (the message says what and where).
            The well is no longer in the project ("no well '<id>'").
        RuntimeError
            The project is borrowed by a call running in another thread.
        """
    def log(self, mnemonic: str) -> LogView | None:
        """The curve (ASCII case ignored) clipped to top_md <= MD < base_md as a LogView,
        or None when the bore has no such curve.

        Parameters
        ----------
        mnemonic : str
            The curve mnemonic (ASCII case ignored).

        Raises
        ------
        TypeError
            An argument of the wrong type; the message names it.
        ValueError
            The library refuses the call: a file it cannot read or write, data it cannot use, or a
            value out of range (the message says what and where).
            The well is no longer in the project ("no well '<id>'").
        RuntimeError
            The project is borrowed by a call running in another thread.
        """
    def __repr__(self) -> str:
        """The name, top and base MD as text.

        Raises
        ------
        ValueError
            The library refuses the call: a file it cannot read or write, data it cannot use, or a
            value out of range (the message says what and where).
            The well is no longer in the project ("no well '<id>'").
        RuntimeError
            The project is borrowed by a call running in another thread.
        """
    def __getattr__(self, name: str) -> Stats:
        """interval.<mnemonic> gives the Stats of that curve's samples inside the interval;
        AttributeError when the bore has no such curve.

        Parameters
        ----------
        name : str
            The curve mnemonic.

        Raises
        ------
        TypeError
            An argument of the wrong type; the message names it.
        ValueError
            The library refuses the call: a file it cannot read or write, data it cannot use, or a
            value out of range (the message says what and where).
            The well is no longer in the project ("no well '<id>'").
        RuntimeError
            The project is borrowed by a call running in another thread.
        AttributeError
            No log of that name.
        """

class LogView:
    """One curve of a well: whole, on a named bore, or clipped to a top's
    interval. A handle: every member finds the curve again and works on the
    project's current samples.
    """
    def stats(self) -> Stats:
        """Summary statistics of the values (NaN skipped).

        Raises
        ------
        ValueError
            The library refuses the call: a file it cannot read or write, data it cannot use, or a
            value out of range (the message says what and where).
            The well or its curve is no longer in the project ("no well '<id>'").
        RuntimeError
            The project is borrowed by a call running in another thread.
        """
    def geomean(self) -> float:
        """The geometric mean of the finite positive values; NaN when there is none.

        Raises
        ------
        ValueError
            The library refuses the call: a file it cannot read or write, data it cannot use, or a
            value out of range (the message says what and where).
            The well or its curve is no longer in the project ("no well '<id>'").
        RuntimeError
            The project is borrowed by a call running in another thread.
        """
    def values(self) -> list[float]:
        """The sample values as a list of floats.

        Raises
        ------
        ValueError
            The library refuses the call: a file it cannot read or write, data it cannot use, or a
            value out of range (the message says what and where).
            The well or its curve is no longer in the project ("no well '<id>'").
        RuntimeError
            The project is borrowed by a call running in another thread.
        """
    def md(self) -> list[float]:
        """The sample MDs as a list of floats.

        Raises
        ------
        ValueError
            The library refuses the call: a file it cannot read or write, data it cannot use, or a
            value out of range (the message says what and where).
            The well or its curve is no longer in the project ("no well '<id>'").
        RuntimeError
            The project is borrowed by a call running in another thread.
        """
    def values_md(self) -> tuple[list[float], list[float]]:
        """(values, md) from one look-up of the curve.

        Raises
        ------
        ValueError
            The library refuses the call: a file it cannot read or write, data it cannot use, or a
            value out of range (the message says what and where).
            The well or its curve is no longer in the project ("no well '<id>'").
        RuntimeError
            The project is borrowed by a call running in another thread.
        """
    def at_md(self, md: float) -> float | None:
        """The value interpolated linearly at an MD; None outside the samples or for NaN.

        Parameters
        ----------
        md : float
            The measured depth.

        Raises
        ------
        TypeError
            An argument of the wrong type; the message names it.
        ValueError
            The library refuses the call: a file it cannot read or write, data it cannot use, or a
            value out of range (the message says what and where).
            The well or its curve is no longer in the project ("no well '<id>'").
        RuntimeError
            The project is borrowed by a call running in another thread.
        """
    def at_md_many(self, depths: list[float]) -> list[float | None]:
        """at_md for every depth of a sequence, in order, from one look-up of the curve.

        Parameters
        ----------
        depths : list[float]
            The measured depths.

        Raises
        ------
        TypeError
            An argument of the wrong type; the message names it.
        ValueError
            The library refuses the call: a file it cannot read or write, data it cannot use, or a
            value out of range (the message says what and where).
            The well or its curve is no longer in the project ("no well '<id>'").
        RuntimeError
            The project is borrowed by a call running in another thread.
        """
    def history(self) -> list[str]:
        """The curve's operation history, oldest first.

        Raises
        ------
        ValueError
            The library refuses the call: a file it cannot read or write, data it cannot use, or a
            value out of range (the message says what and where).
            The well or its curve is no longer in the project ("no well '<id>'").
        RuntimeError
            The project is borrowed by a call running in another thread.
        """
    def __len__(self) -> int:
        """The number of samples.

        Raises
        ------
        ValueError
            The library refuses the call: a file it cannot read or write, data it cannot use, or a
            value out of range (the message says what and where).
            The well or its curve is no longer in the project ("no well '<id>'").
        RuntimeError
            The project is borrowed by a call running in another thread.
        """
    def __repr__(self) -> str:
        """The mnemonic and sample count as text.

        Raises
        ------
        ValueError
            The library refuses the call: a file it cannot read or write, data it cannot use, or a
            value out of range (the message says what and where).
            The well or its curve is no longer in the project ("no well '<id>'").
        RuntimeError
            The project is borrowed by a call running in another thread.
        """

class GeoData:
    """A load-once subsurface project under one declared length unit.

    It holds every well, surface, point set and polygon set under its name, with
    the project metadata, element tags, opaque model sections and provider-owned
    assets, and saves all of it into one project file.
    """
    def __init__(self, unit: str = "m") -> None:
        """A new, empty project in the given length unit.

        Parameters
        ----------
        unit : str, default "m"
            The length unit of the project: "m" or "ft".

        Raises
        ------
        TypeError
            An argument of the wrong type; the message names it.
        ValueError
            The library refuses the call: a file it cannot read or write, data it cannot use, or a
            value out of range (the message says what and where).
        RuntimeError
            The project is borrowed by a call running in another thread (a save, a view's
            long operation).
        """
    @staticmethod
    def open(path: str) -> GeoData:
        """Reads a project file into a new, independent project. Every section is
        read or the call fails; nothing links the project to the file afterwards.

        Parameters
        ----------
        path : str
            The file to read.

        Raises
        ------
        TypeError
            An argument of the wrong type; the message names it.
        ValueError
            The library refuses the call: a file it cannot read or write, data it cannot use, or a
            value out of range (the message says what and where).
        RuntimeError
            The project is borrowed by a call running in another thread (a save, a view's
            long operation).
        """
    @staticmethod
    def inspect(path: str) -> dict[str, Any]:
        """The manifest and the section list of a project file, without reading any
        section: a dict with the keys owner, display_name, crs, tags, created,
        modified, unit (the manifest's text) and elements ((kind, name) tuples in
        file order).

        Parameters
        ----------
        path : str
            The file to read.

        Raises
        ------
        TypeError
            An argument of the wrong type; the message names it.
        ValueError
            The library refuses the call: a file it cannot read or write, data it cannot use, or a
            value out of range (the message says what and where).
        RuntimeError
            The project is borrowed by a call running in another thread (a save, a view's
            long operation).
        """
    @staticmethod
    def split(src: str, dst: str, names: list[str]) -> None:
        """Writes to dst the sections of src named in names (an asset also by its
        name without the "@asset/" prefix), compressed bytes unchanged, with the
        source's manifest.

        Parameters
        ----------
        src : str
            The project file to read.
        dst : str
            The project file to write.
        names : list[str]
            The section names to keep.

        Raises
        ------
        TypeError
            An argument of the wrong type; the message names it.
        ValueError
            The library refuses the call: a file it cannot read or write, data it cannot use, or a
            value out of range (the message says what and where).
        RuntimeError
            The project is borrowed by a call running in another thread (a save, a view's
            long operation).
        """
    @staticmethod
    def export(src: str, dst: str, tags: list[str]) -> None:
        """Writes to dst the sections of src that carry at least one of tags,
        compressed bytes unchanged, with the source's manifest.

        Parameters
        ----------
        src : str
            The project file to read.
        dst : str
            The project file to write.
        tags : list[str]
            The tags that select sections.

        Raises
        ------
        TypeError
            An argument of the wrong type; the message names it.
        ValueError
            The library refuses the call: a file it cannot read or write, data it cannot use, or a
            value out of range (the message says what and where).
        RuntimeError
            The project is borrowed by a call running in another thread (a save, a view's
            long operation).
        """
    @staticmethod
    def merge(a: str, b: str, dst: str) -> None:
        """Combines two project files into dst at the container level: a's manifest,
        a's sections except those b has under the same kind and name, then every
        section of b. No section is decoded. A merge that would give one name to
        sections of two kinds is refused: the result could not be opened.

        Parameters
        ----------
        a : str
            The first project file.
        b : str
            The second project file; its sections win.
        dst : str
            The project file to write.

        Raises
        ------
        TypeError
            An argument of the wrong type; the message names it.
        ValueError
            The library refuses the call: a file it cannot read or write, data it cannot use, or a
            value out of range (the message says what and where).
        RuntimeError
            The project is borrowed by a call running in another thread (a save, a view's
            long operation).
        """
    def save(self, path: str) -> None:
        """Writes the whole project into one project file, replacing path atomically.
        The project does not change; a failed save leaves the old file in place.

        Parameters
        ----------
        path : str
            The file to write (replaced when it exists).

        Raises
        ------
        TypeError
            An argument of the wrong type; the message names it.
        ValueError
            The library refuses the call: a file it cannot read or write, data it cannot use, or a
            value out of range (the message says what and where).
        RuntimeError
            The project is borrowed by a call running in another thread (a save, a view's
            long operation).
        """
    @property
    def unit(self) -> str:
        """The project's length unit: "ft" or "m".

        Raises
        ------
        ValueError
            The library refuses the call: a file it cannot read or write, data it cannot use, or a
            value out of range (the message says what and where).
        RuntimeError
            The project is borrowed by a call running in another thread (a save, a view's
            long operation).
        """
    @property
    def display_name(self) -> str | None:
        """The project's display name (str or None); a set text must be non-empty and trimmed.

        Raises
        ------
        ValueError
            The library refuses the call: a file it cannot read or write, data it cannot use, or a
            value out of range (the message says what and where).
        RuntimeError
            The project is borrowed by a call running in another thread (a save, a view's
            long operation).
        """
    @display_name.setter
    def display_name(self, value: str | None) -> None: ...
    @property
    def crs(self) -> str | None:
        """The project's coordinate reference system label (str or None); a set text
        must be non-empty and trimmed.

        Raises
        ------
        ValueError
            The library refuses the call: a file it cannot read or write, data it cannot use, or a
            value out of range (the message says what and where).
        RuntimeError
            The project is borrowed by a call running in another thread (a save, a view's
            long operation).
        """
    @crs.setter
    def crs(self, value: str | None) -> None: ...
    @property
    def owner(self) -> str | None:
        """The project's owner (str or None); set with set_owner.

        Raises
        ------
        ValueError
            The library refuses the call: a file it cannot read or write, data it cannot use, or a
            value out of range (the message says what and where).
        RuntimeError
            The project is borrowed by a call running in another thread (a save, a view's
            long operation).
        """
    def set_owner(self, owner: str) -> None:
        """Stores the owner text as given.

        Parameters
        ----------
        owner : str
            The owner text.

        Raises
        ------
        TypeError
            An argument of the wrong type; the message names it.
        ValueError
            The library refuses the call: a file it cannot read or write, data it cannot use, or a
            value out of range (the message says what and where).
        RuntimeError
            The project is borrowed by a call running in another thread (a save, a view's
            long operation).
        """
    @property
    def tags(self) -> list[str]:
        """A new list of the project tags.

        Raises
        ------
        ValueError
            The library refuses the call: a file it cannot read or write, data it cannot use, or a
            value out of range (the message says what and where).
        RuntimeError
            The project is borrowed by a call running in another thread (a save, a view's
            long operation).
        """
    def set_tags(self, tags: list[str]) -> None:
        """Replaces the project tags.

        Parameters
        ----------
        tags : list[str]
            The new project tags.

        Raises
        ------
        TypeError
            An argument of the wrong type; the message names it.
        ValueError
            The library refuses the call: a file it cannot read or write, data it cannot use, or a
            value out of range (the message says what and where).
        RuntimeError
            The project is borrowed by a call running in another thread (a save, a view's
            long operation).
        """
    @property
    def strat_order(self) -> list[str]:
        """A new list of the project's stratigraphic order of top names, shallow to deep.

        Raises
        ------
        ValueError
            The library refuses the call: a file it cannot read or write, data it cannot use, or a
            value out of range (the message says what and where).
        RuntimeError
            The project is borrowed by a call running in another thread (a save, a view's
            long operation).
        """
    def set_element_tags(self, name: str, tags: list[str]) -> None:
        """Stores the tags of the element saved under name (the element need not exist
        yet); export selects sections by these tags.

        Parameters
        ----------
        name : str
            The element name.
        tags : list[str]
            Its tags.

        Raises
        ------
        TypeError
            An argument of the wrong type; the message names it.
        ValueError
            The library refuses the call: a file it cannot read or write, data it cannot use, or a
            value out of range (the message says what and where).
        RuntimeError
            The project is borrowed by a call running in another thread (a save, a view's
            long operation).
        """
    def add_asset(self, name: str, kind: str, envelope: bytes, tags: list[str], version: int, data: bytes) -> None:
        """Adds a provider-owned asset under an "@asset/<collection>/<name>" path. The
        envelope (bytes) must be a canonical compact JSON object whose asset_type is
        kind; an existing name is never overwritten.

        Parameters
        ----------
        name : str
            The asset path "@asset/<collection>/<name>".
        kind : str
            The asset type.
        envelope : bytes
            The JSON envelope, canonical and compact, as bytes.
        tags : list[str]
            The asset tags.
        version : int
            The payload version.
        data : bytes
            The payload.

        Raises
        ------
        TypeError
            An argument of the wrong type; the message names it.
        OverflowError
            An int argument outside the range its parameter takes.
        ValueError
            The library refuses the call: a file it cannot read or write, data it cannot use, or a
            value out of range (the message says what and where).
        RuntimeError
            The project is borrowed by a call running in another thread (a save, a view's
            long operation).
        """
    def replace_asset(self, name: str, kind: str, envelope: bytes, tags: list[str], version: int, data: bytes) -> None:
        """Replaces an existing asset in place, with the checks of add_asset.

        Parameters
        ----------
        name : str
            The asset path "@asset/<collection>/<name>".
        kind : str
            The asset type.
        envelope : bytes
            The JSON envelope, canonical and compact, as bytes.
        tags : list[str]
            The asset tags.
        version : int
            The payload version.
        data : bytes
            The payload.

        Raises
        ------
        TypeError
            An argument of the wrong type; the message names it.
        OverflowError
            An int argument outside the range its parameter takes.
        ValueError
            The library refuses the call: a file it cannot read or write, data it cannot use, or a
            value out of range (the message says what and where).
        RuntimeError
            The project is borrowed by a call running in another thread (a save, a view's
            long operation).
        """
    def asset(self, name: str) -> dict[str, Any] | None:
        """The asset as a dict (kind, envelope, version, tags, bytes), or None.

        Parameters
        ----------
        name : str
            The name.

        Raises
        ------
        TypeError
            An argument of the wrong type; the message names it.
        ValueError
            The library refuses the call: a file it cannot read or write, data it cannot use, or a
            value out of range (the message says what and where).
        RuntimeError
            The project is borrowed by a call running in another thread (a save, a view's
            long operation).
        """
    def asset_names(self) -> list[str]:
        """A new list of the asset names in insertion order.

        Raises
        ------
        ValueError
            The library refuses the call: a file it cannot read or write, data it cannot use, or a
            value out of range (the message says what and where).
        RuntimeError
            The project is borrowed by a call running in another thread (a save, a view's
            long operation).
        """
    def delete_asset(self, name: str) -> bool:
        """Whether an asset of that name was removed.

        Parameters
        ----------
        name : str
            The name.

        Raises
        ------
        TypeError
            An argument of the wrong type; the message names it.
        ValueError
            The library refuses the call: a file it cannot read or write, data it cannot use, or a
            value out of range (the message says what and where).
        RuntimeError
            The project is borrowed by a call running in another thread (a save, a view's
            long operation).
        """
    def rename_asset(self, old: str, new: str) -> None:
        """Moves an asset to a new name at the end of the list.

        Parameters
        ----------
        old : str
            The current name.
        new : str
            The new name.

        Raises
        ------
        TypeError
            An argument of the wrong type; the message names it.
        ValueError
            The library refuses the call: a file it cannot read or write, data it cannot use, or a
            value out of range (the message says what and where).
        RuntimeError
            The project is borrowed by a call running in another thread (a save, a view's
            long operation).
        """
    def put_model_section(self, name: str, tags: list[str], version: int, data: bytes) -> None:
        """Stores an opaque model section (bytes), replacing one of the same name in place.

        Parameters
        ----------
        name : str
            The section name.
        tags : list[str]
            The section tags.
        version : int
            The payload version.
        data : bytes
            The payload.

        Raises
        ------
        TypeError
            An argument of the wrong type; the message names it.
        OverflowError
            An int argument outside the range its parameter takes.
        ValueError
            The library refuses the call: a file it cannot read or write, data it cannot use, or a
            value out of range (the message says what and where).
        RuntimeError
            The project is borrowed by a call running in another thread (a save, a view's
            long operation).
        """
    def model_section(self, name: str) -> tuple[int, bytes] | None:
        """The tuple (version, data), or None.

        Parameters
        ----------
        name : str
            The name.

        Raises
        ------
        TypeError
            An argument of the wrong type; the message names it.
        ValueError
            The library refuses the call: a file it cannot read or write, data it cannot use, or a
            value out of range (the message says what and where).
        RuntimeError
            The project is borrowed by a call running in another thread (a save, a view's
            long operation).
        """
    def model_section_names(self) -> list[str]:
        """A new list of the model section names in insertion order.

        Raises
        ------
        ValueError
            The library refuses the call: a file it cannot read or write, data it cannot use, or a
            value out of range (the message says what and where).
        RuntimeError
            The project is borrowed by a call running in another thread (a save, a view's
            long operation).
        """
    def well(self, id: str) -> Well | None:
        """A Well handle on the well stored under id (exact name), or None. The handle
        finds its well again on every call.

        Parameters
        ----------
        id : str
            The well id (exact).

        Raises
        ------
        TypeError
            An argument of the wrong type; the message names it.
        ValueError
            The library refuses the call: a file it cannot read or write, data it cannot use, or a
            value out of range (the message says what and where).
        RuntimeError
            The project is borrowed by a call running in another thread (a save, a view's
            long operation).
        """
    def points(self, name: str) -> PointSet | None:
        """A PointSet view of the point set stored under name, or None. A view looks
        its set up on every use and detaches into a copy when changed.

        Parameters
        ----------
        name : str
            The name (exact).

        Raises
        ------
        TypeError
            An argument of the wrong type; the message names it.
        ValueError
            The library refuses the call: a file it cannot read or write, data it cannot use, or a
            value out of range (the message says what and where).
        RuntimeError
            The project is borrowed by a call running in another thread (a save, a view's
            long operation).
        """
    def polygons(self, name: str) -> PolygonSet | None:
        """A PolygonSet view of the polygon set stored under name, or None.

        Parameters
        ----------
        name : str
            The name (exact).

        Raises
        ------
        TypeError
            An argument of the wrong type; the message names it.
        ValueError
            The library refuses the call: a file it cannot read or write, data it cannot use, or a
            value out of range (the message says what and where).
        RuntimeError
            The project is borrowed by a call running in another thread (a save, a view's
            long operation).
        """
    def surface(self, name: str) -> Surface | StructuredMeshSurface | TriSurface | None:
        """The surface stored under name: a Surface or StructuredMeshSurface view, an
        independent TriSurface copy, or None. Write a changed surface back with
        replace_surface.

        Parameters
        ----------
        name : str
            The name (exact).

        Raises
        ------
        TypeError
            An argument of the wrong type; the message names it.
        ValueError
            The library refuses the call: a file it cannot read or write, data it cannot use, or a
            value out of range (the message says what and where).
        RuntimeError
            The project is borrowed by a call running in another thread (a save, a view's
            long operation).
        """
    def surfaces(self) -> list[Surface | StructuredMeshSurface | TriSurface]:
        """A new list of every surface: the regular ones, then the structured mesh
        ones (both as views), then the triangulated ones (as copies), each group in
        its insertion order.

        Raises
        ------
        ValueError
            The library refuses the call: a file it cannot read or write, data it cannot use, or a
            value out of range (the message says what and where).
        RuntimeError
            The project is borrowed by a call running in another thread (a save, a view's
            long operation).
        """
    @property
    def wells(self) -> WellsView:
        """A WellsView over every well, in insertion order.

        Raises
        ------
        ValueError
            The library refuses the call: a file it cannot read or write, data it cannot use, or a
            value out of range (the message says what and where).
        RuntimeError
            The project is borrowed by a call running in another thread (a save, a view's
            long operation).
        """
    def load_surface(self, name: str, path: str) -> Surface:
        """Loads a regular grid file (IRAP classic ASCII or CPS-3) under name and returns
        a Surface view of it. A name already taken by a regular surface keeps the
        surface stored under it and returns that: the file is still read (an unreadable
        file still raises) but nothing is replaced; use replace_surface to change it. A
        name held by another surface kind is refused.

        Parameters
        ----------
        name : str
            The name to store the surface under.
        path : str
            The grid file.

        Raises
        ------
        TypeError
            An argument of the wrong type; the message names it.
        ValueError
            The library refuses the call: a file it cannot read or write, data it cannot use, or a
            value out of range (the message says what and where).
        RuntimeError
            The project is borrowed by a call running in another thread (a save, a view's
            long operation).
        """
    def load_structured_surface(self, name: str, path: str) -> StructuredMeshSurface:
        """Loads an EarthVision grid under name and returns a StructuredMeshSurface view.
        A name already taken by a structured mesh surface keeps the surface stored
        under it and returns that: the file is still read (an unreadable file still
        raises) but nothing is replaced; use replace_surface to change it. A name held
        by another surface kind is refused.

        Parameters
        ----------
        name : str
            The name to store the surface under.
        path : str
            The EarthVision grid file.

        Raises
        ------
        TypeError
            An argument of the wrong type; the message names it.
        ValueError
            The library refuses the call: a file it cannot read or write, data it cannot use, or a
            value out of range (the message says what and where).
        RuntimeError
            The project is borrowed by a call running in another thread (a save, a view's
            long operation).
        """
    def load_points(self, name: str, path: str) -> PointSet:
        """Loads a point file (CSV, XYZ or IRAP points) under name and returns a
        PointSet view of it. A name already taken keeps the point set stored under it
        and returns that: the file is still read (an unreadable file still raises) but
        nothing is replaced; delete_points first to load it again.

        Parameters
        ----------
        name : str
            The name to store the point set under.
        path : str
            The point file.

        Raises
        ------
        TypeError
            An argument of the wrong type; the message names it.
        ValueError
            The library refuses the call: a file it cannot read or write, data it cannot use, or a
            value out of range (the message says what and where).
        RuntimeError
            The project is borrowed by a call running in another thread (a save, a view's
            long operation).
        """
    def load_points_with_topology(self, name: str, path: str, topology_path: str) -> PointSet:
        """Loads IRAP points under name with the lattice columns and rows of an
        EarthVision export, and returns a PointSet view. A name already taken keeps
        the point set stored under it and returns that: the files are still read (an
        unreadable file still raises) but nothing is replaced.

        Parameters
        ----------
        name : str
            The name to store the point set under.
        path : str
            The IRAP point file.
        topology_path : str
            The EarthVision export giving each point's column and row.

        Raises
        ------
        TypeError
            An argument of the wrong type; the message names it.
        ValueError
            The library refuses the call: a file it cannot read or write, data it cannot use, or a
            value out of range (the message says what and where).
        RuntimeError
            The project is borrowed by a call running in another thread (a save, a view's
            long operation).
        """
    def load_polygons(self, name: str, path: str) -> PolygonSet:
        """Loads a polygon file (IRAP, CPS-3 lines, GeoJSON, shapefile) under name and
        returns a PolygonSet view. A name already taken keeps the polygon set stored
        under it and returns that: the file is still read (an unreadable file still
        raises) but nothing is replaced; delete_polygons first to load it again.

        Parameters
        ----------
        name : str
            The name to store the polygon set under.
        path : str
            The polygon file.

        Raises
        ------
        TypeError
            An argument of the wrong type; the message names it.
        ValueError
            The library refuses the call: a file it cannot read or write, data it cannot use, or a
            value out of range (the message says what and where).
        RuntimeError
            The project is borrowed by a call running in another thread (a save, a view's
            long operation).
        """
    def load_well(self, id: str, head: tuple[float, float] | None = None, kb: float | None = None, files: str | None = None, ingest: IngestSpec | None = None, aliases: dict[str, str] | None = None) -> Well:
        """Builds a well from files (a well directory or one file, required) and stores
        it under id; returns a Well handle. head (an (x, y) tuple) and kb are
        optional: a well-path file header overrides them, and otherwise they default
        to (0, 0) and 0. ingest (an IngestSpec) applies to this load only. aliases
        (a dict of curve aliases) is deprecated: it sets a sticky project alias map.
        An id already taken keeps the well stored under it and returns a handle on
        that: the files are still read (and their skip warnings given) but nothing is
        replaced; delete_well first to load it again. A file the readers refuse, or
        one left out because its name does not match id, is skipped with a
        UserWarning naming it; a UserWarning also says what the well lacks (no
        well-path file) and lists curves renamed NAME:2, ... because an earlier file
        of their bore holds the name.

        Parameters
        ----------
        id : str
            The well id to store the well under.
        head : tuple[float, float] | None, default None
            The well head (x, y); None: from the well-path file, else (0, 0).
        kb : float | None, default None
            The kelly-bushing (datum) elevation; None: from the well-path file, else 0.
        files : str | None, default None
            A well directory (its well-path, LAS, tops CSV and CRS XML files) or one
            file. Required: None is a ValueError.
        ingest : IngestSpec | None, default None
            An IngestSpec (curve aliases, stratigraphic hints, expected unit) for
            this load only. Not together with aliases.
        aliases : dict[str, str] | None, default None
            Deprecated: a dict {alias: canonical curve name} stored as the
            project's sticky alias map. Use ingest=IngestSpec(aliases=...).

        Raises
        ------
        TypeError
            An argument of the wrong type; the message names it.
        ValueError
            The library refuses the call: a file it cannot read or write, data it cannot use, or a
            value out of range (the message says what and where).
        RuntimeError
            The project is borrowed by a call running in another thread (a save, a view's
            long operation).
        """
    def rename_well(self, old: str, new: str) -> None:
        """Moves a well to a new name; handles made earlier keep the old id.

        Parameters
        ----------
        old : str
            The current name.
        new : str
            The new name.

        Raises
        ------
        TypeError
            An argument of the wrong type; the message names it.
        ValueError
            The library refuses the call: a file it cannot read or write, data it cannot use, or a
            value out of range (the message says what and where).
        RuntimeError
            The project is borrowed by a call running in another thread (a save, a view's
            long operation).
        """
    def delete_well(self, id: str) -> bool:
        """Whether a well of that name was removed.

        Parameters
        ----------
        id : str
            The well id (exact).

        Raises
        ------
        TypeError
            An argument of the wrong type; the message names it.
        ValueError
            The library refuses the call: a file it cannot read or write, data it cannot use, or a
            value out of range (the message says what and where).
        RuntimeError
            The project is borrowed by a call running in another thread (a save, a view's
            long operation).
        """
    def replace_surface(self, name: str, value: Surface | StructuredMeshSurface | TriSurface) -> None:
        """Stores a copy of value (a Surface, StructuredMeshSurface or TriSurface) in
        place of the surface under name, which must have the same geometry or
        topology. The name, save order and element tags stay; the kind may change.

        Parameters
        ----------
        name : str
            The name of the stored surface.
        value : Surface | StructuredMeshSurface | TriSurface
            The surface to store.

        Raises
        ------
        TypeError
            An argument of the wrong type; the message names it.
        ValueError
            The library refuses the call: a file it cannot read or write, data it cannot use, or a
            value out of range (the message says what and where).
        RuntimeError
            The project is borrowed by a call running in another thread (a save, a view's
            long operation).
        """
    def rename_surface(self, old: str, new: str) -> None:
        """Moves a surface of any kind to a new name.

        Parameters
        ----------
        old : str
            The current name.
        new : str
            The new name.

        Raises
        ------
        TypeError
            An argument of the wrong type; the message names it.
        ValueError
            The library refuses the call: a file it cannot read or write, data it cannot use, or a
            value out of range (the message says what and where).
        RuntimeError
            The project is borrowed by a call running in another thread (a save, a view's
            long operation).
        """
    def delete_surface(self, name: str) -> bool:
        """Whether a surface of any kind was removed.

        Parameters
        ----------
        name : str
            The name (exact).

        Raises
        ------
        TypeError
            An argument of the wrong type; the message names it.
        ValueError
            The library refuses the call: a file it cannot read or write, data it cannot use, or a
            value out of range (the message says what and where).
        RuntimeError
            The project is borrowed by a call running in another thread (a save, a view's
            long operation).
        """
    def rename_points(self, old: str, new: str) -> None:
        """Moves a point set to a new name.

        Parameters
        ----------
        old : str
            The current name.
        new : str
            The new name.

        Raises
        ------
        TypeError
            An argument of the wrong type; the message names it.
        ValueError
            The library refuses the call: a file it cannot read or write, data it cannot use, or a
            value out of range (the message says what and where).
        RuntimeError
            The project is borrowed by a call running in another thread (a save, a view's
            long operation).
        """
    def delete_points(self, name: str) -> bool:
        """Whether a point set was removed.

        Parameters
        ----------
        name : str
            The name (exact).

        Raises
        ------
        TypeError
            An argument of the wrong type; the message names it.
        ValueError
            The library refuses the call: a file it cannot read or write, data it cannot use, or a
            value out of range (the message says what and where).
        RuntimeError
            The project is borrowed by a call running in another thread (a save, a view's
            long operation).
        """
    def rename_polygons(self, old: str, new: str) -> None:
        """Moves a polygon set to a new name.

        Parameters
        ----------
        old : str
            The current name.
        new : str
            The new name.

        Raises
        ------
        TypeError
            An argument of the wrong type; the message names it.
        ValueError
            The library refuses the call: a file it cannot read or write, data it cannot use, or a
            value out of range (the message says what and where).
        RuntimeError
            The project is borrowed by a call running in another thread (a save, a view's
            long operation).
        """
    def delete_polygons(self, name: str) -> bool:
        """Whether a polygon set was removed.

        Parameters
        ----------
        name : str
            The name (exact).

        Raises
        ------
        TypeError
            An argument of the wrong type; the message names it.
        ValueError
            The library refuses the call: a file it cannot read or write, data it cannot use, or a
            value out of range (the message says what and where).
        RuntimeError
            The project is borrowed by a call running in another thread (a save, a view's
            long operation).
        """
    def well_top_names(self) -> list[str]:
        """A new list of the distinct top names on the project's bores (ASCII case
        ignored), in well, bore and top order.

        Raises
        ------
        ValueError
            The library refuses the call: a file it cannot read or write, data it cannot use, or a
            value out of range (the message says what and where).
        RuntimeError
            The project is borrowed by a call running in another thread (a save, a view's
            long operation).
        """
    def well_top_set(self, name: str) -> list[tuple[str, str, float, tuple[float, float, float] | None]]:
        """Every pick of the named top as (well, bore, md, xyz) tuples; xyz is (x, y, z)
        with z up, or None where the bore's trajectory does not reach the pick.

        Parameters
        ----------
        name : str
            The name (exact).

        Raises
        ------
        TypeError
            An argument of the wrong type; the message names it.
        ValueError
            The library refuses the call: a file it cannot read or write, data it cannot use, or a
            value out of range (the message says what and where).
        RuntimeError
            The project is borrowed by a call running in another thread (a save, a view's
            long operation).
        """
    def delete_well_top(self, name: str) -> int:
        """Removes the top from every bore; the number removed.

        Parameters
        ----------
        name : str
            The name (exact).

        Raises
        ------
        TypeError
            An argument of the wrong type; the message names it.
        ValueError
            The library refuses the call: a file it cannot read or write, data it cannot use, or a
            value out of range (the message says what and where).
        RuntimeError
            The project is borrowed by a call running in another thread (a save, a view's
            long operation).
        """
    def load_well_tops(self, path: str, ingest: IngestSpec | None = None) -> int:
        """Routes the picks of a Petrel well-tops file to the loaded wells and derives
        the stratigraphic order; returns the number of tops assigned. The
        strat_hints of an IngestSpec steer this load after the project's own hints
        and are kept with them when it succeeds; a failed load changes nothing.

        Parameters
        ----------
        path : str
            The Petrel well-tops file.
        ingest : IngestSpec | None, default None
            An IngestSpec whose stratigraphic hints steer this load.

        Raises
        ------
        TypeError
            An argument of the wrong type; the message names it.
        ValueError
            The library refuses the call: a file it cannot read or write, data it cannot use, or a
            value out of range (the message says what and where).
        RuntimeError
            The project is borrowed by a call running in another thread (a save, a view's
            long operation).
        """
    def strat_hint(self, spec: str | None = None, *, above: str | None = None, below: str | None = None) -> None:
        """Deprecated: adds a stratigraphic hint to the project, either as a shorthand
        "A < B" (A above B) or "A > B" (A below B), or as above= and below=. Pass
        load_well_tops(ingest=IngestSpec(strat_hints=[...])) instead.

        Parameters
        ----------
        spec : str | None, default None
            The shorthand "A < B" (A above B) or "A > B".
        above : str | None, default None
            The upper top name.
        below : str | None, default None
            The lower top name.

        Raises
        ------
        TypeError
            An argument of the wrong type; the message names it.
        ValueError
            The library refuses the call: a file it cannot read or write, data it cannot use, or a
            value out of range (the message says what and where).
        RuntimeError
            The project is borrowed by a call running in another thread (a save, a view's
            long operation).
        """

class WellsView:
    """An ordered selection of a project's wells, resolved again on every call.

    view.TopA narrows to the wells carrying top TopA; view.TopA.PHIE lists the
    PHIE statistics inside TopA, one entry per well that has both.
    """
    def len(self) -> int:
        """The number of well ids in the view.

        Raises
        ------
        ValueError
            The library refuses the call: a file it cannot read or write, data it cannot use, or a
            value out of range (the message says what and where).
            A well of the view is no longer in the project ("no well '<id>'").
        RuntimeError
            The project is borrowed by a call running in another thread.
        """
    def __len__(self) -> int:
        """The number of well ids in the view.

        Raises
        ------
        ValueError
            The library refuses the call: a file it cannot read or write, data it cannot use, or a
            value out of range (the message says what and where).
            A well of the view is no longer in the project ("no well '<id>'").
        RuntimeError
            The project is borrowed by a call running in another thread.
        """
    def is_empty(self) -> bool:
        """Whether the view holds no well id.

        Raises
        ------
        ValueError
            The library refuses the call: a file it cannot read or write, data it cannot use, or a
            value out of range (the message says what and where).
            A well of the view is no longer in the project ("no well '<id>'").
        RuntimeError
            The project is borrowed by a call running in another thread.
        """
    def iter(self) -> list[Well]:
        """A Well handle per id, in view order.

        Raises
        ------
        ValueError
            The library refuses the call: a file it cannot read or write, data it cannot use, or a
            value out of range (the message says what and where).
            A well of the view is no longer in the project ("no well '<id>'").
        RuntimeError
            The project is borrowed by a call running in another thread.
        """
    def __repr__(self) -> str:
        """"WellsView(len=...)": the number of well ids as text.

        Raises
        ------
        ValueError
            The library refuses the call: a file it cannot read or write, data it cannot use, or a
            value out of range (the message says what and where).
            A well of the view is no longer in the project ("no well '<id>'").
        RuntimeError
            The project is borrowed by a call running in another thread.
        """
    def filter(self, pred: Callable[[Well], bool]) -> WellsView:
        """A new view of the wells for which pred(well) is true.

        Parameters
        ----------
        pred : Callable[[Well], bool]
            A function of a Well giving True to keep it.

        Raises
        ------
        TypeError
            An argument of the wrong type; the message names it.
        ValueError
            The library refuses the call: a file it cannot read or write, data it cannot use, or a
            value out of range (the message says what and where).
            A well of the view is no longer in the project ("no well '<id>'").
        RuntimeError
            The project is borrowed by a call running in another thread.
        """
    def tops(self, name: str) -> WellsView:
        """A new view of the wells whose resolved bore carries the top `name`;
        the view remembers the top.

        Parameters
        ----------
        name : str
            The top name.

        Raises
        ------
        TypeError
            An argument of the wrong type; the message names it.
        ValueError
            The library refuses the call: a file it cannot read or write, data it cannot use, or a
            value out of range (the message says what and where).
            A well of the view is no longer in the project ("no well '<id>'").
        RuntimeError
            The project is borrowed by a call running in another thread.
        """
    def __getattr__(self, name: str) -> WellsView | list[Stats]:
        """On a view without a top, wells.<top name> gives a new view of the wells that
        carry that top, remembering it (AttributeError when none does). On a view that
        remembers a top, view.<mnemonic> gives the Stats of that curve inside the top's
        interval, one per well that has both, in view order.

        Parameters
        ----------
        name : str
            A top name, or (on a view that remembers a top) a curve mnemonic.

        Raises
        ------
        TypeError
            An argument of the wrong type; the message names it.
        ValueError
            The library refuses the call: a file it cannot read or write, data it cannot use, or a
            value out of range (the message says what and where).
            A well of the view is no longer in the project ("no well '<id>'").
        RuntimeError
            The project is borrowed by a call running in another thread.
        AttributeError
            No well in the view carries a top of that name.
        """
    def zone_table(self, curve: str, stats: list[str] | None = None, zones: list[str] | None = None, include_empty: bool = False, pivot: bool = False, aggregate: bool = False, weighted: bool = True, decimals: int | None = None, cut: NetSettings | None = None, phi: str = "PHIE", sw: str = "SW", vsh: str | None = None) -> Any:
        """Statistics of a curve per zone and bore over the wells of the view, as a pandas
        DataFrame (pandas is needed: `pip install pandas`); a bore is labelled by its
        well id, a sidetrack by the id and its label. The layout is Well.zone_table's.

        Parameters
        ----------
        curve : str
            The curve mnemonic to tabulate (ASCII case ignored).
        stats : list[str] | None, default None
            The statistics, one column each, in this order: "mean", "sum", "count", "min",
            "max", "std", "p10", "p50", "p90", "samples" (the count as a float) and "gross"
            (the zone thickness, base minus top MD). None gives ["mean"]; another name is a
            ValueError.
        zones : list[str] | None, default None
            Only the zones of these names (ASCII case ignored); None keeps every zone.
        include_empty : bool, default False
            Also a row for a zone without a sample of the curve (its statistics NaN);
            by default such rows are left out.
        pivot : bool, default False
            One row per zone and one column per bore (per statistic and bore when
            several statistics are asked for) instead of the tidy zone/bore rows.
        aggregate : bool, default False
            Rows indexed by (zone, bore), each zone led by a pooled row whose bore is
            "all" (the samples of every bore together). Not together with pivot.
        weighted : bool, default True
            Weight each sample by the MD span it represents (half the distance to each
            neighbouring sample, the full distance to the one neighbour at either end), so
            densely sampled stretches do not dominate: the mean is then a thickness-weighted
            mean, and the percentiles weighted percentiles. False gives plain statistics
            where every sample counts once.
        decimals : int | None, default None
            Round the frame to this many decimals; None leaves the values as computed.
        cut : NetSettings | None, default None
            Net-pay cutoffs (a NetSettings): only net samples count, those where phi >=
            phi_min, sw <= sw_max and (when vsh is given) vsh <= vsh_max. None counts every
            sample and ignores phi, sw and vsh.
        phi : str, default "PHIE"
            The porosity curve the cut reads.
        sw : str, default "SW"
            The water-saturation curve the cut reads.
        vsh : str | None, default None
            The shale-volume curve the cut reads; None applies no shale cutoff.

        Raises
        ------
        TypeError
            An argument of the wrong type; the message names it.
        OverflowError
            An int argument outside the range its parameter takes.
        ValueError
            The library refuses the call: a file it cannot read or write, data it cannot use, or a
            value out of range (the message says what and where).
            A well of the view is no longer in the project ("no well '<id>'").
        RuntimeError
            The project is borrowed by a call running in another thread.
        """
    def view(self, spec: Any = None, settings: Any = None, curves: list[str] | None = None, tops: Any = None, flatten_default: str | None = None, phie_cutoff: float | None = None, flags: list[str] | None = None, serve: bool | None = None, save: str | None = None, *, template: Any = None) -> Any:
        """Opens the log viewer (revazuv._viewer) on one raw log bundle per well of the
        view and returns what its render gives; only the arguments given are passed
        on.

        Parameters
        ----------
        spec : Any, default None
            A ViewSpec of the viewer module saying what to show; its `curves` select the
            curves (None: every curve). Not together with curves, tops, flatten_default,
            phie_cutoff or flags.
        settings : Any, default None
            A ViewSettings of the viewer module saying how to show it. Not together
            with serve or save.
        curves : list[str] | None, default None
            Legacy: the curve mnemonics to show; None shows every curve.
        tops : Any, default None
            Legacy: the tops to show, passed to the viewer as given.
        flatten_default : str | None, default None
            Legacy: the top name the viewer flattens the display on.
        phie_cutoff : float | None, default None
            Legacy: the porosity cutoff the viewer marks.
        flags : list[str] | None, default None
            Legacy: display flags, passed to the viewer as a list of str.
        serve : bool | None, default None
            Legacy: whether the viewer serves the result.
        save : str | None, default None
            Legacy: the path the viewer saves the result to.
        template : Any, default None
            Keyword only: the viewer template, passed as given.

        Raises
        ------
        TypeError
            An argument of the wrong type; the message names it.
        ValueError
            The library refuses the call: a file it cannot read or write, data it cannot use, or a
            value out of range (the message says what and where).
            A well of the view is no longer in the project ("no well '<id>'").
        RuntimeError
            The project is borrowed by a call running in another thread.
        """
    def intersection(self, surface: Surface | StructuredMeshSurface | TriSurface, tolerance: float = 1e-3) -> WellIntersectionSet:
        """At most one crossing per bore of every well in the view, as a WellIntersectionSet;
        a bore crossing more than once is noted under `failed`.

        Parameters
        ----------
        surface : Surface | StructuredMeshSurface | TriSurface
            A Surface, StructuredMeshSurface or TriSurface.
        tolerance : float, default 1e-3
            The geometric tolerance of the search in length units (finite and positive);
            crossings closer than about four times it are merged.

        Raises
        ------
        TypeError
            An argument of the wrong type; the message names it.
        ValueError
            The library refuses the call: a file it cannot read or write, data it cannot use, or a
            value out of range (the message says what and where).
            A well of the view is no longer in the project ("no well '<id>'").
        RuntimeError
            The project is borrowed by a call running in another thread.
        """
    def intersections(self, surface: Surface | StructuredMeshSurface | TriSurface, tolerance: float = 1e-3) -> WellIntersectionSet:
        """Every crossing of every bore of every well in the view, as a WellIntersectionSet.

        Parameters
        ----------
        surface : Surface | StructuredMeshSurface | TriSurface
            A Surface, StructuredMeshSurface or TriSurface.
        tolerance : float, default 1e-3
            The geometric tolerance of the search in length units (finite and positive);
            crossings closer than about four times it are merged.

        Raises
        ------
        TypeError
            An argument of the wrong type; the message names it.
        ValueError
            The library refuses the call: a file it cannot read or write, data it cannot use, or a
            value out of range (the message says what and where).
            A well of the view is no longer in the project ("no well '<id>'").
        RuntimeError
            The project is borrowed by a call running in another thread.
        """

class NetSettings:
    """Reservoir net cutoffs: a sample is net when porosity >= phi_min, water
    saturation <= sw_max and shale volume <= vsh_max. Immutable; derive variants
    with replace(), save with to_dict() and rebuild with NetSettings.from_dict().
    """
    def __init__(self, phi_min: float = 0.08, sw_max: float = 0.5, vsh_max: float = 0.5) -> None:
        """Net-pay cutoffs: a sample is net when porosity >= phi_min, water saturation <=
        sw_max and shale volume <= vsh_max.

        Parameters
        ----------
        phi_min : float, default 0.08
            The minimum porosity.
        sw_max : float, default 0.5
            The maximum water saturation.
        vsh_max : float, default 0.5
            The maximum shale volume.

        Raises
        ------
        TypeError
            An argument of the wrong type; the message names it.
        ValueError
            The library refuses the call: a file it cannot read or write, data it cannot use, or a
            value out of range (the message says what and where).
        """
    @property
    def phi_min(self) -> float:
        """The minimum porosity of a net sample.

        Raises
        ------
        ValueError
            The library refuses the call: a file it cannot read or write, data it cannot use, or a
            value out of range (the message says what and where).
        """
    @property
    def sw_max(self) -> float:
        """The maximum water saturation of a net sample.

        Raises
        ------
        ValueError
            The library refuses the call: a file it cannot read or write, data it cannot use, or a
            value out of range (the message says what and where).
        """
    @property
    def vsh_max(self) -> float:
        """The maximum shale volume of a net sample.

        Raises
        ------
        ValueError
            The library refuses the call: a file it cannot read or write, data it cannot use, or a
            value out of range (the message says what and where).
        """
    def replace(self, phi_min: float | None = None, sw_max: float | None = None, vsh_max: float | None = None) -> NetSettings:
        """A new NetSettings; an argument left out or None keeps this object's value.

        Parameters
        ----------
        phi_min : float | None, default None
            The minimum porosity; None keeps it.
        sw_max : float | None, default None
            The maximum water saturation; None keeps it.
        vsh_max : float | None, default None
            The maximum shale volume; None keeps it.

        Raises
        ------
        TypeError
            An argument of the wrong type; the message names it.
        ValueError
            The library refuses the call: a file it cannot read or write, data it cannot use, or a
            value out of range (the message says what and where).
        """
    def to_dict(self) -> dict[str, Any]:
        """{"spec": "NetSettings", "phi_min": ..., "sw_max": ..., "vsh_max": ...}

        Raises
        ------
        ValueError
            The library refuses the call: a file it cannot read or write, data it cannot use, or a
            value out of range (the message says what and where).
        """
    @staticmethod
    def from_dict(d: dict[str, Any]) -> NetSettings:
        """Rebuilds the settings from a dict; missing cutoffs take their defaults and
        every other key ("spec" included) is ignored.

        Parameters
        ----------
        d : dict[str, Any]
            The dict, as to_dict gives it.

        Raises
        ------
        TypeError
            An argument of the wrong type; the message names it.
        ValueError
            The library refuses the call: a file it cannot read or write, data it cannot use, or a
            value out of range (the message says what and where).
        """
    def __eq__(self, other: object) -> bool:
        """Equal fields; NotImplemented against another type.

        Parameters
        ----------
        other : object
            The object to compare with.

        Raises
        ------
        TypeError
            An argument of the wrong type; the message names it.
        ValueError
            The library refuses the call: a file it cannot read or write, data it cannot use, or a
            value out of range (the message says what and where).
        """
    def __ne__(self, other: object) -> bool:
        """The negation of __eq__.

        Parameters
        ----------
        other : object
            The object to compare with.

        Raises
        ------
        TypeError
            An argument of the wrong type; the message names it.
        ValueError
            The library refuses the call: a file it cannot read or write, data it cannot use, or a
            value out of range (the message says what and where).
        """
    def __repr__(self) -> str:
        """The three cutoffs as text.

        Raises
        ------
        ValueError
            The library refuses the call: a file it cannot read or write, data it cannot use, or a
            value out of range (the message says what and where).
        """
    __hash__: ClassVar[None]  # type: ignore[assignment]

class IngestSpec:
    """How one well load takes its data in: curve aliases (raw -> canonical name),
    soft stratigraphic hints ((above, below) pairs, or 'A < B' / 'A > B' strings)
    and the length unit the load expects. Immutable; pass it as ingest=.
    """
    def __init__(self, aliases: dict[str, str] | None = None, strat_hints: list[Any] | None = None, unit: str | None = None) -> None:
        """How one well load takes its data in; see the class docstring.

        Parameters
        ----------
        aliases : dict[str, str] | None, default None
            Curve aliases {raw name: canonical name}.
        strat_hints : list[Any] | None, default None
            Stratigraphic hints.
        unit : str | None, default None
            The depth unit the load expects ("m" or "ft"); None for the project unit.

        Raises
        ------
        TypeError
            An argument of the wrong type; the message names it.
        ValueError
            The library refuses the call: a file it cannot read or write, data it cannot use, or a
            value out of range (the message says what and where).
        """
    @property
    def aliases(self) -> dict[str, list[str]]:
        """The curve aliases as a new dict {alias: canonical name}.

        Raises
        ------
        ValueError
            The library refuses the call: a file it cannot read or write, data it cannot use, or a
            value out of range (the message says what and where).
        """
    @property
    def strat_hints(self) -> list[Any]:
        """The stratigraphic hints as a new list.

        Raises
        ------
        ValueError
            The library refuses the call: a file it cannot read or write, data it cannot use, or a
            value out of range (the message says what and where).
        """
    @property
    def unit(self) -> str | None:
        """The depth unit the load expects ("m" or "ft"), or None for the project unit.

        Raises
        ------
        ValueError
            The library refuses the call: a file it cannot read or write, data it cannot use, or a
            value out of range (the message says what and where).
        """
    def replace(self, aliases: dict[str, str] | None = None, strat_hints: list[Any] | None = None, unit: str | None = None) -> IngestSpec:
        """A new IngestSpec; an argument left out or None keeps this object's field, a
        given one replaces that field whole.

        Parameters
        ----------
        aliases : dict[str, str] | None, default None
            Curve aliases; None keeps them.
        strat_hints : list[Any] | None, default None
            Stratigraphic hints; None keeps them.
        unit : str | None, default None
            The expected unit; None keeps it.

        Raises
        ------
        TypeError
            An argument of the wrong type; the message names it.
        ValueError
            The library refuses the call: a file it cannot read or write, data it cannot use, or a
            value out of range (the message says what and where).
        """
    def to_dict(self) -> dict[str, Any]:
        """{"spec": "IngestSpec", "aliases": {...}, "strat_hints": [...], "unit": ...}

        Raises
        ------
        ValueError
            The library refuses the call: a file it cannot read or write, data it cannot use, or a
            value out of range (the message says what and where).
        """
    @staticmethod
    def from_dict(d: dict[str, Any]) -> IngestSpec:
        """Rebuilds a spec from a dict; missing keys give empty fields and every other
        key ("spec" included) is ignored.

        Parameters
        ----------
        d : dict[str, Any]
            The dict, as to_dict gives it.

        Raises
        ------
        TypeError
            An argument of the wrong type; the message names it.
        ValueError
            The library refuses the call: a file it cannot read or write, data it cannot use, or a
            value out of range (the message says what and where).
        """
    def __eq__(self, other: object) -> bool:
        """Equal fields; NotImplemented against another type.

        Parameters
        ----------
        other : object
            The object to compare with.

        Raises
        ------
        TypeError
            An argument of the wrong type; the message names it.
        ValueError
            The library refuses the call: a file it cannot read or write, data it cannot use, or a
            value out of range (the message says what and where).
        """
    def __ne__(self, other: object) -> bool:
        """The negation of __eq__.

        Parameters
        ----------
        other : object
            The object to compare with.

        Raises
        ------
        TypeError
            An argument of the wrong type; the message names it.
        ValueError
            The library refuses the call: a file it cannot read or write, data it cannot use, or a
            value out of range (the message says what and where).
        """
    def __repr__(self) -> str:
        """The three fields as text.

        Raises
        ------
        ValueError
            The library refuses the call: a file it cannot read or write, data it cannot use, or a
            value out of range (the message says what and where).
        """
    __hash__: ClassVar[None]  # type: ignore[assignment]
