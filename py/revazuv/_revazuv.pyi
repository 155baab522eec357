"""
The compiled extension module (`revazuv._revazuv`); re-exported by the
`revazuv` Python package's `__init__`.
"""
from __future__ import annotations
import typing
__all__: list[str] = ['AttrAccessor', 'BBox', 'FormatKind', 'GeoData', 'GridGeometry', 'IngestSpec', 'Interval', 'LogView', 'MeshShell', 'NetSettings', 'PointColumn', 'PointSet', 'PolygonColumn', 'PolygonSet', 'Sidetrack', 'Stats', 'StructuredMeshSurface', 'StructuredShell', 'Surface', 'SurfaceIntersection', 'TopologyReport', 'Trajectory', 'TriSurface', 'Well', 'WellIntersectionSet', 'WellsView', 'canonical_mnemonic', 'detect']
class FormatKind:
    Cps3Grid: typing.ClassVar[FormatKind]
    Cps3Lines: typing.ClassVar[FormatKind]
    CrsMetaXml: typing.ClassVar[FormatKind]
    CsvPoints: typing.ClassVar[FormatKind]
    EarthVisionGrid: typing.ClassVar[FormatKind]
    GeoJson: typing.ClassVar[FormatKind]
    IrapClassicGrid: typing.ClassVar[FormatKind]
    IrapClassicPoints: typing.ClassVar[FormatKind]
    Las: typing.ClassVar[FormatKind]
    PetrelTops: typing.ClassVar[FormatKind]
    Unknown: typing.ClassVar[FormatKind]
    WellPath: typing.ClassVar[FormatKind]
    __hash__: typing.ClassVar[None] = None
    @staticmethod
    def __eq__(*args, **kwargs):
        ...
    @staticmethod
    def __int__(*args, **kwargs):
        ...
    @staticmethod
    def __ne__(*args, **kwargs):
        ...
    @staticmethod
    def __repr__(*args, **kwargs):
        ...
    @staticmethod
    def __str__(*args, **kwargs):
        ...
class Stats:
    """
    Summary statistics over the defined (non-NaN) values of a sample.
    
    Read-only: every field is a getter. Arbitrary quantiles come from
    percentile(p), with p a fraction in [0, 1].
    """
    @staticmethod
    def __repr__(*args, **kwargs):
        ...
    @staticmethod
    def geomean(values):
        """
        Geometric mean of the finite, positive values of a list of numbers (zero,
        negative, NaN and infinite values are skipped; NaN when none remains): the
        natural average for log-normal quantities such as permeability.
        """
    def percentile(self, p):
        """
        The quantile at fraction p (0.9 is the 90th percentile); p is clamped into
        [0, 1]. Plain statistics interpolate linearly, weighted ones return the first
        value whose cumulative weight reaches p of the total. NaN for an empty sample.
        """
    @property
    def count(*args, **kwargs):
        ...
    @property
    def max(*args, **kwargs):
        ...
    @property
    def mean(*args, **kwargs):
        ...
    @property
    def min(*args, **kwargs):
        ...
    @property
    def p10(*args, **kwargs):
        ...
    @property
    def p50(*args, **kwargs):
        ...
    @property
    def p90(*args, **kwargs):
        ...
    @property
    def std(*args, **kwargs):
        ...
    @property
    def sum(*args, **kwargs):
        ...
class BBox:
    """
    An axis-aligned bounding box (xmin, ymin, xmax, ymax); read-only.
    """
    @staticmethod
    def __repr__(*args, **kwargs):
        ...
    @property
    def xmax(*args, **kwargs):
        ...
    @property
    def xmin(*args, **kwargs):
        ...
    @property
    def ymax(*args, **kwargs):
        ...
    @property
    def ymin(*args, **kwargs):
        ...
class GridGeometry:
    """
    A regular areal lattice: origin (node 0, 0), spacing along columns and rows,
    node counts, counter-clockwise rotation in degrees and an optional y-flip.
    """
    @staticmethod
    def __repr__(*args, **kwargs):
        ...
    def __init__(self, xori, yori, xinc, yinc, ncol, nrow, rotation_deg = 0.0, yflip = False):
        ...
    def bbox(self):
        """
        Axis-aligned box of the four corner nodes.
        """
    def node_xy(self, i, j):
        """
        World (x, y) of node (i, j); nodes outside the lattice are extrapolated.
        """
    def xy_to_ij(self, x, y):
        """
        Fractional node coordinates (fi, fj) of world point (x, y); None for a
        degenerate lattice or a non-finite input or result.
        """
    @property
    def edge(*args, **kwargs):
        ...
    @property
    def kind(*args, **kwargs):
        ...
    @property
    def name(*args, **kwargs):
        ...
    @property
    def ncol(*args, **kwargs):
        ...
    @property
    def nrow(*args, **kwargs):
        ...
    @property
    def rotation_deg(*args, **kwargs):
        ...
    @property
    def xinc(*args, **kwargs):
        ...
    @property
    def xori(*args, **kwargs):
        ...
    @property
    def yflip(*args, **kwargs):
        ...
    @property
    def yinc(*args, **kwargs):
        ...
    @property
    def yori(*args, **kwargs):
        ...
class TopologyReport:
    """
    What grid-topology detection learned about a point cloud; `verified` gates
    the column/row labels.
    """
    @staticmethod
    def __repr__(*args, **kwargs):
        ...
    @property
    def assigned(*args, **kwargs):
        """
        Nodes the lattice walk reached and labelled.
        """
    @property
    def blocks(*args, **kwargs):
        """
        Fault blocks found; one means an uninterrupted grid.
        """
    @property
    def coincident_ambiguous(*args, **kwargs):
        """
        Coincident points with differing z.
        """
    @property
    def coincident_dropped(*args, **kwargs):
        """
        Coincident points with equal z, dropped.
        """
    @property
    def conflicts(*args, **kwargs):
        """
        Times two points claimed the same (column, row).
        """
    @property
    def detected_azimuth_deg(*args, **kwargs):
        """
        Detected grid azimuth in degrees, modulo 90.
        """
    @property
    def detected_cell_i(*args, **kwargs):
        """
        Detected step along the column axis.
        """
    @property
    def detected_cell_j(*args, **kwargs):
        """
        Detected step along the row axis.
        """
    @property
    def distinct_nodes(*args, **kwargs):
        """
        Distinct nodes after dropping exact duplicates.
        """
    @property
    def largest_block(*args, **kwargs):
        """
        Nodes in the biggest block.
        """
    @property
    def stalled_frontier(*args, **kwargs):
        """
        Adjacencies the walk could not resolve (fault traces).
        """
    @property
    def verified(*args, **kwargs):
        """
        One block, every node labelled, no conflict and no ambiguous duplicate.
        """
