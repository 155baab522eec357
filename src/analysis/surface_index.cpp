#include "analysis/surface_index.hpp"

#include "analysis/lattice_edges.hpp"
#include "analysis/regular_edges.hpp"

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstring>
#include <functional>
#include <limits>
#include <utility>
#include <tuple>

#include "core/shell/mesh_shell.hpp"
#include "foundation/error.hpp"

namespace revazuv::surface_index {

namespace {

using lattice_edges::cell_edges;
using lattice_edges::finite;
using lattice_edges::LatticeEdges;
using lattice_edges::LatticeNodes;
using lattice_edges::triangle_edges;

constexpr double kInf = std::numeric_limits<double>::infinity();
constexpr std::uint64_t kTile = 4;    // lattice cells per tile side
constexpr std::uint64_t kFanout = 8;  // boxes per box of the level above; triangles per leaf
constexpr int kLevelShift = 58;       // stack entries: level << kLevelShift | index

Box empty_box() noexcept { return {{kInf, kInf, kInf}, {-kInf, -kInf, -kInf}}; }

void extend(Box& b, const Point3& p) noexcept {
    b.lo = {std::min(b.lo[0], p.x), std::min(b.lo[1], p.y), std::min(b.lo[2], p.z)};
    b.hi = {std::max(b.hi[0], p.x), std::max(b.hi[1], p.y), std::max(b.hi[2], p.z)};
}

void extend(Box& b, const Box& o) noexcept {
    for (int k = 0; k < 3; ++k) {
        b.lo[k] = std::min(b.lo[k], o.lo[k]);
        b.hi[k] = std::max(b.hi[k], o.hi[k]);
    }
}

bool is_empty(const Box& b) noexcept { return !(b.lo[0] <= b.hi[0]); }

bool meets(const Box& a, const Box& q) noexcept {
    return a.lo[0] <= q.hi[0] && a.hi[0] >= q.lo[0] && a.lo[1] <= q.hi[1] && a.hi[1] >= q.lo[1] && a.lo[2] <= q.hi[2] &&
           a.hi[2] >= q.lo[2];
}

bool meets(const Candidate& t, const Box& q) noexcept {
    Box b = empty_box();
    extend(b, t.a);
    extend(b, t.b);
    extend(b, t.c);
    return meets(b, q);
}

// Below this many cells or triangles every edge is kept at once; above it a sample
// of about 2 * units^(2/3) of them, at random gaps along the storage order (so
// periodic patterns cannot line up with it), bounds the median first.
constexpr std::uint64_t kSampleFrom = 1u << 12;

// The units drawn, in increasing order.
std::vector<std::uint64_t> draws(std::uint64_t units) {
    const double target = 2 * std::cbrt(static_cast<double>(units) * static_cast<double>(units));
    const std::uint64_t stride =
        std::max<std::uint64_t>(1, static_cast<std::uint64_t>(static_cast<double>(units) / target));
    Draw draw;
    std::vector<std::uint64_t> drawn;
    drawn.reserve(static_cast<std::size_t>(static_cast<double>(units) / static_cast<double>(stride)) + 1);
    for (std::uint64_t u = draw.next() % stride; u < units; u += 1 + draw.next() % (2 * stride - 1)) drawn.push_back(u);
    return drawn;
}

std::uint64_t spread_bits(std::uint64_t v) noexcept {
    v &= 0xFFFFFFFFu;
    v = (v | (v << 16)) & 0x0000FFFF0000FFFFull;
    v = (v | (v << 8)) & 0x00FF00FF00FF00FFull;
    v = (v | (v << 4)) & 0x0F0F0F0F0F0F0F0Full;
    v = (v | (v << 2)) & 0x3333333333333333ull;
    v = (v | (v << 1)) & 0x5555555555555555ull;
    return v;
}

std::uint64_t morton(std::uint64_t a, std::uint64_t b) noexcept { return spread_bits(a) | (spread_bits(b) << 1); }

// Triangle k of a triangles view when usable: indices in range, corners finite.
bool usable_triangle(const IntersectionView& v, std::uint64_t k, Candidate& t) noexcept {
    const auto& tr = v.triangles[k];
    if (tr[0] >= v.vertex_count || tr[1] >= v.vertex_count || tr[2] >= v.vertex_count) return false;
    const auto vertex = [&](std::uint32_t n) {
        return Point3{v.xy[n * v.xy_stride], v.xy[n * v.xy_stride + 1], v.zs[n * v.z_stride]};
    };
    t.key = k;
    t.a = vertex(tr[0]);
    t.b = vertex(tr[1]);
    t.c = vertex(tr[2]);
    return finite(t.a) && finite(t.b) && finite(t.c);
}

bool lattice_shaped(const IntersectionView& v) noexcept {
    const auto shaped = [&](const Array2D<double>* a) { return a && a->ncol() == v.ncol && a->nrow() == v.nrow; };
    return shaped(v.z) && (v.regular || (shaped(v.x) && shaped(v.y)));
}

}  // namespace

Index::Source Index::source_of(const IntersectionView& v) noexcept {
    Source s;
    s.form = v.form;
    if (v.form == IntersectionView::Form::Lattice) {
        s.regular = v.regular;
        if (v.regular) s.lattice = v.lattice;
        s.ncol = v.ncol;
        s.nrow = v.nrow;
        const Array2D<double>* arrays[3] = {v.x, v.y, v.z};
        for (int k = 0; k < 3; ++k)
            if (arrays[k]) {
                s.data[k] = arrays[k]->data();
                s.size[k] = arrays[k]->size();
            }
    } else {
        s.data = {v.xy, v.zs, v.triangles.data(), nullptr};
        s.size = {v.vertex_count, v.triangles.size(), 0, 0};
        s.xy_stride = v.xy_stride;
        s.z_stride = v.z_stride;
    }
    return s;
}

bool Index::built_from(const IntersectionView& view) const noexcept { return source_ == source_of(view); }

void Index::set_walk(const IntersectionView& v, double z_lo, double z_hi) {
    walk_ = true;
    z_lo_ = z_lo;
    z_hi_ = z_hi;
    const Lattice& l = v.lattice;
    const double th = l.rotation * kDegToRad;
    const double c = std::cos(th), s = std::sin(th);
    const double f = l.yflip ? -1.0 : 1.0;
    u_x_ = c / l.xinc;
    u_y_ = s / l.xinc;
    v_x_ = -s / (f * l.yinc);
    v_y_ = c / (f * l.yinc);
    // Node positions and their inverse carry rounding errors of a few units in the
    // last place of the coordinates; a margin far above that, in cells.
    const double reach = std::abs(l.xori) + std::abs(l.yori) + static_cast<double>(v.ncol) * std::abs(l.xinc) +
                         static_cast<double>(v.nrow) * std::abs(l.yinc);
    margin_ = 1e-6 + 1e-12 * reach / std::min(std::abs(l.xinc), std::abs(l.yinc));
    // The corner nodes bound every node up to rounding; a margin far above it.
    walk_xy_ = empty_box();
    bool finite_corners = std::isfinite(reach);
    for (const std::uint64_t i : {std::uint64_t{0}, v.ncol - 1})
        for (const std::uint64_t j : {std::uint64_t{0}, v.nrow - 1}) {
            const auto [x, y] = l.node_xy(i, j);
            finite_corners = finite_corners && std::isfinite(x) && std::isfinite(y);
            extend(walk_xy_, Point3{x, y, 0});
        }
    const double pad = 1e-9 * reach + 1e-300;
    for (int k = 0; k < 2; ++k) {
        walk_xy_.lo[k] = finite_corners ? walk_xy_.lo[k] - pad : -kInf;
        walk_xy_.hi[k] = finite_corners ? walk_xy_.hi[k] + pad : kInf;
    }
}

Box Index::bounds() const noexcept {
    if (!walk_) return boxes_.empty() ? empty_box() : boxes_.back();
    Box b = walk_xy_;
    b.lo[2] = z_lo_;
    b.hi[2] = z_hi_;
    if (deferred_ && range_known_.load(std::memory_order_acquire)) {
        b.lo[2] = known_lo_;
        b.hi[2] = known_hi_;
    }
    return b;
}

double Index::mesh_scale(const IntersectionView& view) const {
    if (deferred_) {
        if (!built_from(view)) throw InternalError("intersection index asked with another surface's view");
        std::call_once(scale_once_, [&] {
            const std::shared_ptr<const Index> full = build(view, false);
            scale_ = full->scale_;
            publish_range(full->z_lo_, full->z_hi_);
        });
    }
    return scale_;
}

double Index::scale_ceiling(const IntersectionView& view) const {
    if (!deferred_) return scale_;
    if (!built_from(view)) throw InternalError("intersection index asked with another surface's view");
    std::call_once(ceiling_once_, [&] {
        if (const std::optional<double> c = regular_edge_ceiling(view)) ceiling_ = *c;
    });
    return ceiling_;
}

void Index::publish_range(double z_lo, double z_hi) const {
    std::call_once(range_once_, [&] {
        known_lo_ = z_lo;
        known_hi_ = z_hi;
        range_known_.store(true, std::memory_order_release);
    });
}

Box Index::full_bounds(const IntersectionView& view) const {
    if (deferred_ && !range_known_.load(std::memory_order_acquire)) {
        if (!built_from(view)) throw InternalError("intersection index asked with another surface's view");
        const auto [z_lo, z_hi] = finite_value_range(view.z->data(), view.z->size());
        publish_range(z_lo, z_hi);
    }
    return bounds();
}

void Index::end_call(const IntersectionView& view) const {
    // One pass over the values, taken at the end of the first call (unless that call
    // computed the scale, whose pass gives the range too) and kept: later calls reject
    // out-of-range pieces at once and none of them pays a pass again.
    if (!deferred_ || range_known_.load(std::memory_order_acquire)) return;
    if (!built_from(view)) throw InternalError("intersection index asked with another surface's view");
    const auto [z_lo, z_hi] = finite_value_range(view.z->data(), view.z->size());
    publish_range(z_lo, z_hi);
}

namespace {

// Whether some usable triangle of the lattice has an edge the mesh scale counts (a
// positive finite length): then regular_edge_floor bounds the scale. Cells in memory
// order, so on a grid of mostly defined values the first cell answers.
bool has_counted_edge(const IntersectionView& v, const LatticeNodes& nodes) {
    bool found = false;
    const auto counted = [&](double sq, unsigned) { found |= sq > 0 && sq <= std::numeric_limits<double>::max(); };
    for (std::uint64_t i = 0; i + 1 < v.ncol; ++i)
        for (std::uint64_t j = 0; j + 1 < v.nrow; ++j) {
            nodes.one_cell_edges(i, j, counted);
            if (found) return true;
        }
    return false;
}

}  // namespace

std::shared_ptr<const Index> Index::build(const IntersectionView& v) { return build(v, true); }

namespace {

// The refusals of a lattice's mesh that the view left to its reader: more present
// nodes than a mesh numbers, or no complete cell for want of two columns and rows.
void check_lattice_mesh(const IntersectionView& v, const LatticeNodes& nodes) {
    // Present nodes can only outnumber what a mesh numbers on a lattice that large.
    if (v.ncol * v.nrow > kMaxMeshNodes) {
        std::uint64_t present = 0;
        Point3 p;
        for (std::uint64_t j = 0; j < v.nrow; ++j)
            for (std::uint64_t i = 0; i < v.ncol; ++i) present += nodes.node(i, j, p);
        lattice_mesh::check_node_count(present);
    }
    if (v.ncol < 2 || v.nrow < 2) lattice_mesh::throw_no_complete_cell();
}

// A sample of the edges of a lattice that is not regular (or whose node positions the
// block sampler cannot place), drawn cell by cell; returns the draws.
std::uint64_t sample_lattice_cells(const IntersectionView& v, const LatticeNodes& nodes, SquaredLengthMedian& median) {
    const std::uint64_t ci = v.ncol - 1, cj = v.nrow - 1;
    const auto sample = [&](double sq, unsigned count) { median.sample(sq, count); };
    // Cell u is (u / cj, u % cj). The draws are far apart in memory: each is announced
    // a few draws before its visit, so that the visits do not wait for the memory one
    // after the other.
    const std::vector<std::uint64_t> drawn = draws(ci * cj);
    median.reserve_sample(6 * drawn.size());
    std::vector<std::pair<std::uint64_t, std::uint64_t>> cells(drawn.size());
    std::uint64_t i = 0, j = 0, at = 0;
    for (std::size_t k = 0; k < drawn.size(); ++k) {
        j += drawn[k] - at;
        at = drawn[k];
        for (; j >= cj; j -= cj) ++i;
        cells[k] = {i, j};
    }
    constexpr std::size_t kAhead = 32;
    for (std::size_t k = 0; k < cells.size(); ++k) {
        if (k + kAhead < cells.size()) {
            const auto [pi, pj] = cells[k + kAhead];
            const std::size_t node = static_cast<std::size_t>(pi * v.nrow + pj);
            for (const Array2D<double>* a : {v.z, v.x, v.y})
                if (a) {
                    __builtin_prefetch(a->data() + node);
                    __builtin_prefetch(a->data() + node + v.nrow);
                }
        }
        nodes.one_cell_edges(cells[k].first, cells[k].second, sample);
    }
    return drawn.size();
}

// The median's bounds for a lattice: from a sample when it has many cells (a regular
// lattice in blocks of cells along column pairs, read in memory order, see
// analysis/regular_edges.hpp; other nodes cell by cell), else every square kept.
void bound_lattice_median(const IntersectionView& v, const LatticeNodes& nodes, SquaredLengthMedian& median) {
    const std::uint64_t ci = v.ncol - 1, cj = v.nrow - 1;
    if (ci * cj < kSampleFrom) {
        median.collect_all();
        return;
    }
    std::uint64_t units = sample_regular_blocks(v, median);
    if (units == 0) units = sample_lattice_cells(v, nodes, median);
    median.set_bounds(units);
    median.reserve_kept(6 * ci * cj);
}

void no_cell(std::uint64_t, std::uint64_t, const Point3&, const Point3&, const Point3&, const Point3&, bool, bool) {}

// Every edge of a regular lattice into the median (the tight pass where it applies):
// whether a triangle is usable, and the range of the finite values.
struct RegularPass {
    bool usable = false;
    double z_lo = 0, z_hi = 0;
};
RegularPass regular_pass(const IntersectionView& v, const LatticeNodes& nodes, SquaredLengthMedian& median) {
    bool complete = false;
    RegularPass out;
    if (const std::optional<RegularEdges> fast = stream_regular_edges(v, median)) {
        complete = true;  // every node of a regular lattice is present
        out = {fast->usable, fast->z_lo, fast->z_hi};
    } else {
        LatticeEdges edges(v, nodes);
        complete = edges.run(median, out.usable, no_cell);
        out.z_lo = edges.z_lo_;
        out.z_hi = edges.z_hi_;
    }
    if (!complete) lattice_mesh::throw_no_complete_cell();
    return out;
}

// Every edge of a lattice with node positions from arrays into the median, and the
// leaves of its hierarchy: tiles of kTile x kTile cells that hold a usable triangle,
// in Morton order, with their boxes.
struct Leaves {
    std::vector<std::uint64_t> ids;
    std::vector<Box> boxes;
};
Leaves lattice_tiles(const IntersectionView& v, const LatticeNodes& nodes, SquaredLengthMedian& median,
                     std::uint64_t& tiles_j) {
    const std::uint64_t ci = v.ncol - 1, cj = v.nrow - 1;
    const std::uint64_t ti_n = (ci + kTile - 1) / kTile, tj_n = (cj + kTile - 1) / kTile;
    tiles_j = tj_n;
    // Tile boxes from the corners of the usable triangles of their cells.
    std::vector<Box> all_boxes(static_cast<std::size_t>(ti_n * tj_n), empty_box());
    bool usable = false;
    const bool complete =
        LatticeEdges(v, nodes).run(median, usable,
                                   [&](std::uint64_t i, std::uint64_t j, const Point3& a, const Point3& b,
                                       const Point3& c, const Point3& d, bool t0, bool t1) {
                                       Box& box = all_boxes[(i / kTile) * tj_n + j / kTile];
                                       extend(box, a);
                                       extend(box, d);
                                       extend(box, t0 ? b : a);
                                       extend(box, t1 ? c : a);
                                   });
    std::vector<Box> tile_boxes;
    std::vector<std::pair<std::uint64_t, std::uint64_t>> order;  // (Morton key, leaf id)
    for (std::uint64_t ti = 0; ti < ti_n; ++ti)
        for (std::uint64_t tj = 0; tj < tj_n; ++tj) {
            const Box& box = all_boxes[ti * tj_n + tj];
            if (is_empty(box)) continue;
            order.emplace_back(morton(ti, tj), ti * tj_n + tj);
            tile_boxes.push_back(box);
        }
    std::vector<Box>().swap(all_boxes);
    if (!complete) lattice_mesh::throw_no_complete_cell();
    // Leaves in Morton order of their tiles.
    std::vector<std::uint64_t> rank(order.size());
    for (std::size_t k = 0; k < rank.size(); ++k) rank[k] = k;
    std::sort(rank.begin(), rank.end(), [&](std::uint64_t a, std::uint64_t b) { return order[a] < order[b]; });
    Leaves out;
    out.ids.reserve(rank.size());
    out.boxes.reserve(rank.size() + rank.size() / (kFanout - 1) + 2);
    for (std::uint64_t r : rank) {
        out.ids.push_back(order[r].second);
        out.boxes.push_back(tile_boxes[r]);
    }
    return out;
}

// The centre of a triangle's xy box.
std::pair<double, double> box_centre(const Candidate& t) {
    const double cx = (std::min({t.a.x, t.b.x, t.c.x}) + std::max({t.a.x, t.b.x, t.c.x})) / 2;
    const double cy = (std::min({t.a.y, t.b.y, t.c.y}) + std::max({t.a.y, t.b.y, t.c.y})) / 2;
    return {cx, cy};
}

// The usable triangles of a triangles view, their edges streamed into the median (its
// bounds from a sample when there are many); the mesh scale through `scale`.
std::vector<std::uint64_t> usable_triangles(const IntersectionView& v, double& scale, double& x0, double& y0,
                                            double& x1, double& y1) {
    SquaredLengthMedian median;
    const auto add = [&](double sq, unsigned count) { median.add(sq, count); };
    const std::uint64_t count = v.triangles.size();
    Candidate t;
    if (count >= kSampleFrom) {
        const auto sample = [&](double sq, unsigned n) { median.sample(sq, n); };
        const std::vector<std::uint64_t> drawn = draws(count);
        for (std::uint64_t k : drawn)
            if (usable_triangle(v, k, t)) triangle_edges(t, sample);
        median.set_bounds(drawn.size());
    } else
        median.collect_all();
    x0 = kInf, y0 = kInf, x1 = -kInf, y1 = -kInf;
    std::vector<std::uint64_t> usable;
    for (std::uint64_t k = 0; k < count; ++k) {
        if (!usable_triangle(v, k, t)) continue;
        usable.push_back(k);
        triangle_edges(t, add);
        const auto [cx, cy] = box_centre(t);
        x0 = std::min(x0, cx);
        x1 = std::max(x1, cx);
        y0 = std::min(y0, cy);
        y1 = std::max(y1, cy);
    }
    scale = median.settle([&](bool) {
        for (std::uint64_t k : usable) {
            usable_triangle(v, k, t);
            triangle_edges(t, add);
        }
    });
    return usable;
}

// The leaves of a triangles view's hierarchy: its usable triangles ordered along a
// Morton curve of their box centres over [x0, x1] x [y0, y1], and the box of every
// kFanout consecutive ones.
Leaves triangle_leaves(const IntersectionView& v, std::vector<std::uint64_t> usable, double x0, double y0, double x1,
                       double y1) {
    const auto cell_of = [](double v, double lo, double hi) -> std::uint64_t {
        const double f = hi > lo ? (v - lo) / (hi - lo) : 0.0;
        if (!(f > 0)) return 0;
        if (f >= 1) return 0xFFFFFFFFu;
        return static_cast<std::uint64_t>(f * 4294967295.0);
    };
    Candidate t;
    std::vector<std::pair<std::uint64_t, std::uint64_t>> order;  // (Morton key, triangle)
    order.reserve(usable.size());
    for (std::uint64_t k : usable) {
        usable_triangle(v, k, t);
        const auto [cx, cy] = box_centre(t);
        order.emplace_back(morton(cell_of(cx, x0, x1), cell_of(cy, y0, y1)), k);
    }
    std::vector<std::uint64_t>().swap(usable);
    std::sort(order.begin(), order.end());
    Leaves out;
    out.ids.reserve(order.size());
    for (const auto& [key, k] : order) out.ids.push_back(k);
    const std::size_t n_leaves = (order.size() + kFanout - 1) / kFanout;
    out.boxes.reserve(n_leaves + n_leaves / (kFanout - 1) + 2);
    for (std::size_t leaf = 0; leaf < n_leaves; ++leaf) {
        Box box = empty_box();
        for (std::size_t k = leaf * kFanout; k < std::min(order.size(), leaf * kFanout + kFanout); ++k) {
            usable_triangle(v, out.ids[k], t);
            extend(box, t.a);
            extend(box, t.b);
            extend(box, t.c);
        }
        out.boxes.push_back(box);
    }
    return out;
}

}  // namespace

std::shared_ptr<const Index> Index::build(const IntersectionView& v, bool defer) {
    auto index = std::make_shared<Index>();
    index->source_ = source_of(v);
    if (v.form == IntersectionView::Form::Lattice)
        index->build_lattice(v, defer);
    else
        index->build_triangles(v);
    index->build_levels();
    return index;
}

void Index::build_lattice(const IntersectionView& v, bool defer) {
    if (!lattice_shaped(v)) throw InternalError("intersection view: arrays not shaped as the lattice");
    const LatticeNodes nodes(v);
    check_lattice_mesh(v, nodes);
    if (v.regular && defer)
        if (const std::optional<double> floor = regular_edge_floor(v); floor && has_counted_edge(v, nodes)) {
            // The mesh scale waits until a path asks for it (mesh_scale): a piece of a
            // path no longer than a quarter of the floor is never split for its
            // length, whatever the scale. The range of the values, which rejects a
            // query at once, waits too (end_call).
            any_ = true;
            deferred_ = true;
            floor_ = *floor;
            set_walk(v, -kInf, kInf);
            return;
        }
    SquaredLengthMedian median;
    bound_lattice_median(v, nodes, median);
    if (v.regular) {
        // A query outside the range of the finite values meets no triangle.
        const RegularPass pass = regular_pass(v, nodes, median);
        any_ = pass.usable;
        set_walk(v, pass.z_lo, pass.z_hi);
    } else {
        Leaves leaves = lattice_tiles(v, nodes, median, tiles_j_);
        leaves_ = std::move(leaves.ids);
        boxes_ = std::move(leaves.boxes);
        any_ = !boxes_.empty();
    }
    // Where the sample's bounds missed the median, every edge again (the regular pass
    // where it applies), with bounds farther out, then with every square kept.
    scale_ = median.settle([&](bool all) {
        bool usable = false;
        if (all || !(v.regular && stream_regular_edges(v, median))) LatticeEdges(v, nodes).run(median, usable, no_cell);
    });
}

void Index::build_triangles(const IntersectionView& v) {
    double x0, y0, x1, y1;
    std::vector<std::uint64_t> usable = usable_triangles(v, scale_, x0, y0, x1, y1);
    Leaves leaves = triangle_leaves(v, std::move(usable), x0, y0, x1, y1);
    leaves_ = std::move(leaves.ids);
    boxes_ = std::move(leaves.boxes);
    any_ = !boxes_.empty();
}

void Index::build_levels() {
    level_begin_.assign(1, 0);
    if (boxes_.empty()) return;
    std::size_t begin = 0, end = boxes_.size();
    while (end - begin > 1) {
        level_begin_.push_back(end);
        for (std::size_t k = begin; k < end; k += kFanout) {
            Box box = empty_box();
            for (std::size_t c = k; c < std::min(end, k + kFanout); ++c) extend(box, boxes_[c]);
            boxes_.push_back(box);
        }
        begin = end;
        end = boxes_.size();
    }
}

std::shared_ptr<const Index> Index::of(const IntersectableSurface& surface, const IntersectionView& view) {
    const IntersectionCache* cache = surface.intersection_cache();
    if (cache) {
        auto prep = std::dynamic_pointer_cast<const Index>(cache->load());
        if (prep && prep->built_from(view)) return prep;
    }
    std::shared_ptr<const Index> index = build(view);
    if (cache) cache->store(index);
    return index;
}

void Index::visit_leaf(const IntersectionView& v, std::uint64_t leaf, const Box& query,
                       std::vector<Candidate>& out) const {
    Candidate found[2];
    if (source_.form == IntersectionView::Form::Lattice) {
        const LatticeNodes nodes(v);
        const std::uint64_t tile = leaves_[leaf];
        const std::uint64_t ti = tile / tiles_j_, tj = tile % tiles_j_;
        const std::uint64_t ci = v.ncol - 1, cj = v.nrow - 1;
        bool complete = false;
        for (std::uint64_t j = tj * kTile; j < std::min(cj, tj * kTile + kTile); ++j)
            for (std::uint64_t i = ti * kTile; i < std::min(ci, ti * kTile + kTile); ++i) {
                const int n = nodes.cell(i, j, found, complete);
                for (int k = 0; k < n; ++k)
                    if (meets(found[k], query)) out.push_back(found[k]);
            }
        return;
    }
    for (std::size_t k = leaf * kFanout; k < std::min(leaves_.size(), leaf * kFanout + kFanout); ++k)
        if (usable_triangle(v, leaves_[k], found[0]) && meets(found[0], query)) out.push_back(found[0]);
}

void Index::walk_cells(const IntersectionView& v, const Box& query, std::vector<Candidate>& out) const {
    // The query's XY corners as fractional node indices; a cell (i, j) spans [i, i + 1]
    // x [j, j + 1] of them, so the cells that may meet the query are those whose span
    // meets the corners' range, widened by the rounding margin. A range that cannot be
    // mapped (not finite) is taken whole: the exact test below still decides.
    const double ox = v.lattice.xori, oy = v.lattice.yori;
    double u0 = kInf, u1 = -kInf, w0 = kInf, w1 = -kInf;
    const double x0 = query.lo[0] - ox, x1 = query.hi[0] - ox, y0 = query.lo[1] - oy, y1 = query.hi[1] - oy;
    if (std::isfinite(x0) && std::isfinite(x1) && std::isfinite(y0) && std::isfinite(y1)) {
        // Rounding is monotone: each extreme over the four corners is at the corner
        // the signs of the map's terms pick.
        u0 = (u_x_ < 0 ? x1 : x0) * u_x_ + (u_y_ < 0 ? y1 : y0) * u_y_;
        u1 = (u_x_ < 0 ? x0 : x1) * u_x_ + (u_y_ < 0 ? y0 : y1) * u_y_;
        w0 = (v_x_ < 0 ? x1 : x0) * v_x_ + (v_y_ < 0 ? y1 : y0) * v_y_;
        w1 = (v_x_ < 0 ? x0 : x1) * v_x_ + (v_y_ < 0 ? y0 : y1) * v_y_;
    } else
        for (const double dx : {x0, x1})
            for (const double dy : {y0, y1}) {
                const double u = dx * u_x_ + dy * u_y_, w = dx * v_x_ + dy * v_y_;
                u0 = std::min(u0, u);
                u1 = std::max(u1, u);
                w0 = std::min(w0, w);
                w1 = std::max(w1, w);
            }
    const auto span = [this](double lo, double hi, std::uint64_t cells, std::uint64_t& first, std::uint64_t& last) {
        const double n = static_cast<double>(cells);
        if (!(std::isfinite(lo) && std::isfinite(hi))) {
            first = 0;
            last = cells - 1;
            return true;
        }
        // floor(lo - margin) and floor(hi + margin) clamped to the cells, without
        // floor: for x >= 0 it is the conversion's truncation, below 0 the clamp.
        const double a = lo - margin_, b = hi + margin_;
        if (b < 0 || a >= n) return false;
        first = a > 0 ? static_cast<std::uint64_t>(a) : 0;
        last = b < n - 1 ? static_cast<std::uint64_t>(b) : cells - 1;
        return true;
    };
    std::uint64_t i0, i1, j0, j1;
    double z_lo = z_lo_, z_hi = z_hi_;
    if (deferred_ && range_known_.load(std::memory_order_acquire)) {
        z_lo = known_lo_;
        z_hi = known_hi_;
    }
    if (query.hi[2] < z_lo || query.lo[2] > z_hi) return;
    if (!span(u0, u1, v.ncol - 1, i0, i1) || !span(w0, w1, v.nrow - 1, j0, j1)) return;
    // Node positions (their rotation terms) only once a cell is read.
    std::optional<LatticeNodes> nodes;
    Candidate found[2];
    bool complete = false;
    const Array2D<double>& z = *v.z;
    for (std::uint64_t i = i0; i <= i1; ++i)
        for (std::uint64_t j = j0; j <= j1; ++j) {
            // A cell whose four values lie wholly above or below the query has no
            // triangle that meets it (a NaN value fails both tests: the cell is read).
            const double za = z(i, j), zb = z(i + 1, j), zc = z(i, j + 1), zd = z(i + 1, j + 1);
            if ((za < query.lo[2] && zb < query.lo[2] && zc < query.lo[2] && zd < query.lo[2]) ||
                (za > query.hi[2] && zb > query.hi[2] && zc > query.hi[2] && zd > query.hi[2]))
                continue;
            if (!nodes) nodes.emplace(v);
            const int n = nodes->cell(i, j, found, complete);
            for (int k = 0; k < n; ++k)
                if (meets(found[k], query)) out.push_back(found[k]);
        }
}

void Index::candidates(const IntersectionView& view, const Box& query, std::vector<Candidate>& out,
                       std::vector<std::uint64_t>& stack) const {
    if (walk_) {
        walk_cells(view, query, out);
        return;
    }
    if (boxes_.empty()) return;
    const std::size_t top = level_begin_.size() - 1;
    stack.clear();
    stack.push_back(static_cast<std::uint64_t>(top) << kLevelShift);
    constexpr std::uint64_t kIndexMask = (std::uint64_t{1} << kLevelShift) - 1;
    while (!stack.empty()) {
        const std::uint64_t e = stack.back();
        stack.pop_back();
        const std::size_t level = static_cast<std::size_t>(e >> kLevelShift);
        const std::uint64_t k = e & kIndexMask;
        if (!meets(boxes_[level_begin_[level] + k], query)) continue;
        if (level == 0) {
            visit_leaf(view, k, query, out);
            continue;
        }
        const std::size_t below = level_begin_[level] - level_begin_[level - 1];
        const std::uint64_t last = std::min<std::uint64_t>(below, k * kFanout + kFanout);
        for (std::uint64_t c = k * kFanout; c < last; ++c)
            stack.push_back((static_cast<std::uint64_t>(level - 1) << kLevelShift) | c);
    }
}

}  // namespace revazuv::surface_index
