#include "analysis/surface_index.hpp"

#include <algorithm>
#include <cmath>
#include <limits>
#include <utility>

#include "foundation/error.hpp"

namespace revazuv::surface_index {

namespace {

constexpr double kInf = std::numeric_limits<double>::infinity();
constexpr std::uint64_t kTile = 4;   // lattice cells per tile side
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
    return a.lo[0] <= q.hi[0] && a.hi[0] >= q.lo[0] && a.lo[1] <= q.hi[1] && a.hi[1] >= q.lo[1] &&
           a.lo[2] <= q.hi[2] && a.hi[2] >= q.lo[2];
}

bool meets(const Candidate& t, const Box& q) noexcept {
    Box b = empty_box();
    extend(b, t.a);
    extend(b, t.b);
    extend(b, t.c);
    return meets(b, q);
}

bool finite(const Point3& p) noexcept { return std::isfinite(p.x) && std::isfinite(p.y) && std::isfinite(p.z); }

double length(const Point3& a, const Point3& b) noexcept {
    const double dx = a.x - b.x, dy = a.y - b.y, dz = a.z - b.z;
    return std::sqrt(dx * dx + dy * dy + dz * dz);
}

// The three edge lengths of a usable triangle that enter the mesh scale.
void push_lengths(const Candidate& t, std::vector<double>& lengths) {
    for (double len : {length(t.b, t.a), length(t.c, t.b), length(t.a, t.c)})
        if (std::isfinite(len) && len > 0) lengths.push_back(len);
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

// The nodes of a lattice view. A regular lattice places node (i, j) exactly as
// Lattice::node_xy does, with its rotation terms computed once.
class LatticeNodes {
public:
    explicit LatticeNodes(const IntersectionView& v) noexcept : v_(v) {
        if (v.regular) {
            const Lattice& l = v.lattice;
            const double th = l.rotation * kDegToRad;
            const double c = std::cos(th), s = std::sin(th);
            const double f = l.yflip ? -1.0 : 1.0;
            ax_ = l.xinc * c;
            bx_ = f * l.yinc * s;
            ay_ = l.xinc * s;
            by_ = f * l.yinc * c;
        }
    }

    // The node's position and value; false when its x or y is not finite (the node
    // is absent from the mesh).
    bool node(std::uint64_t i, std::uint64_t j, Point3& p) const noexcept {
        double x, y;
        if (v_.regular) {
            const double fi = static_cast<double>(i), fj = static_cast<double>(j);
            x = v_.lattice.xori + fi * ax_ - fj * bx_;
            y = v_.lattice.yori + fi * ay_ + fj * by_;
        } else {
            x = (*v_.x)(i, j);
            y = (*v_.y)(i, j);
        }
        if (!std::isfinite(x) || !std::isfinite(y)) return false;
        p = {x, y, (*v_.z)(i, j)};
        return true;
    }

    // The usable triangles of cell (i, j) in mesh order; `complete` is set when all
    // four corners are present.
    int cell(std::uint64_t i, std::uint64_t j, Candidate* out, bool& complete) const noexcept {
        Point3 a, b, c, d;
        if (!node(i, j, a) || !node(i + 1, j, b) || !node(i, j + 1, c) || !node(i + 1, j + 1, d)) return 0;
        complete = true;
        const std::uint64_t key = (j * (v_.ncol - 1) + i) * 2;
        int n = 0;
        const auto put = [&](std::uint64_t k, const Point3& p, const Point3& q, const Point3& r) {
            if (!std::isfinite(p.z) || !std::isfinite(q.z) || !std::isfinite(r.z)) return;
            Candidate& t = out[n++];
            t.key = key + k;
            t.a = p;
            if (lattice_mesh::clockwise(p.x, p.y, q.x, q.y, r.x, r.y)) {
                t.b = r;
                t.c = q;
            } else {
                t.b = q;
                t.c = r;
            }
        };
        put(0, a, b, d);
        put(1, a, d, c);
        return n;
    }

private:
    const IntersectionView& v_;
    double ax_ = 0, bx_ = 0, ay_ = 0, by_ = 0;
};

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

double upper_median_length(std::vector<double>& lengths) {
    if (lengths.empty()) return 1.0;
    // The element at position floor(k/2) of the sorted lengths.
    const auto mid = lengths.begin() + static_cast<std::ptrdiff_t>(lengths.size() / 2);
    std::nth_element(lengths.begin(), mid, lengths.end());
    return *mid;
}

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

std::shared_ptr<const Index> Index::build(const IntersectionView& v) {
    auto index = std::make_shared<Index>();
    Index& ix = *index;
    ix.source_ = source_of(v);
    std::vector<double> lengths;
    std::vector<std::pair<std::uint64_t, std::uint64_t>> order;  // (Morton key, leaf id)

    if (v.form == IntersectionView::Form::Lattice) {
        if (!lattice_shaped(v)) throw InternalError("intersection view: arrays not shaped as the lattice");
        const LatticeNodes nodes(v);
        std::uint64_t present = 0;
        Point3 p;
        for (std::uint64_t j = 0; j < v.nrow; ++j)
            for (std::uint64_t i = 0; i < v.ncol; ++i) present += nodes.node(i, j, p);
        lattice_mesh::check_node_count(present);
        if (v.ncol < 2 || v.nrow < 2) lattice_mesh::throw_no_complete_cell();
        const std::uint64_t ci = v.ncol - 1, cj = v.nrow - 1;
        const std::uint64_t ti_n = (ci + kTile - 1) / kTile, tj_n = (cj + kTile - 1) / kTile;
        ix.tiles_j_ = tj_n;
        lengths.reserve(static_cast<std::size_t>(std::min<std::uint64_t>(ci * cj * 6, 1u << 26)));
        bool complete = false;
        Candidate cell[2];
        std::vector<Box> tile_boxes;
        for (std::uint64_t ti = 0; ti < ti_n; ++ti)
            for (std::uint64_t tj = 0; tj < tj_n; ++tj) {
                Box box = empty_box();
                for (std::uint64_t i = ti * kTile; i < std::min(ci, ti * kTile + kTile); ++i)
                    for (std::uint64_t j = tj * kTile; j < std::min(cj, tj * kTile + kTile); ++j) {
                        const int n = nodes.cell(i, j, cell, complete);
                        for (int k = 0; k < n; ++k) {
                            extend(box, cell[k].a);
                            extend(box, cell[k].b);
                            extend(box, cell[k].c);
                            push_lengths(cell[k], lengths);
                        }
                    }
                if (is_empty(box)) continue;
                order.emplace_back(morton(ti, tj), ti * tj_n + tj);
                tile_boxes.push_back(box);
            }
        if (!complete) lattice_mesh::throw_no_complete_cell();
        // Leaves in Morton order of their tiles.
        std::vector<std::uint64_t> rank(order.size());
        for (std::size_t k = 0; k < rank.size(); ++k) rank[k] = k;
        std::sort(rank.begin(), rank.end(), [&](std::uint64_t a, std::uint64_t b) { return order[a] < order[b]; });
        ix.leaves_.reserve(rank.size());
        ix.boxes_.reserve(rank.size() + rank.size() / (kFanout - 1) + 2);
        for (std::uint64_t r : rank) {
            ix.leaves_.push_back(order[r].second);
            ix.boxes_.push_back(tile_boxes[r]);
        }
    } else {
        // Usable triangles ordered along a Morton curve of their box centres.
        double x0 = kInf, y0 = kInf, x1 = -kInf, y1 = -kInf;
        std::vector<std::uint64_t> usable;
        Candidate t;
        for (std::uint64_t k = 0; k < v.triangles.size(); ++k) {
            if (!usable_triangle(v, k, t)) continue;
            usable.push_back(k);
            push_lengths(t, lengths);
            const double cx = (std::min({t.a.x, t.b.x, t.c.x}) + std::max({t.a.x, t.b.x, t.c.x})) / 2;
            const double cy = (std::min({t.a.y, t.b.y, t.c.y}) + std::max({t.a.y, t.b.y, t.c.y})) / 2;
            x0 = std::min(x0, cx);
            x1 = std::max(x1, cx);
            y0 = std::min(y0, cy);
            y1 = std::max(y1, cy);
        }
        const auto cell_of = [](double v, double lo, double hi) -> std::uint64_t {
            const double f = hi > lo ? (v - lo) / (hi - lo) : 0.0;
            if (!(f > 0)) return 0;
            if (f >= 1) return 0xFFFFFFFFu;
            return static_cast<std::uint64_t>(f * 4294967295.0);
        };
        order.reserve(usable.size());
        for (std::uint64_t k : usable) {
            usable_triangle(v, k, t);
            const double cx = (std::min({t.a.x, t.b.x, t.c.x}) + std::max({t.a.x, t.b.x, t.c.x})) / 2;
            const double cy = (std::min({t.a.y, t.b.y, t.c.y}) + std::max({t.a.y, t.b.y, t.c.y})) / 2;
            order.emplace_back(morton(cell_of(cx, x0, x1), cell_of(cy, y0, y1)), k);
        }
        std::vector<std::uint64_t>().swap(usable);
        std::sort(order.begin(), order.end());
        ix.leaves_.reserve(order.size());
        for (const auto& [key, k] : order) ix.leaves_.push_back(k);
        const std::size_t n_leaves = (order.size() + kFanout - 1) / kFanout;
        ix.boxes_.reserve(n_leaves + n_leaves / (kFanout - 1) + 2);
        for (std::size_t leaf = 0; leaf < n_leaves; ++leaf) {
            Box box = empty_box();
            for (std::size_t k = leaf * kFanout; k < std::min(order.size(), leaf * kFanout + kFanout); ++k) {
                usable_triangle(v, ix.leaves_[k], t);
                extend(box, t.a);
                extend(box, t.b);
                extend(box, t.c);
            }
            ix.boxes_.push_back(box);
        }
    }
    ix.any_ = !ix.boxes_.empty();
    ix.scale_ = upper_median_length(lengths);
    ix.build_levels();
    return index;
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

void Index::candidates(const IntersectionView& view, const Box& query, std::vector<Candidate>& out,
                       std::vector<std::uint64_t>& stack) const {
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