class StructuredShell:
    """
    The level-2 geometry shell of a structured mesh: nodes organised by logical
    indices (i, j), each with its own explicit XY. Purely positional: it never holds
    z or a property value and is never a function of z.
    """
    @staticmethod
    def __repr__(*args, **kwargs):
        ...
    def bbox(self):
        """
        Box over the nodes whose x and y are both finite; four NaN when none is.
        """
    def infer_grid(self, tolerance = 0.001):
        """
        The regular lattice fitted to the nodes by their (i, j) indices: a lossy
        downward conversion that fails when the shell is curvilinear.
        """
    def node_xy(self, i, j):
        """
        World (x, y) of logical node (i, j); (nan, nan) for an absent node.
        """
    def to_mesh_shell(self):
        """
        The level-3 MeshShell of the present nodes, each labelled with its
        (column, row): free and lossless.
        """
    def x(self):
        """
        The node x coordinates as nrow lists of ncol floats (list j holds nodes
        (0, j) .. (ncol - 1, j)); NaN for an absent node.
        """
    def y(self):
        """
        The node y coordinates in the layout of x().
        """
    @property
    def edge(*args, **kwargs):
        ...
    @property
    def kind(*args, **kwargs):
        ...
    @property
    def name(*args, **kwargs):
        ...
    @property
    def ncol(*args, **kwargs):
        ...
    @property
    def nominal_geometry(*args, **kwargs):
        ...
    @property
    def nrow(*args, **kwargs):
        ...
class MeshShell:
    """
    The XY support of a triangulated surface: nodes with explicit XY, counter-
    clockwise triangles, the quad-dominant wireframe, the boundary edge and per-node
    walk labels. Positions and topology only, never values or z.
    """
    @staticmethod
    def __repr__(*args, **kwargs):
        ...
    def bbox(self):
        """
        Box over the nodes' XY.
        """
    def infer_grid(self, tolerance = 0.001):
        """
        The regular lattice fitted to the shell: from the node labels when every
        node has one, else from the bare coordinates.
        """
    def labels(self):
        """
        The walk label (block, i, j) of every node in node order, None where a node
        has none.
        """
    def nodes(self):
        """
        The (x, y) of every node in node order.
        """
    def triangles(self):
        """
        The (i, j, k) node indices of every triangle in stored order, counter-clockwise.
        """
    def wireframe_edges(self, stride = None):
        """
        The (a, b) node-index pairs of the wireframe: the full quad-dominant wireframe
        for None, 0 or 1, every stride-th grid line (outline, seams and fringe kept)
        for a stride of 2 or more. Display only.
        """
    @property
    def components(*args, **kwargs):
        ...
    @property
    def edge(*args, **kwargs):
        ...
    @property
    def kind(*args, **kwargs):
        ...
    @property
    def n_nodes(*args, **kwargs):
        ...
    @property
    def n_triangles(*args, **kwargs):
        ...
    @property
    def name(*args, **kwargs):
        ...
class TriSurface:
    """
    An unstructured triangulated surface over the input points, which keep
    their positions: one value per node of a shared mesh shell, plus named
    attribute lanes. Immutable: methods that change content return new objects.
    """
    @staticmethod
    def __repr__(*args, **kwargs):
        ...
    def attr(self, name):
        """
        The lane promoted to a standalone surface on the same shared shell.
        """
    def attr_metadata(self, name):
        """
        The lane's metadata as a dict.
        """
    def attr_names(self):
        """
        The attribute lane names in insertion order.
        """
    def bbox(self):
        """
        Box over the nodes' XY.
        """
    def history(self):
        """
        The operation history, oldest first.
        """
    def infer_grid(self, tolerance = 0.001):
        """
        The regular lattice fitted to the shell (a lossy downward conversion).
        """
    def iso_lines(self, interval = None, levels = None, attr = None, simplify = None):
        """
        Iso-lines of a lane as [(level, [[(x, y), ...], ...]), ...]. Explicit levels
        win over the interval; simplify is a Douglas-Peucker tolerance in world units.
        """
    def points(self):
        """
        (x, y, z) of every node in node order: the stored XY and the primary value
        as z (NaN where undefined).
        """
    def resample(self, target, method = 'min_curvature'):
        """
        The primary values and every lane gridded onto the target GridGeometry, as
        a new regular Surface (lossy).
        """
    def set_attr(self, name, values, metadata = None):
        """
        A new surface with the lane set or replaced (one value per node). The
        receiver is unchanged.
        """
    def stats(self):
        """
        Summary statistics of the primary values, NaN left out.
        """
    def to_points(self):
        """
        One point (x, y, value) per node, exact and unresampled, as a new PointSet.
        """
    def triangles(self):
        """
        The (i, j, k) indices into points() of every triangle, counter-clockwise.
        """
    def value_layer(self, attr = None, stride = None):
        """
        A lane as the viewer's trimesh dict; a stride of 2 or more gives the coarse
        level of detail. Display only.
        """
    def values(self):
        """
        The primary value per node, NaN where undefined.
        """
    def wireframe_edges(self, stride = None):
        """
        The shell's wireframe as (a, b) node-index pairs, as MeshShell.wireframe_edges.
        """
    def xyz(self):
        """
        The same list as points().
        """
    @property
    def components(*args, **kwargs):
        ...
    @property
    def edge(*args, **kwargs):
        ...
    @property
    def kind(*args, **kwargs):
        ...
    @property
    def n_points(*args, **kwargs):
        ...
    @property
    def n_triangles(*args, **kwargs):
        ...
    @property
    def name(*args, **kwargs):
        ...
    @property
    def primary_metadata(*args, **kwargs):
        ...
    @property
    def shell(*args, **kwargs):
        ...
