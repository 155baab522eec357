/*
 * Builds structured shells, two equally shaped arrays of x and y per node, and turns them into
 * records, fitted lattices and triangle meshes. A lattice goes through to_structured_shell, which
 * checks its size, fills the arrays and calls make; a decoded record reaches make through
 * try_from. A node counts as present when both coordinates are finite, and the bounding box, the
 * lattice fit and the triangulation all skip the others. to_mesh_shell numbers the present nodes,
 * splits the complete cells and hands the result to MeshShell::make.
 */
#include "core/shell/structured_shell.hpp"

#include <cmath>
#include <limits>

#include <fmt/format.h>

#include "core/topology/lattice_fit.hpp"
#include "core/shell/wireframe.hpp"
#include "foundation/error.hpp"
#include "foundation/predicates.hpp"

namespace revazuv {

namespace {

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();

// Infinity counts as absent just as NaN does, and one bad coordinate is enough to drop the node.
bool present(double x, double y) noexcept { return std::isfinite(x) && std::isfinite(y); }

}  // namespace

// The field order is the stored format. decode reads in the same order and StructuredShell::encode
// writes the same layout, so the three must change together.
void StructuredShellData::encode(serial::Encoder& e) const {
    e.u64(ncol);
    e.u64(nrow);
    e.dense2d(x);
    e.dense2d(y);
    e.opt_grid_geometry(nominal_geometry);
    edge.encode(e);
}

// Each statement consumes the next bytes, so the statements cannot be reordered. Whether the
// counts agree with the arrays is left to try_from.
StructuredShellData StructuredShellData::decode(serial::Decoder& d) {
    StructuredShellData s;
    s.ncol = d.u64();
    s.nrow = d.u64();
    s.x = d.dense2d();
    s.y = d.dense2d();
    s.nominal_geometry = d.opt_grid_geometry();
    s.edge = PolygonSet::decode(d);
    return s;
}

// Checks shapes and nothing else: absent nodes are allowed, and the nominal geometry and edge are
// stored as given.
StructuredShell StructuredShell::make(Array2D<double> x, Array2D<double> y, std::optional<Lattice> nominal_geometry,
                                      PolygonSet edge) {
    if (x.ncol() == 0 || x.nrow() == 0)
        throw GeoError::geometry_mismatch("StructuredShell::new: shape must be non-empty");
    if (x.ncol() != y.ncol() || x.nrow() != y.nrow())
        throw GeoError::geometry_mismatch(fmt::format("StructuredShell::new: x/y shapes differ: x=({}, {}), y=({}, {})",
                                                      x.ncol(), x.nrow(), y.ncol(), y.nrow()));
    StructuredShell s;
    // The shape is read from x before the move below empties it.
    s.ncol_ = x.ncol();
    s.nrow_ = x.nrow();
    s.x_ = std::move(x);
    s.y_ = std::move(y);
    s.nominal_ = std::move(nominal_geometry);
    s.edge_ = std::move(edge);
    return s;
}

StructuredShell StructuredShell::try_from(StructuredShellData data) {
    const std::uint64_t ncol = data.ncol, nrow = data.nrow;
    StructuredShell s =
        make(std::move(data.x), std::move(data.y), std::move(data.nominal_geometry), std::move(data.edge));
    // Compared after make, so a record with empty or unequal arrays gets make's message instead of
    // this one.
    if (s.ncol_ != ncol || s.nrow_ != nrow)
        throw GeoError::geometry_mismatch("StructuredShell payload ncol/nrow disagree with the coordinate arrays");
    return s;
}

std::pair<double, double> StructuredShell::node_xy(std::uint64_t i, std::uint64_t j) const {
    if (i >= ncol_ || j >= nrow_)
        throw GeoError::out_of_range(
            fmt::format("structured surface node ({}, {}) outside shape (ncol={}, nrow={})", i, j, ncol_, nrow_));
    return {x_(i, j), y_(i, j)};
}

// Walks both arrays with one flat index, which relies on make having given them the same shape.
std::array<double, 4> StructuredShell::bbox() const noexcept {
    constexpr double inf = std::numeric_limits<double>::infinity();
    double x0 = inf, y0 = inf, x1 = -inf, y1 = -inf;
    bool any = false;
    const double* xs = x_.data();
    const double* ys = y_.data();
    for (std::size_t k = 0; k < x_.size(); ++k) {
        if (!present(xs[k], ys[k])) continue;
        any = true;
        x0 = std::min(x0, xs[k]);
        x1 = std::max(x1, xs[k]);
        y0 = std::min(y0, ys[k]);
        y1 = std::max(y1, ys[k]);
    }
    // Without this the untouched start values would come out as a box from plus to minus infinity.
    if (!any) return {kNaN, kNaN, kNaN, kNaN};
    return {x0, y0, x1, y1};
}

Lattice StructuredShell::infer_grid(double tolerance) const {
    // In the arrays' memory order, columns outer.
    std::vector<IndexedPoint> nodes;
    nodes.reserve(static_cast<std::size_t>(ncol_ * nrow_));
    for (std::uint64_t i = 0; i < ncol_; ++i)
        for (std::uint64_t j = 0; j < nrow_; ++j)
            if (present(x_(i, j), y_(i, j)))
                nodes.push_back({static_cast<std::int64_t>(i), static_cast<std::int64_t>(j), x_(i, j), y_(i, j)});
    return fit_grid_from_indexed(nodes, tolerance);
}

MeshShell StructuredShell::to_mesh_shell() const {
    // Labels hold i and j as 32-bit signed numbers.
    constexpr std::uint64_t kMaxLabel = static_cast<std::uint64_t>(std::numeric_limits<std::int32_t>::max()) + 1;
    if (ncol_ > kMaxLabel || nrow_ > kMaxLabel)
        throw GeoError::geometry_mismatch(
            fmt::format("structured shell of {} x {} nodes is too large for a mesh shell", ncol_, nrow_));

    // Number the present nodes, rows outer, columns inner.
    std::vector<std::uint32_t> index(x_.size(), kNoIndex);  // [i * nrow + j]
    std::vector<NodeXY> nodes;
    std::vector<OptLabel> labels;
    std::uint64_t count = 0;
    // Counts in 64 bits before anything is numbered, so the limit is tested before an index is
    // narrowed to 32 bits.
    for (std::uint64_t j = 0; j < nrow_; ++j)
        for (std::uint64_t i = 0; i < ncol_; ++i)
            if (present(x_(i, j), y_(i, j))) ++count;
    if (count > kMaxMeshNodes)
        throw GeoError::geometry_mismatch(fmt::format(
            "structured shell has {} present nodes, more than the {} a mesh shell can number", count, kMaxMeshNodes));
    nodes.reserve(static_cast<std::size_t>(count));
    labels.reserve(static_cast<std::size_t>(count));
    for (std::uint64_t j = 0; j < nrow_; ++j) {
        for (std::uint64_t i = 0; i < ncol_; ++i) {
            const double x = x_(i, j), y = y_(i, j);
            if (!present(x, y)) continue;
            // The slot follows the arrays' order while the number follows the rows. In a 3 by 2
            // shell, node (1, 1) sits in slot 1 * 2 + 1 = 3 and gets number 4. Absent nodes keep
            // kNoIndex.
            index[i * nrow_ + j] = static_cast<std::uint32_t>(nodes.size());
            nodes.push_back({x, y});
            labels.emplace_back(NodeLabel{0, static_cast<std::int32_t>(i), static_cast<std::int32_t>(j)});
        }
    }

    // Two triangles per complete cell, split along a-d, each made counter-clockwise.
    std::vector<Triangle> triangles;
    auto push = [&](std::uint32_t p, std::uint32_t q, std::uint32_t r) {
        const NodeXY &a = nodes[p], &b = nodes[q], &c = nodes[r];
        // Exchanging the last two corners reverses the turn. A result of zero, corners on one
        // line, keeps the given order.
        if (predicates::orient2d(a[0], a[1], b[0], b[1], c[0], c[1]) < 0)
            triangles.push_back({p, r, q});
        else
            triangles.push_back({p, q, r});
    };
    if (ncol_ >= 2 && nrow_ >= 2) {
        for (std::uint64_t j = 0; j + 1 < nrow_; ++j) {
            for (std::uint64_t i = 0; i + 1 < ncol_; ++i) {
                // a and b lie in row j, c and d above them in row j + 1. For the second cell of a
                // full 3 by 2 shell they are 1, 2, 4, 5, giving (1, 2, 5) and (1, 5, 4).
                const std::uint32_t a = index[i * nrow_ + j], b = index[(i + 1) * nrow_ + j];
                const std::uint32_t c = index[i * nrow_ + j + 1], d = index[(i + 1) * nrow_ + j + 1];
                // One absent corner drops the whole cell, even where three present ones could form
                // a triangle.
                if (a == kNoIndex || b == kNoIndex || c == kNoIndex || d == kNoIndex) continue;
                push(a, b, d);
                push(a, d, c);
            }
        }
    }
    if (triangles.empty()) throw GeoError::geometry_inference("structured shell has no complete cell to triangulate");

    // Has to run before the next line moves triangles and labels away. The edge is copied there,
    // as this shell keeps its own.
    std::vector<WireEdge> wireframe = quad_wireframe(triangles, labels);
    return MeshShell::make(std::move(nodes), std::move(triangles), std::move(wireframe), edge_, std::move(labels));
}

void StructuredShell::encode(serial::Encoder& e) const {
    e.u64(ncol_);
    e.u64(nrow_);
    e.dense2d(x_);
    e.dense2d(y_);
    e.opt_grid_geometry(nominal_);
    edge_.encode(e);
}

void check_lattice_nodes(const Lattice& geometry) {
    const std::uint64_t ncol = geometry.ncol, nrow = geometry.nrow;
    if (ncol == 0 || nrow == 0)
        throw GeoError::geometry_mismatch(fmt::format("grid geometry has no nodes (ncol={}, nrow={})", ncol, nrow));
    // Two arrays of 8-byte values: refuse a node count whose storage size overflows.
    std::uint64_t n = 0, bytes = 0;
    // The second product uses n, which is valid once the first has fitted; 16 is the storage of
    // one node's x and y.
    if (__builtin_mul_overflow(ncol, nrow, &n) || __builtin_mul_overflow(n, std::uint64_t{16}, &bytes))
        throw GeoError::geometry_mismatch(
            fmt::format("grid geometry has too many nodes (ncol={}, nrow={})", ncol, nrow));
}

StructuredShell to_structured_shell(const Lattice& geometry) {
    // Must come before the arrays are constructed, as it keeps an overflowing size from reaching
    // their allocation.
    check_lattice_nodes(geometry);
    const std::uint64_t ncol = geometry.ncol, nrow = geometry.nrow;
    Array2D<double> x(ncol, nrow), y(ncol, nrow);
    for (std::uint64_t i = 0; i < ncol; ++i)
        for (std::uint64_t j = 0; j < nrow; ++j) {
            const auto [px, py] = geometry.node_xy(i, j);
            x(i, j) = px;
            y(i, j) = py;
        }
    // The lattice itself is kept as the nominal geometry, and the edge is derived from it, not
    // from the arrays.
    return StructuredShell::make(std::move(x), std::move(y), geometry, PolygonSet::from_grid_geometry(geometry));
}

void require_lattice_cell(const Lattice& geometry) {
    if (geometry.ncol < 2 || geometry.nrow < 2)
        throw GeoError::geometry_inference("structured shell has no complete cell to triangulate");
}

MeshShell to_mesh_shell(const Lattice& geometry) {
    // Fewer than two columns or rows, none included: no cell, so no shell is built.
    require_lattice_cell(geometry);
    return to_structured_shell(geometry).to_mesh_shell();
}

}  // namespace revazuv