class Surface:
    """
    A regular grid surface: one value per node of a rotatable lattice (NaN where
    undefined) and named attribute lanes on the same lattice. A surface handed out
    by a project is a view that reads the project's surface on every use; any
    change detaches it into a private copy, which only GeoData.replace_surface
    writes back.
    """
    @staticmethod
    def __add__(*args, **kwargs):
        ...
    @staticmethod
    def __delattr__(*args, **kwargs):
        ...
    @staticmethod
    def __mul__(*args, **kwargs):
        ...
    @staticmethod
    def __radd__(*args, **kwargs):
        ...
    @staticmethod
    def __repr__(*args, **kwargs):
        ...
    @staticmethod
    def __rmul__(*args, **kwargs):
        ...
    @staticmethod
    def __rsub__(*args, **kwargs):
        ...
    @staticmethod
    def __setattr__(*args, **kwargs):
        ...
    @staticmethod
    def __sub__(*args, **kwargs):
        ...
    @staticmethod
    def __truediv__(*args, **kwargs):
        ...
    @staticmethod
    def constant(geom, value):
        """
        A surface on the lattice of geom with every node equal to value.
        """
    @staticmethod
    def load_cps3_grid(path):
        """
        Reads a CPS-3 ASCII grid file.
        """
    @staticmethod
    def load_irap_classic(path):
        """
        Reads an IRAP classic ASCII grid file.
        """
    def _view_regular_grid(self, attr = None, stride = 1):
        """
        Viewer transport: the elevations and one value lane at the sampled nodes as
        little-endian float32 bytes with per-node masks, and the lattice placement.
        """
    def _view_shared_regular_grid(self, attrs, stride = 1):
        """
        Viewer transport: the listed lanes (None for the primary layer) at the same
        sampled nodes as little-endian float32 bytes, one shared mask and the lattice
        placement. Values a float32 cannot carry faithfully are refused.
        """
    def abs(self):
        ...
    def area_above(self, depth):
        """
        The cell area times the number of nodes at or above depth.
        """
    def area_below(self, depth):
        """
        The cell area times the number of nodes at or below depth.
        """
    def attr_metadata(self, name):
        """
        The metadata dict of a lane: id, label, kind, units and codes. KeyError when
        no lane has that name.
        """
    def attr_names(self):
        """
        The attribute lane names in insertion order.
        """
    def bbox(self):
        """
        The axis-aligned box (BBox) of the lattice's four corner nodes in world
        coordinates, defined or not.
        """
    def clamp(self, lo, hi):
        ...
    def clamp_min(self, lo):
        ...
    def dip_angle(self):
        """
        The dip angle in degrees at every node.
        """
    def dip_azimuth(self):
        """
        The down-dip azimuth in degrees clockwise from north at every node; NaN where
        flat.
        """
    def divided_by(self, other):
        ...
    def exp(self):
        ...
    def extrapolate(self, method = 'nearest'):
        """
        Fills the undefined nodes by gridding the defined ones ('nearest', 'idw' or
        'min_curvature'); defined nodes keep their values.
        """
    def history(self):
        """
        The operation history, oldest entry first.
        """
    def hypsometry(self):
        """
        (depth, area at or below it) for every defined node, ascending by depth.
        """
    def iso_lines(self, interval = None, levels = None, attr = None, simplify = None):
        """
        Contour lines of a lane (the primary layer when attr is None) as
        [(level, [[(x, y), ...], ...]), ...]. Explicit levels win over the interval;
        an interval gives its multiples across the lane's finite range. With
        simplify, each line is thinned by Douglas-Peucker at that tolerance.
        """
    def ln(self):
        ...
    def log10(self):
        ...
    def minus(self, other):
        ...
    def plus(self, other):
        ...
    def powf(self, n):
        ...
    def resample(self, target):
        """
        The primary layer carried bilinearly onto the lattice of a GridGeometry
        (nearest node for a categorical layer).
        """
    def sample(self, x, y):
        """
        The bilinear value at world (x, y), or None outside the grid or where it is
        undefined.
        """
    def save_irap_classic(self, path):
        """
        Writes the primary layer (lanes are not written) as an IRAP classic ASCII grid.
        """
    def set_attr(self, name, values, metadata = None):
        """
        Stores another surface's primary layer (same lattice required) as the lane
        `name`, with continuous metadata named after it or the given metadata dict.
        An existing lane keeps its position. A project view first becomes a private
        copy; the project is not changed.
        """
    def smooth(self, radius = 1):
        """
        Moving average over a (2 * radius + 1) square window of the defined nodes;
        undefined nodes stay undefined.
        """
    def sqrt(self):
        ...
    def stats(self):
        """
        Summary statistics (Stats) of the defined node values.
        """
    def thickness(self, base, clamp_zero = False):
        """
        Base minus this surface node by node; with clamp_zero negative thicknesses
        become 0.
        """
    def times(self, other):
        ...
    def to_structured_mesh(self):
        """
        The same surface as a StructuredMeshSurface with per-node XY, every lane carried.
        """
    def to_tri_surface(self):
        """
        The same surface as a TriSurface, each cell split into two triangles, every
        lane carried per node.
        """
    def value_layer(self, attr = None, stride = None):
        """
        The viewer's trimesh dict of a lane over the quad-split lattice: kind, name,
        nodes, triangles, values and the lane's full-resolution range. A stride above
        1 decimates the lattice.
        """
    def volume_between(self, base):
        """
        The sum of |this - base| times the cell area over the nodes defined in both.
        """
    @property
    def attr(*args, **kwargs):
        ...
    @property
    def edge(*args, **kwargs):
        ...
    @property
    def geometry(*args, **kwargs):
        ...
    @property
    def kind(*args, **kwargs):
        ...
    @property
    def name(*args, **kwargs):
        ...
    @property
    def ncol(*args, **kwargs):
        ...
    @property
    def nrow(*args, **kwargs):
        ...
    @property
    def primary_metadata(*args, **kwargs):
        ...
    @property
    def rotation_deg(*args, **kwargs):
        ...
class AttrAccessor:
    """
    The attribute lanes of a Surface by name: accessor[name] or accessor(name)
    promotes a lane to a standalone Surface, `name in accessor` tests for one,
    names() lists them.
    """
    __iter__ = None
    def __call__(self, name):
        """
        The lane promoted to a new Surface; KeyError when absent.
        """
    def __contains__(self, name):
        """
        Whether a lane of exactly that name exists.
        """
    def __getitem__(self, name):
        """
        The lane promoted to a new Surface; KeyError when absent.
        """
    def names(self):
        """
        The lane names in insertion order.
        """
class StructuredMeshSurface:
    """
    A structured mesh surface with regular logical topology and explicit XY
    nodes: one primary value per logical node (i, j) of a shared structured
    shell, named attribute lanes of the same shape, optional metadata of the
    primary lane and an operation history. Immutable: methods that derive a
    changed surface return new objects.
    """
    @staticmethod
    def __repr__(*args, **kwargs):
        ...
    @staticmethod
    def load_earthvision_grid(path):
        """
        An EarthVision grid file as a null-preserving structured surface.
        """
    def attr(self, name):
        """
        The lane promoted to a standalone surface on the same shared shell.
        """
    def attr_metadata(self, name):
        """
        The lane's metadata as a dict.
        """
    def attr_names(self):
        """
        The attribute lane names in insertion order.
        """
    def bbox(self):
        """
        Box over the shell nodes whose x and y are both finite; four NaN when none is.
        """
    def history(self):
        """
        The operation history, oldest first.
        """
    def infer_grid(self, tolerance = 0.001):
        """
        The regular lattice fitted to the shell: a lossy downward conversion that
        fails when the mesh is curvilinear.
        """
    def iso_lines(self, interval = None, levels = None, attr = None, simplify = None):
        """
        Iso-lines of a lane as [(level, [[(x, y), ...], ...]), ...]. Explicit levels
        win over the interval; simplify is a Douglas-Peucker tolerance in world units.
        """
    def node_xy(self, i, j):
        """
        The shell position (x, y) of node (i, j); (nan, nan) for an absent node.
        """
    def resample(self, target, method = 'min_curvature'):
        """
        The primary values and every lane gridded onto the target GridGeometry, as
        a new regular Surface (lossy).
        """
    def set_attr(self, name, values, metadata = None):
        """
        A new surface with the lane set or replaced; values in the shape values()
        returns (nrow rows of ncol values). The receiver is unchanged.
        """
    def stats(self):
        """
        Summary statistics of the primary values, NaN left out.
        """
    def to_points(self):
        """
        One point (x, y, value) per node with finite x and y, with the one-based
        "column" and "row" attributes.
        """
    def to_tri_surface(self):
        """
        The lossless lift to a TriSurface: node identity kept, every lane carried.
        """
    def value_layer(self, attr = None, stride = None):
        """
        A lane as the viewer's trimesh dict; a stride of 2 or more gives the coarse
        level of detail. Display only.
        """
    def values(self):
        """
        The primary values in the layout of x(); NaN for a null node.
        """
    def x(self):
        """
        The shell's x coordinates as nrow lists of ncol floats (list j holds nodes
        (0, j) .. (ncol - 1, j)); NaN for an absent node.
        """
    def y(self):
        """
        The shell's y coordinates in the layout of x().
        """
    def z(self, i, j):
        """
        The primary value at node (i, j), NaN when null.
        """
    @property
    def edge(*args, **kwargs):
        ...
    @property
    def kind(*args, **kwargs):
        ...
    @property
    def name(*args, **kwargs):
        """
        The dataset name propagated from the source, or None for anonymous meshes.
        """
    @property
    def ncol(*args, **kwargs):
        ...
    @property
    def nominal_geometry(*args, **kwargs):
        """
        The nominal regular geometry of the shell, or None: metadata only, not the
        coordinate model.
        """
    @property
    def nrow(*args, **kwargs):
        ...
    @property
    def primary_metadata(*args, **kwargs):
        ...
    @property
    def shell(*args, **kwargs):
        ...
class PointSet:
    """
    Scattered 3-D points in load order, each carrying one value per named
    numeric attribute column, with an operation history.
    """
    @staticmethod
    def __delattr__(*args, **kwargs):
        ...
    @staticmethod
    def __getattr__(*args, **kwargs):
        ...
    @staticmethod
    def __len__(*args, **kwargs):
        ...
    @staticmethod
    def __repr__(*args, **kwargs):
        ...
    @staticmethod
    def __setattr__(*args, **kwargs):
        ...
    @staticmethod
    def from_xyz(x, y, z):
        """
        Build an in-memory `PointSet` from three equal-length sequences of numbers.
        """
    @staticmethod
    def load_csv(path, x = 'x', y = 'y', z = 'z'):
        """
        Load points from a headered CSV file: the named columns give X, Y and Z,
        every further numeric column becomes an attribute.
        """
    @staticmethod
    def load_earthvision_grid(path):
        """
        Deprecated: one point per defined node of an EarthVision grid (null nodes
        dropped). Use `StructuredMeshSurface.load_earthvision_grid()` instead.
        """
    @staticmethod
    def load_geojson(path):
        """
        Load the point features of a GeoJSON file, numeric properties as attributes.
        """
    @staticmethod
    def load_irap_points(path):
        """
        Load points from a plain `X Y Z` IRAP point file.
        """
    def attr(self, name):
        """
        A named attribute column as a `list[float]`, or `None` if absent.
        """
    def attr_names(self):
        """
        Names of all numeric attribute columns, in insertion order.
        """
    def bbox(self):
        """
        Axis-aligned bounding box of the points' XY (NaN coordinates ignored).
        """
    def detect_topology(self, nominal_cell = None):
        """
        Recover column/row topology from bare coordinates: (labelled copy or None,
        TopologyReport). The copy is returned only when the report is verified.
        """
    def history(self):
        """
        Human-readable operation history for this point set.
        """
    def infer_geometry(self, tolerance = 0.001, edge = 'full_rect', max_bridge = 3.4, fallback = 'mesh'):
        """
        Geometry only, never values: the regular `GridGeometry` the points sit on
        (with its `edge` outline). When no lattice fits, `fallback='mesh'` returns a
        `StructuredShell` (column/row attributes) or a `MeshShell` (triangulated)
        with a warning; `fallback='error'` raises instead.
        """
    def nearest(self, x, y):
        """
        Index of the point nearest to (x, y) in the plane, or `None` for an empty set.
        """
    def set_attr(self, name, values):
        """
        Set (or replace) attribute `name` from a same-length column, list, or scalar.
        """
    def stats(self, attr):
        """
        Summary statistics of an attribute column (NaN skipped), or `None` if absent.
        """
    def to_structured_surface(self, tolerance = 0.001, edge = 'occupied'):
        """
        Promote points carrying column/row attributes to a `StructuredMeshSurface`
        that keeps every point exactly.
        """
    def to_surface(self, geom = None, method = 'idw', tolerance = 0.001):
        """
        Grid the points' z onto `geom` (a `GridGeometry`), or onto the lattice
        inferred from the points when `geom` is None, with 'nearest', 'idw' or
        'min_curvature'.
        """
    def to_tri_surface(self, max_link = None, max_bridge = None):
        """
        Triangulate the points on their detected lattice into a `TriSurface`;
        `max_link` is the longest kept edge in cells (1.8 by default), `max_bridge`
        admits longer edges where no lattice adjacency holds.
        """
    def xy(self):
        """
        The (x, y) of every point, in load order.
        """
    def xyz(self):
        """
        The (x, y, z) of every point, in load order.
        """
    def z_stats(self):
        """
        Summary statistics of the z values (NaN skipped).
        """
    @property
    def kind(*args, **kwargs):
        """
        Stable kind label for type dispatch without imports: `"point_set"`.
        """
    @property
    def name(*args, **kwargs):
        """
        The dataset name this point set was resolved under (the project lookup
        leaf), or `None` for anonymous/in-memory point sets.
        """
class PointColumn:
    @staticmethod
    def __add__(*args, **kwargs):
        ...
    @staticmethod
    def __len__(*args, **kwargs):
        ...
    @staticmethod
    def __mul__(*args, **kwargs):
        ...
    @staticmethod
    def __radd__(*args, **kwargs):
        ...
    @staticmethod
    def __repr__(*args, **kwargs):
        ...
    @staticmethod
    def __rmul__(*args, **kwargs):
        ...
    @staticmethod
    def __rsub__(*args, **kwargs):
        ...
    @staticmethod
    def __sub__(*args, **kwargs):
        ...
    @staticmethod
    def __truediv__(*args, **kwargs):
        ...
    def stats(self):
        ...
    def values(self):
        ...
class PolygonSet:
    """
    A collection of polygon rings (boundaries, faults, contacts).
    """
    @staticmethod
    def __delattr__(*args, **kwargs):
        ...
    @staticmethod
    def __getattr__(*args, **kwargs):
        ...
    @staticmethod
    def __len__(*args, **kwargs):
        ...
    @staticmethod
    def __setattr__(*args, **kwargs):
        ...
    @staticmethod
    def from_rings(rings):
        """
        Build an in-memory `PolygonSet` from `rings` — each ring a list of
        `[x, y, z]` (z optional/ignored) or `[x, y]` vertices. Rings with fewer
        than three vertices are dropped.
        """
    @staticmethod
    def load_cps3_lines(path):
        """
        Load polygons from a CPS-3 lines file (`.CPS3lines`) — polyline blocks
        each introduced by a `->` marker (structure outlines, faults, edges).
        """
    @staticmethod
    def load_geojson(path):
        """
        Load polygons from a GeoJSON file.
        """
    @staticmethod
    def load_irap_polygons(path):
        """
        Load polygons from an IRAP/RMS plain `X Y Z` file (`999.0` separators).
        """
    @staticmethod
    def load_shapefile(path):
        """
        Load polygons from an ESRI shapefile (pass the `.shp` path).
        """
    def attr(self, name):
        """
        A named attribute column as a `list[float]`, or `None` if absent.
        """
    def attr_names(self):
        """
        Names of all numeric attribute columns.
        """
    def bbox(self):
        """
        Axis-aligned bounding box over all polygons.
        """
    def clip(self, surface):
        """
        A copy of `surface` with every node outside all polygons masked to `NaN`.
        """
    def contains(self, x, y):
        """
        Whether `(x, y)` is inside any polygon (boundary-exclusive).
        """
    def history(self):
        """
        Human-readable operation history for this polygon set.
        """
    def rings(self):
        """
        Exterior ring vertices of each polygon as `[x, y, z]` (z = 0); the
        outline geometry, not just area/bbox.
        """
    def set_attr(self, name, values):
        """
        Set (or replace) attribute `name` from a same-length column, list, or scalar.
        """
    def total_area(self):
        """
        Total unsigned area of all polygons.
        """
    @property
    def area(*args, **kwargs):
        """
        Per-polygon unsigned-area column. Callable for compatibility:
        `polygons.area()` returns the total area.
        """
    @property
    def kind(*args, **kwargs):
        """
        Stable kind label for type dispatch without imports: `"polygon_set"`.
        """
    @property
    def name(*args, **kwargs):
        """
        The dataset name this polygon set was resolved under (the project
        lookup leaf), or `None` for anonymous/in-memory polygon sets.
        Duck-typed viewer seam.
        """
class PolygonColumn:
    @staticmethod
    def __add__(*args, **kwargs):
        ...
    @staticmethod
    def __call__(*args, **kwargs):
        ...
    @staticmethod
    def __len__(*args, **kwargs):
        ...
    @staticmethod
    def __mul__(*args, **kwargs):
        ...
    @staticmethod
    def __radd__(*args, **kwargs):
        ...
    @staticmethod
    def __repr__(*args, **kwargs):
        ...
    @staticmethod
    def __rmul__(*args, **kwargs):
        ...
    @staticmethod
    def __rsub__(*args, **kwargs):
        ...
    @staticmethod
    def __sub__(*args, **kwargs):
        ...
    @staticmethod
    def __truediv__(*args, **kwargs):
        ...
    def stats(self):
        ...
    def values(self):
        ...
class Trajectory:
    """
    A stand-alone well path from a directional survey, positioned by the
    minimum-curvature method. tvd() is subsea TVD, positive down; xyz() and
    crossings carry z pointing up (z = -TVD). Build one with from_stations.
    """
    @staticmethod
    def __repr__(*args, **kwargs):
        ...
    @staticmethod
    def from_stations(stations, head, kb):
        """
        A path from survey stations, a sequence of (md, inclination, azimuth) tuples in
        degrees, starting at head (x, y); kb is the kelly-bushing elevation above the
        subsea datum, so the first station sits at subsea TVD md - kb.
        """
    def intersection(self, surface, tolerance = 0.001):
        """
        The single crossing of the path with a surface, or None; several crossings
        raise ValueError.
        """
    def intersections(self, surface, tolerance = 0.001):
        """
        Every crossing of the path with a Surface, StructuredMeshSurface or TriSurface,
        in MD order.
        """
    def md_at_tvd(self, tvd):
        """
        The MD where the path first reaches a subsea TVD, or None.
        """
    def md_range(self):
        """
        The MDs (first, last) of the path's end stations.
        """
    def tvd(self, md):
        """
        The subsea TVD (positive down) at an MD; None outside the path.
        """
    def xyz(self, md):
        """
        The position (x, y, z) at an MD, z pointing up; None outside the path.
        """
class SurfaceIntersection:
    """
    One crossing of a well path with a surface: measured depth, position
    (z up) and the well, bore and surface it came from. Immutable.
    """
    @staticmethod
    def __repr__(*args, **kwargs):
        ...
    def __getitem__(self, key):
        """
        The field named by key (one of keys()).
        """
    def keys(self):
        """
        The field names, in the order of to_dict().
        """
    def to_dict(self):
        """
        The crossing as a dict: md, xyz, well, bore, surface.
        """
    @property
    def bore(*args, **kwargs):
        ...
    @property
    def md(*args, **kwargs):
        ...
    @property
    def surface(*args, **kwargs):
        ...
    @property
    def well(*args, **kwargs):
        ...
    @property
    def xyz(*args, **kwargs):
        ...
class WellIntersectionSet:
    """
    The crossings of every bore of a wells view with one surface, with notes
    for the bores and wells that gave none (skipped) or failed (failed).
    """
    @staticmethod
    def __len__(*args, **kwargs):
        ...
    @staticmethod
    def __repr__(*args, **kwargs):
        ...
    def __getitem__(self, index):
        """
        The hit at index (negative counts from the end).
        """
    def _apply_top(self, expected, name):
        """
        Writes the hits into the project `expected` as the top `name`, replacing that
        top on every bore. Only a complete result without failures is accepted.
        """
    def summary(self):
        """
        The number of hits, skipped and failed entries.
        """
    @property
    def failed(*args, **kwargs):
        ...
    @property
    def hits(*args, **kwargs):
        ...
    @property
    def skipped(*args, **kwargs):
        ...
class Well:
    """
    A well of a project: a view into the project's well collection.
    
    The handle holds the well's id and its project, nothing else: every
    member finds the well again, so it always shows the project's current
    state. Well-level accessors work on the resolved bore (the default bore
    when one is selected, else the only bore with a trajectory, else the main
    bore); formation tops are also reachable as attributes (well.UpperSand).
    """
    @staticmethod
    def __getattr__(*args, **kwargs):
        ...
    @staticmethod
    def __repr__(*args, **kwargs):
        ...
    def add_top(self, name, md_or_hit):
        """
        Adds a formation top to the resolved bore at a finite MD, or at the MD of a
        SurfaceIntersection of this well and bore. Raises ValueError on a multi-bore
        well until a default bore is selected.
        """
    def bores(self):
        """
        Every bore label in the well's bore order; the main bore is the empty label.
        """
    def contact(self, name):
        """
        The first fluid contact of that name (ASCII case ignored) as (name, md), or None.
        Raises ValueError on a multi-bore well until a default bore is selected.
        """
    def contacts(self):
        """
        The fluid contacts (name, md) of the resolved bore, in stored order.
        Raises ValueError on a multi-bore well until a default bore is selected.
        """
    def intersection(self, surface, tolerance = 0.001):
        """
        The single crossing of the resolved bore with a surface, or None; several
        crossings raise ValueError.
        """
    def intersections(self, surface, tolerance = 0.001):
        """
        Every crossing of the resolved bore with a Surface, StructuredMeshSurface or
        TriSurface, in MD order.
        """
    def log(self, mnemonic):
        """
        The curve (ASCII case ignored) on the resolved bore as a LogView, or None.
        Raises ValueError on a multi-bore well until a default bore is selected.
        """
    def md_at_tvd(self, tvd):
        """
        The MD where the resolved bore first reaches a subsea TVD, or None.
        Raises ValueError on a multi-bore well until a default bore is selected.
        """
    def remove_top(self, name):
        """
        Removes the named top from the resolved bore.
        Raises ValueError on a multi-bore well until a default bore is selected.
        """
    def replace_top(self, name, md_or_hit):
        """
        Moves the existing top of that name on the resolved bore to a finite MD or to
        a matching SurfaceIntersection.
        Raises ValueError on a multi-bore well until a default bore is selected.
        """
    def set_default_bore(self, label):
        """
        Selects the bore the well-level accessors resolve through (exact label; the
        empty label selects the main bore). The selection is stored with the well.
        """
    def sidetrack(self, label):
        """
        The bore with exactly this label as a Sidetrack handle, or None.
        """
    def sidetracks(self):
        """
        One Sidetrack handle per bore, the main bore included, in bore order.
        """
    def top(self, name):
        """
        The interval from the named top (ASCII case ignored) down to the next one on
        the resolved bore, or None. Raises ValueError on a multi-bore well until a
        default bore is selected.
        """
    def tops(self):
        """
        The formation tops (name, md) of the resolved bore, sorted by MD.
        Raises ValueError on a multi-bore well until a default bore is selected.
        """
    def tvd(self, md):
        """
        The subsea TVD (positive down) at an MD; None without a trajectory or outside it.
        Raises ValueError on a multi-bore well until a default bore is selected.
        """
    def view(self, spec = None, settings = None, curves = None, tops = None, flatten_default = None, phie_cutoff = None, flags = None, serve = None, save = None, *, template = None):
        """
        Hands the well's logs to the viewer module and returns what its render gives.
        """
    def xyz(self, md):
        """
        The position (x, y, z) at an MD, z pointing up (minus the subsea TVD); None
        without a trajectory or outside it.
        Raises ValueError on a multi-bore well until a default bore is selected.
        """
    def zone_table(self, curve, stats = None, zones = None, include_empty = False, pivot = False, aggregate = False, weighted = True, decimals = None, cut = None, phi = 'PHIE', sw = 'SW', vsh = None):
        """
        Zone statistics of a curve over every bore of the well as a pandas DataFrame.
        """
    @property
    def crs(*args, **kwargs):
        """
        The coordinate reference system label, or None.
        """
    @property
    def default_bore(*args, **kwargs):
        """
        The selected default bore label, or None when none was selected.
        """
    @property
    def head(*args, **kwargs):
        """
        The well head (x, y).
        """
    @property
    def id(*args, **kwargs):
        """
        The id the well is stored under in its project.
        """
    @property
    def is_multibore(*args, **kwargs):
        """
        True when two or more bores carry a trajectory.
        """
    @property
    def kb(*args, **kwargs):
        """
        The kelly-bushing (datum) elevation.
        """
class Sidetrack:
    """
    One bore of a well, by exact label (the empty label is the main bore).
    
    A handle: every member finds the well and the bore again, so it shows
    the project's current state; it never uses or changes the well's
    default bore.
    """
    @staticmethod
    def __repr__(*args, **kwargs):
        ...
    def _view_raw(self, curves = None):
        """
        The raw log bundle of this bore for the viewer.
        """
    def add_top(self, name, md_or_hit):
        """
        Adds a formation top to this bore at a finite MD or at the MD of a
        SurfaceIntersection of this bore.
        """
    def assign_log(self, mnemonic, md, values, unit = '', overwrite = False):
        """
        Adds a calculated curve to this bore, names and samples exactly as given. An
        existing curve of that name (ASCII case ignored) is refused unless overwrite
        is True, which replaces every such curve.
        """
    def contact(self, name):
        """
        The first fluid contact of that name (ASCII case ignored) as (name, md), or None.
        """
    def contacts(self):
        """
        The fluid contacts (name, md) of this bore, in stored order.
        """
    def intersection(self, surface, tolerance = 0.001):
        """
        The single crossing of this bore with a surface, or None; several crossings
        raise ValueError.
        """
    def intersections(self, surface, tolerance = 0.001):
        """
        Every crossing of this bore's active trajectory with a Surface,
        StructuredMeshSurface or TriSurface, in MD order (none without a trajectory).
        """
    def log(self, mnemonic):
        """
        The curve (ASCII case ignored) on this bore as a LogView, or None.
        """
    def log_stats(self, mnemonic):
        """
        Statistics of the whole curve (NaN skipped), or None when the bore lacks it.
        """
    def md_range(self):
        """
        The MDs (first, last) of the active trajectory's end nodes; None without a
        trajectory.
        """
    def mnemonics(self):
        """
        The mnemonic of every curve on this bore, in log order.
        """
    def net_zone_stats(self, value, phi = 'PHIE', sw = 'SW', vsh = None, cut = None, phi_min = None, sw_max = None, vsh_max = None, geomean = False):
        """
        Per zone, the statistics of the net samples of curve `value`: porosity >=
        phi_min, water saturation <= sw_max and shale volume <= vsh_max (defaults 0.08,
        0.5, 0.5, or those of a NetSettings given as cut; each given cutoff wins). With
        geomean=True, the geometric mean of the net samples instead.
        """
    def remove_top(self, name):
        """
        Removes the named top from this bore.
        """
    def replace_top(self, name, md_or_hit):
        """
        Moves the existing top of that name on this bore to a finite MD or to a
        matching SurfaceIntersection.
        """
    def tops(self):
        """
        The formation tops (name, md) of this bore, sorted by MD.
        """
    def tvd(self, md):
        """
        The subsea TVD (positive down) at an MD; None without a trajectory or outside it.
        """
    def xyz(self, md):
        """
        The position (x, y, z) at an MD, z pointing up; None without a trajectory or
        outside it.
        """
    def zone_stats(self, mnemonic, zone = None):
        """
        Per zone, the statistics of the curve's samples inside it, as (zone, Stats);
        with zone=, the Stats of that zone (ASCII case ignored) or None.
        """
    def zones(self):
        """
        One (name, top_md, base_md) per top: down to the next top, the last one to the
        end of the active trajectory (NaN without one); in stratigraphic order when the
        bore has one.
        """
    @property
    def label(*args, **kwargs):
        """
        The bore label (empty for the main bore).
        """
class Interval:
    """
    The interval from a formation top down to the next top of the well's
    resolved bore (the last one closes at the end of the active trajectory).
    
    A handle: every member finds the well and the top again. Curves are
    attributes: interval.GR is the Stats of GR inside the interval.
    """
    @staticmethod
    def __getattr__(*args, **kwargs):
        ...
    @staticmethod
    def __repr__(*args, **kwargs):
        ...
    def log(self, mnemonic):
        """
        The curve (ASCII case ignored) clipped to top_md <= MD < base_md as a LogView,
        or None when the bore has no such curve.
        """
    def thickness_md(self):
        """
        base_md - top_md.
        """
    @property
    def base_md(*args, **kwargs):
        """
        The MD of the next top, or of the active trajectory's last node for the last top
        (NaN without a trajectory).
        """
    @property
    def name(*args, **kwargs):
        """
        The top's stored name.
        """
    @property
    def top_md(*args, **kwargs):
        """
        The MD of the top.
        """
class LogView:
    """
    One curve of a well: whole, on a named bore, or clipped to a top's
    interval. A handle: every member finds the curve again and works on the
    project's current samples.
    """
    @staticmethod
    def __len__(*args, **kwargs):
        ...
    @staticmethod
    def __repr__(*args, **kwargs):
        ...
    def at_md(self, md):
        """
        The value interpolated linearly at an MD; None outside the samples or for NaN.
        """
    def at_md_many(self, depths):
        """
        at_md for every depth of a sequence, in order, from one look-up of the curve.
        """
    def geomean(self):
        """
        The geometric mean of the finite positive values; NaN when there is none.
        """
    def history(self):
        """
        The curve's operation history, oldest first.
        """
    def md(self):
        """
        The sample MDs as a list of floats.
        """
    def stats(self):
        """
        Summary statistics of the values (NaN skipped).
        """
    def values(self):
        """
        The sample values as a list of floats.
        """
    def values_md(self):
        """
        (values, md) from one look-up of the curve.
        """
class GeoData:
    """
    A load-once subsurface project under one declared length unit.
    
    It holds every well, surface, point set and polygon set under its name, with
    the project metadata, element tags, opaque model sections and provider-owned
    assets, and saves all of it into one project file.
    """
    @staticmethod
    def export(src, dst, tags):
        """
        Writes to dst the sections of src that carry at least one of tags,
        compressed bytes unchanged, with the source's manifest.
        """
    @staticmethod
    def inspect(path):
        """
        The manifest and the section list of a project file, without reading any
        section: a dict with the keys owner, display_name, crs, tags, created,
        modified, unit (the manifest's text) and elements ((kind, name) tuples in
        file order).
        """
    @staticmethod
    def merge(a, b, dst):
        """
        Combines two project files into dst at the container level: a's manifest,
        a's sections except those b has under the same kind and name, then every
        section of b. No section is decoded. A merge that would give one name to
        sections of two kinds is refused: the result could not be opened.
        """
    @staticmethod
    def open(path):
        """
        Reads a project file into a new, independent project. Every section is
        read or the call fails; nothing links the project to the file afterwards.
        """
    @staticmethod
    def split(src, dst, names):
        """
        Writes to dst the sections of src named in names (an asset also by its
        name without the "@asset/" prefix), compressed bytes unchanged, with the
        source's manifest.
        """
    def __init__(self, unit = 'm'):
        ...
    def add_asset(self, name, kind, envelope, tags, version, data):
        """
        Adds a provider-owned asset under an "@asset/<collection>/<name>" path. The
        envelope (bytes) must be a canonical compact JSON object whose asset_type is
        kind; an existing name is never overwritten.
        """
    def asset(self, name):
        """
        The asset as a dict (kind, envelope, version, tags, bytes), or None.
        """
    def asset_names(self):
        """
        A new list of the asset names in insertion order.
        """
    def delete_asset(self, name):
        """
        Whether an asset of that name was removed.
        """
    def delete_points(self, name):
        """
        Whether a point set was removed.
        """
    def delete_polygons(self, name):
        """
        Whether a polygon set was removed.
        """
    def delete_surface(self, name):
        """
        Whether a surface of any kind was removed.
        """
    def delete_well(self, id):
        """
        Whether a well of that name was removed.
        """
    def delete_well_top(self, name):
        """
        Removes the top from every bore; the number removed.
        """
    def load_points(self, name, path):
        """
        Loads a point file (CSV, XYZ or IRAP points) under name and returns a
        PointSet view of it. A name already held keeps its stored point set, which
        is returned (the file is still read).
        """
    def load_points_with_topology(self, name, path, topology_path):
        """
        Loads IRAP points under name with the lattice columns and rows of an
        EarthVision export, and returns a PointSet view. A name already held keeps
        its stored point set, which is returned (the files are still read).
        """
    def load_polygons(self, name, path):
        """
        Loads a polygon file (IRAP, CPS-3 lines, GeoJSON, shapefile) under name and
        returns a PolygonSet view. A name already held keeps its stored polygon set,
        which is returned (the file is still read).
        """
    def load_structured_surface(self, name, path):
        """
        Loads an EarthVision grid under name and returns a StructuredMeshSurface view.
        A name already held keeps its stored surface, which is returned (the file is
        still read); a name held by another surface kind is refused.
        """
    def load_surface(self, name, path):
        """
        Loads a regular grid file (IRAP classic or CPS-3) under name and returns a
        Surface view of it. A name already held keeps its stored surface (the file
        is still read); a name held by another surface kind is refused.
        """
    def load_well(self, id, head = None, kb = None, files = None, ingest = None, aliases = None):
        """
        Builds a well from files (a well directory or one file, required) and stores
        it under id; returns a Well handle. head (an (x, y) tuple) and kb are
        optional: a well-path file header overrides them, and otherwise they default
        to (0, 0) and 0. ingest (an IngestSpec) applies to this load only. aliases
        (a dict of curve aliases) is deprecated: it sets a sticky project alias map.
        An id already held keeps its stored well, whose handle is returned (the files
        are still read). What the folder may hold: docs/guide.md.
        """
    def load_well_tops(self, path, ingest = None):
        """
        Routes the picks of a Petrel well-tops file to the loaded wells and derives
        the stratigraphic order; returns the number of tops assigned. The
        strat_hints of an IngestSpec are added to the project's hints first.
        """
    def model_section(self, name):
        """
        The tuple (version, data), or None.
        """
    def model_section_names(self):
        """
        A new list of the model section names in insertion order.
        """
    def points(self, name):
        """
        A PointSet view of the point set stored under name, or None. A view looks
        its set up on every use and detaches into a copy when changed.
        """
    def polygons(self, name):
        """
        A PolygonSet view of the polygon set stored under name, or None.
        """
    def put_model_section(self, name, tags, version, data):
        """
        Stores an opaque model section (bytes), replacing one of the same name in place.
        """
    def rename_asset(self, old, new):
        """
        Moves an asset to a new name at the end of the list.
        """
    def rename_points(self, old, new):
        """
        Moves a point set to a new name.
        """
    def rename_polygons(self, old, new):
        """
        Moves a polygon set to a new name.
        """
    def rename_surface(self, old, new):
        """
        Moves a surface of any kind to a new name.
        """
    def rename_well(self, old, new):
        """
        Moves a well to a new name; handles made earlier keep the old id.
        """
    def replace_asset(self, name, kind, envelope, tags, version, data):
        """
        Replaces an existing asset in place, with the checks of add_asset.
        """
    def replace_surface(self, name, value):
        """
        Stores a copy of value (a Surface, StructuredMeshSurface or TriSurface) in
        place of the surface under name, which must have the same geometry or
        topology. The name, save order and element tags stay; the kind may change.
        """
    def save(self, path):
        """
        Writes the whole project into one project file, replacing path atomically.
        The project does not change; a failed save leaves the old file in place.
        """
    def set_element_tags(self, name, tags):
        """
        Stores the tags of the element saved under name (the element need not exist
        yet); export selects sections by these tags.
        """
    def set_owner(self, owner):
        """
        Stores the owner text as given.
        """
    def set_tags(self, tags):
        """
        Replaces the project tags.
        """
    def strat_hint(self, spec = None, *, above = None, below = None):
        """
        Deprecated: adds a stratigraphic hint to the project, either as a shorthand
        "A < B" (A above B) or "A > B" (A below B), or as above= and below=. Pass
        load_well_tops(ingest=IngestSpec(strat_hints=[...])) instead.
        """
    def surface(self, name):
        """
        The surface stored under name: a Surface or StructuredMeshSurface view, an
        independent TriSurface copy, or None. Write a changed surface back with
        replace_surface.
        """
    def surfaces(self):
        """
        A new list of every surface: the regular ones, then the structured mesh
        ones (both as views), then the triangulated ones (as copies), each group in
        its insertion order.
        """
    def well(self, id):
        """
        A Well handle on the well stored under id (exact name), or None. The handle
        finds its well again on every call.
        """
    def well_top_names(self):
        """
        A new list of the distinct top names on the project's bores (ASCII case
        ignored), in well, bore and top order.
        """
    def well_top_set(self, name):
        """
        Every pick of the named top as (well, bore, md, xyz) tuples; xyz is (x, y, z)
        with z up, or None where the bore's trajectory does not reach the pick.
        """
    @property
    def crs(*args, **kwargs):
        """
        The project's coordinate reference system label (str or None); a set text
        must be non-empty and trimmed.
        """
    @crs.setter
    def crs(*args, **kwargs):
        ...
    @property
    def display_name(*args, **kwargs):
        """
        The project's display name (str or None); a set text must be non-empty and trimmed.
        """
    @display_name.setter
    def display_name(*args, **kwargs):
        ...
    @property
    def owner(*args, **kwargs):
        """
        The project's owner (str or None); set with set_owner.
        """
    @property
    def strat_order(*args, **kwargs):
        """
        A new list of the project's stratigraphic order of top names, shallow to deep.
        """
    @property
    def tags(*args, **kwargs):
        """
        A new list of the project tags.
        """
    @property
    def unit(*args, **kwargs):
        """
        The project's length unit: "ft" or "m".
        """
    @property
    def wells(*args, **kwargs):
        """
        A WellsView over every well, in insertion order.
        """
class WellsView:
    """
    An ordered selection of a project's wells, resolved again on every call.
    
    view.TopA narrows to the wells carrying top TopA; view.TopA.PHIE lists the
    PHIE statistics inside TopA, one entry per well that has both.
    """
    @staticmethod
    def __getattr__(*args, **kwargs):
        ...
    @staticmethod
    def __len__(*args, **kwargs):
        ...
    @staticmethod
    def __repr__(*args, **kwargs):
        ...
    def filter(self, pred):
        """
        A new view of the wells for which pred(well) is true.
        """
    def intersection(self, surface, tolerance = 0.001):
        """
        At most one crossing per bore of every well in the view, as a WellIntersectionSet;
        a bore crossing more than once is noted under `failed`.
        """
    def intersections(self, surface, tolerance = 0.001):
        """
        Every crossing of every bore of every well in the view, as a WellIntersectionSet.
        """
    def is_empty(self):
        """
        Whether the view holds no well id.
        """
    def iter(self):
        """
        A Well handle per id, in view order.
        """
    def len(self):
        """
        The number of well ids in the view.
        """
    def tops(self, name):
        """
        A new view of the wells whose resolved bore carries the top `name`;
        the view remembers the top.
        """
    def view(self, spec = None, settings = None, curves = None, tops = None, flatten_default = None, phie_cutoff = None, flags = None, serve = None, save = None, *, template = None):
        """
        Opens the log viewer (revazuv._viewer) on one raw log bundle per well of the view.
        """
    def zone_table(self, curve, stats = None, zones = None, include_empty = False, pivot = False, aggregate = False, weighted = True, decimals = None, cut = None, phi = 'PHIE', sw = 'SW', vsh = None):
        """
        A pandas DataFrame of `curve` statistics per zone and bore over the wells of the
        view; a bore is labelled by its well id, and a sidetrack by the id and its name.
        """
class NetSettings:
    """
    Reservoir net cutoffs: a sample is net when porosity >= phi_min, water
    saturation <= sw_max and shale volume <= vsh_max. Immutable; derive variants
    with replace(), save with to_dict() and rebuild with NetSettings.from_dict().
    """
    __hash__: typing.ClassVar[None] = None
    @staticmethod
    def __eq__(*args, **kwargs):
        ...
    @staticmethod
    def __ne__(*args, **kwargs):
        ...
    @staticmethod
    def __repr__(*args, **kwargs):
        ...
    @staticmethod
    def from_dict(d):
        """
        Rebuilds the settings from a dict; missing cutoffs take their defaults and
        every other key ("spec" included) is ignored.
        """
    def __init__(self, phi_min = 0.08, sw_max = 0.5, vsh_max = 0.5):
        ...
    def replace(self, phi_min = None, sw_max = None, vsh_max = None):
        """
        A new NetSettings; an argument left out or None keeps this object's value.
        """
    def to_dict(self):
        """
        {"spec": "NetSettings", "phi_min": ..., "sw_max": ..., "vsh_max": ...}
        """
    @property
    def phi_min(*args, **kwargs):
        ...
    @property
    def sw_max(*args, **kwargs):
        ...
    @property
    def vsh_max(*args, **kwargs):
        ...
class IngestSpec:
    """
    How one well load takes its data in: curve aliases (raw -> canonical name),
    soft stratigraphic hints ((above, below) pairs, or 'A < B' / 'A > B' strings)
    and the length unit the load expects. Immutable; pass it as ingest=.
    """
    __hash__: typing.ClassVar[None] = None
    @staticmethod
    def __eq__(*args, **kwargs):
        ...
    @staticmethod
    def __ne__(*args, **kwargs):
        ...
    @staticmethod
    def __repr__(*args, **kwargs):
        ...
    @staticmethod
    def from_dict(d):
        """
        Rebuilds a spec from a dict; missing keys give empty fields and every other
        key ("spec" included) is ignored.
        """
    def __init__(self, aliases = None, strat_hints = None, unit = None):
        ...
    def replace(self, aliases = None, strat_hints = None, unit = None):
        """
        A new IngestSpec; an argument left out or None keeps this object's field, a
        given one replaces that field whole.
        """
    def to_dict(self):
        """
        {"spec": "IngestSpec", "aliases": {...}, "strat_hints": [...], "unit": ...}
        """
    @property
    def aliases(*args, **kwargs):
        ...
    @property
    def strat_hints(*args, **kwargs):
        ...
    @property
    def unit(*args, **kwargs):
        ...
def canonical_mnemonic(raw):
    """
    The canonical curve mnemonic of a raw LAS mnemonic: case-insensitive, trimmed,
    with a trailing vintage tag stripped. Every producer and consumer of curve
    names in the library normalises through it; an unrecognised mnemonic passes
    through vintage-stripped in the letter case it came with.
    """
def detect(path):
    ...
__version__: str = '0.3.15'
