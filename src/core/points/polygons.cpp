#include "core/points/polygons.hpp"

#include <algorithm>
#include <cmath>
#include <limits>

#include <boost/geometry.hpp>
#include <boost/geometry/index/rtree.hpp>
#include <boost/iterator/function_output_iterator.hpp>
#include <fmt/format.h>

#include "core/points/attr_columns.hpp"
#include "core/float_order.hpp"
#include "foundation/error.hpp"
#include "foundation/predicates.hpp"
#include "io/cps3.hpp"
#include "io/vector_readers.hpp"
#include "io/xyz.hpp"

namespace revazuv {

namespace {

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
constexpr double kInf = std::numeric_limits<double>::infinity();

bool same_vertex(const NodeXY& a, const NodeXY& b) noexcept { return a[0] == b[0] && a[1] == b[1]; }

PolygonSet with_history(PolygonSet set, const std::string& entry) {
    set.history = OperationHistory::from_entry(entry);
    return set;
}

// Exterior bounding box of one polygon: (xmin, ymin, xmax, ymax), NaN-free vertices only.
std::array<double, 4> ring_box(const PlanarRing& ring) noexcept {
    double x0 = kInf, y0 = kInf, x1 = -kInf, y1 = -kInf;
    for (const auto& v : ring) {
        x0 = std::fmin(x0, v[0]);
        x1 = std::fmax(x1, v[0]);
        y0 = std::fmin(y0, v[1]);
        y1 = std::fmax(y1, v[1]);
    }
    return {x0, y0, x1, y1};
}

PlanarRing read_ring(serial::Decoder& d) {
    const std::uint64_t n = d.count(16);
    PlanarRing ring;
    ring.reserve(serial::reserve_hint<NodeXY>(n));
    for (std::uint64_t k = 0; k < n; ++k) {
        const double x = d.f64();
        const double y = d.f64();
        ring.push_back({x, y});
    }
    return ring;
}

void write_ring(serial::Encoder& e, const PlanarRing& ring) {
    e.u64(ring.size());
    for (const auto& v : ring) {
        e.f64(v[0]);
        e.f64(v[1]);
    }
}

}  // namespace

namespace {

// One side (a, b) of a ring against the point: true when the point lies on it;
// otherwise adds its crossing of the point's rightward ray to the winding number.
// Only sides whose closed y-range holds y can do either.
inline bool side_step(const NodeXY& a, const NodeXY& b, double x, double y, int& winding) noexcept {
    if (std::fmin(a[0], b[0]) <= x && x <= std::fmax(a[0], b[0]) && std::fmin(a[1], b[1]) <= y &&
        y <= std::fmax(a[1], b[1]) && predicates::orient2d(a[0], a[1], b[0], b[1], x, y) == 0)
        return true;
    if (a[1] <= y) {
        if (b[1] > y && predicates::orient2d(a[0], a[1], b[0], b[1], x, y) > 0) ++winding;  // upward, point left
    } else if (b[1] <= y && predicates::orient2d(a[0], a[1], b[0], b[1], x, y) < 0) {
        --winding;  // downward, point right
    }
    return false;
}

}  // namespace

RingSide classify_point(std::span<const NodeXY> ring, double x, double y) noexcept {
    const std::size_t n = ring.size();
    if (n == 0) return RingSide::Outside;
    int winding = 0;
    for (std::size_t k = 0; k < n; ++k)
        if (side_step(ring[k], ring[k + 1 < n ? k + 1 : 0], x, y, winding)) return RingSide::Boundary;
    return winding != 0 ? RingSide::Inside : RingSide::Outside;
}

double signed_ring_area(std::span<const NodeXY> ring) noexcept {
    if (ring.size() < 3 || !same_vertex(ring.front(), ring.back())) return 0;
    const double x0 = ring[0][0], y0 = ring[0][1];
    double sum = 0;
    for (std::size_t k = 0; k + 1 < ring.size(); ++k) {
        const double ax = ring[k][0] - x0, ay = ring[k][1] - y0;
        const double bx = ring[k + 1][0] - x0, by = ring[k + 1][1] - y0;
        sum += ax * by - bx * ay;
    }
    return sum / 2;
}

namespace {

// The ring's (x, y) vertices, closed by a copy of the first when the last differs.
PlanarRing closed_planar(const Ring& r) {
    PlanarRing out;
    out.reserve(r.size() + 1);
    for (const auto& v : r) out.push_back({v.x, v.y});
    if (!out.empty() && !same_vertex(out.front(), out.back())) out.push_back(out.front());
    return out;
}

}  // namespace

PolygonSet PolygonSet::from_rings(RingList rings) {
    PolygonSet set;
    for (auto& r : rings) {
        if (r.size() <= 2) continue;
        set.polygons.push_back(Polygon{closed_planar(r), {}});
    }
    set.history = OperationHistory::from_entry("polygons.from_rings");
    return set;
}

PolygonSet PolygonSet::from_polygon_data(RingPolygons polygons) {
    PolygonSet set;
    for (const auto& rp : polygons) {
        if (rp.exterior.size() <= 2) continue;
        Polygon p{closed_planar(rp.exterior), {}};
        for (const auto& h : rp.holes)
            if (h.size() > 2) p.holes.push_back(closed_planar(h));
        set.polygons.push_back(std::move(p));
    }
    set.history = OperationHistory::from_entry("polygons.from_rings");
    return set;
}

PolygonSet PolygonSet::from_grid_geometry(const Lattice& geometry) {
    const std::uint64_t ic = geometry.ncol > 0 ? geometry.ncol - 1 : 0;
    const std::uint64_t jc = geometry.nrow > 0 ? geometry.nrow - 1 : 0;
    Ring ring;
    for (auto [i, j] :
         {std::pair{std::uint64_t{0}, std::uint64_t{0}}, {ic, std::uint64_t{0}}, {ic, jc}, {std::uint64_t{0}, jc}}) {
        const auto [x, y] = geometry.node_xy(i, j);
        ring.push_back({x, y, 0});
    }
    RingList rings;
    rings.push_back(std::move(ring));
    return with_history(from_rings(std::move(rings)), "polygons.from_grid_geometry");
}

std::optional<PolygonSet> PolygonSet::convex_hull_xy(std::vector<NodeXY> points) {
    if (points.size() < 2) return std::nullopt;
    std::sort(points.begin(), points.end(), [](const NodeXY& a, const NodeXY& b) {
        const auto ax = total_order_key(a[0]), bx = total_order_key(b[0]);
        return ax != bx ? ax < bx : total_order_key(a[1]) < total_order_key(b[1]);
    });
    points.erase(std::unique(points.begin(), points.end(), same_vertex), points.end());
    if (points.size() < 3) return std::nullopt;

    // Drops the chain's last point while it does not turn left of (a, b) -> p.
    auto build = [](auto first, auto last) {
        std::vector<NodeXY> chain;
        for (auto it = first; it != last; ++it) {
            const NodeXY& p = *it;
            while (chain.size() >= 2) {
                const NodeXY& a = chain[chain.size() - 2];
                const NodeXY& b = chain.back();
                if (predicates::orient2d(a[0], a[1], b[0], b[1], p[0], p[1]) <= 0)
                    chain.pop_back();
                else
                    break;
            }
            chain.push_back(p);
        }
        return chain;
    };
    std::vector<NodeXY> lower = build(points.begin(), points.end());
    const std::vector<NodeXY> upper = build(points.rbegin(), points.rend());
    lower.pop_back();
    lower.insert(lower.end(), upper.begin(), upper.end());
    if (lower.size() < 3) return std::nullopt;

    Ring ring;
    ring.reserve(lower.size());
    for (const auto& v : lower) ring.push_back({v[0], v[1], 0});
    RingList rings;
    rings.push_back(std::move(ring));
    return with_history(from_rings(std::move(rings)), "polygons.convex_hull_xy");
}

std::vector<double> PolygonSet::area_values() const {
    std::vector<double> out;
    out.reserve(polygons.size());
    for (const auto& p : polygons) {
        double holes = 0;
        for (const auto& h : p.holes) holes += std::fabs(signed_ring_area(h));
        out.push_back(std::fabs(std::fabs(signed_ring_area(p.exterior)) - holes));
    }
    return out;
}

double PolygonSet::area() const noexcept {
    double total = 0;
    for (const auto& p : polygons) {
        double holes = 0;
        for (const auto& h : p.holes) holes += std::fabs(signed_ring_area(h));
        total += std::fabs(std::fabs(signed_ring_area(p.exterior)) - holes);
    }
    return total;
}

std::array<double, 4> PolygonSet::bbox() const noexcept {
    double x0 = kInf, y0 = kInf, x1 = -kInf, y1 = -kInf;
    bool any = false;
    for (const auto& p : polygons) {
        if (p.exterior.empty()) continue;
        any = true;
        const auto b = ring_box(p.exterior);
        x0 = std::fmin(x0, b[0]);
        y0 = std::fmin(y0, b[1]);
        x1 = std::fmax(x1, b[2]);
        y1 = std::fmax(y1, b[3]);
    }
    if (!any) return {kNaN, kNaN, kNaN, kNaN};
    return {x0, y0, x1, y1};
}

RingList PolygonSet::rings() const {
    RingList out;
    out.reserve(polygons.size());
    for (const auto& p : polygons) {
        Ring r;
        r.reserve(p.exterior.size());
        for (const auto& v : p.exterior) r.push_back({v[0], v[1], 0});
        out.push_back(std::move(r));
    }
    return out;
}

namespace {

namespace bg = boost::geometry;
namespace bgi = boost::geometry::index;

// The edges of one ring sorted into bands of y, so that a winding test walks only
// the sides whose y-range can hold the point's y. The band of a y value is a
// non-decreasing function of y, so a side whose closed y-range holds y is listed in
// the band of y: the test sees every side classify_point would count.
class RingEdges {
public:
    // Rings shorter than this, or with a coordinate that is not finite, are walked whole.
    static constexpr std::size_t kMinSides = 32;

    static std::optional<RingEdges> of(const PlanarRing& ring) {
        const std::size_t n = ring.size();
        if (n < kMinSides) return std::nullopt;
        double y0 = kInf, y1 = -kInf;
        for (const auto& v : ring) {
            if (!std::isfinite(v[0]) || !std::isfinite(v[1])) return std::nullopt;
            y0 = std::min(y0, v[1]);
            y1 = std::max(y1, v[1]);
        }
        RingEdges e;
        e.y0_ = y0;
        e.y1_ = y1;
        // About one band per two sides; fewer when long sides would be listed in too
        // many bands (at most four entries a side on the whole).
        for (std::size_t bands = std::max<std::size_t>(1, n / 2);; bands = std::max<std::size_t>(1, bands / 4)) {
            e.bands_ = bands;
            e.inv_ = y1 > y0 ? static_cast<double>(bands) / (y1 - y0) : 0;
            std::vector<std::uint32_t> count(bands + 1, 0);
            std::size_t total = 0;
            for (std::size_t k = 0; k < n; ++k) {
                const auto [b0, b1] = e.band_span(ring[k], ring[k + 1 < n ? k + 1 : 0]);
                total += b1 - b0 + 1;
            }
            if (total > 4 * n && bands > 1) continue;
            e.start_.assign(bands + 1, 0);
            for (std::size_t k = 0; k < n; ++k) {
                const auto [b0, b1] = e.band_span(ring[k], ring[k + 1 < n ? k + 1 : 0]);
                for (std::size_t b = b0; b <= b1; ++b) ++e.start_[b + 1];
            }
            for (std::size_t b = 0; b < bands; ++b) e.start_[b + 1] += e.start_[b];
            e.sides_.resize(total);
            std::vector<std::uint32_t> at(e.start_.begin(), e.start_.end() - 1);
            for (std::size_t k = 0; k < n; ++k) {
                const auto [b0, b1] = e.band_span(ring[k], ring[k + 1 < n ? k + 1 : 0]);
                for (std::size_t b = b0; b <= b1; ++b) e.sides_[at[b]++] = static_cast<std::uint32_t>(k);
            }
            return e;
        }
    }

    // The same answer as classify_point on the ring the edges were built from.
    RingSide classify(std::span<const NodeXY> ring, double x, double y) const noexcept {
        if (!(y >= y0_ && y <= y1_)) return RingSide::Outside;
        const std::size_t b = band(y);
        const std::size_t n = ring.size();
        int winding = 0;
        for (std::uint32_t k = start_[b]; k < start_[b + 1]; ++k) {
            const std::size_t s = sides_[k];
            if (side_step(ring[s], ring[s + 1 < n ? s + 1 : 0], x, y, winding)) return RingSide::Boundary;
        }
        return winding != 0 ? RingSide::Inside : RingSide::Outside;
    }

private:
    std::size_t band(double y) const noexcept {
        const double f = std::floor((y - y0_) * inv_);
        if (!(f > 0)) return 0;
        if (f >= static_cast<double>(bands_ - 1)) return bands_ - 1;
        return static_cast<std::size_t>(f);
    }
    std::pair<std::size_t, std::size_t> band_span(const NodeXY& a, const NodeXY& b) const noexcept {
        return {band(std::min(a[1], b[1])), band(std::max(a[1], b[1]))};
    }

    double y0_ = 0, y1_ = 0, inv_ = 0;
    std::size_t bands_ = 1;
    std::vector<std::uint32_t> start_;  // sides of band b: sides_[start_[b] .. start_[b + 1])
    std::vector<std::uint32_t> sides_;
};

using BPoint = bg::model::point<double, 2, bg::cs::cartesian>;
using BBox = bg::model::box<BPoint>;
using BoxEntry = std::pair<BBox, std::uint32_t>;

// A ring with its box and, when long, its edge index.
struct IndexedRing {
    std::array<double, 4> box;
    std::optional<RingEdges> edges;

    explicit IndexedRing(const PlanarRing& ring) : box(ring_box(ring)), edges(RingEdges::of(ring)) {}

    RingSide classify(const PlanarRing& ring, double x, double y) const noexcept {
        // The box holds every finite vertex; a ring with a NaN vertex is walked whole.
        if (edges && (x < box[0] || x > box[2] || y < box[1] || y > box[3])) return RingSide::Outside;
        return edges ? edges->classify(ring, x, y) : classify_point(ring, x, y);
    }
};

}  // namespace

struct PolygonIndex {
    bgi::rtree<BoxEntry, bgi::rstar<16>> boxes;
    std::vector<IndexedRing> exteriors;           // one per polygon
    std::vector<std::vector<IndexedRing>> holes;  // one list per polygon

    explicit PolygonIndex(const std::vector<Polygon>& polygons) {
        std::vector<BoxEntry> entries;
        exteriors.reserve(polygons.size());
        holes.resize(polygons.size());
        for (std::size_t k = 0; k < polygons.size(); ++k) {
            const Polygon& p = polygons[k];
            exteriors.emplace_back(p.exterior);
            const auto& b = exteriors.back().box;
            // A polygon without a finite vertex holds nothing the box could find.
            if (!p.exterior.empty() && b[0] <= b[2] && b[1] <= b[3])
                entries.emplace_back(BBox(BPoint(b[0], b[1]), BPoint(b[2], b[3])), static_cast<std::uint32_t>(k));
            holes[k].reserve(p.holes.size());
            for (const auto& h : p.holes) holes[k].emplace_back(h);
        }
        boxes = bgi::rtree<BoxEntry, bgi::rstar<16>>(entries.begin(), entries.end());
    }

    bool polygon_contains(const std::vector<Polygon>& polygons, std::size_t k, double x, double y) const noexcept {
        const Polygon& p = polygons[k];
        if (exteriors[k].classify(p.exterior, x, y) != RingSide::Inside) return false;
        for (std::size_t h = 0; h < p.holes.size(); ++h)
            if (holes[k][h].classify(p.holes[h], x, y) != RingSide::Outside) return false;
        return true;
    }

    bool contains(const std::vector<Polygon>& polygons, double x, double y) const {
        bool found = false;
        // Polygons whose box holds the point (boxes with NaN sides hold nothing).
        boxes.query(bgi::intersects(BPoint(x, y)), boost::make_function_output_iterator([&](const BoxEntry& e) {
                        if (!found && polygon_contains(polygons, e.second, x, y)) found = true;
                    }));
        return found;
    }
};

namespace {

std::shared_ptr<const PolygonIndex> index_of(const PolygonSet& set) {
    return set.index_slot.get(PolygonSet::IndexKey{set.polygons.data(), set.polygons.size()},
                              [&] { return PolygonIndex(set.polygons); });
}

// One item of a lattice column's scan, in the column's index coordinate t (the
// node row j sits at t = j): a crossing of a ring side with the column, or a
// stretch of the column within rounding distance of a side, whose nodes get the
// exact test.
struct ScanItem {
    double t0, t1;          // crossing: t0 == t1; stretch: t0 <= t1
    std::uint32_t polygon;  // crossing: polygon index
    std::uint32_t ring;     // crossing: 0 exterior, h + 1 hole h
    std::int32_t delta;     // crossing: +1 or -1; stretch: 0
};

}  // namespace

bool PolygonSet::contains(double x, double y) const {
    if (polygons.empty()) return false;
    return index_of(*this)->contains(polygons, x, y);
}

std::vector<std::uint8_t> PolygonSet::contains_all(std::span<const NodeXY> points) const {
    std::vector<std::uint8_t> out(points.size(), 0);
    if (polygons.empty()) return out;
    const std::shared_ptr<const PolygonIndex> index = index_of(*this);
    for (std::size_t k = 0; k < points.size(); ++k) out[k] = index->contains(polygons, points[k][0], points[k][1]);
    return out;
}

std::vector<std::uint8_t> PolygonSet::contains_lattice_plain(const Lattice& geometry, std::uint64_t ncol,
                                                             std::uint64_t nrow) const {
    std::vector<std::uint8_t> out(static_cast<std::size_t>(ncol * nrow), 0);
    if (polygons.empty()) return out;
    const std::shared_ptr<const PolygonIndex> index = index_of(*this);
    for (std::uint64_t i = 0; i < ncol; ++i)
        for (std::uint64_t j = 0; j < nrow; ++j) {
            const auto [x, y] = geometry.node_xy(i, j);
            out[i * nrow + j] = index->contains(polygons, x, y);
        }
    return out;
}

std::vector<std::uint8_t> PolygonSet::contains_lattice(const Lattice& geometry, std::uint64_t ncol,
                                                       std::uint64_t nrow) const {
    if (polygons.empty() || ncol == 0 || nrow == 0) return std::vector<std::uint8_t>(ncol * nrow, 0);
    // Ring vertices in lattice index coordinates (s, t): node (i, j) sits at (i, j).
    // node_xy is x = xori + s*ax - t*bx, y = yori + s*ay + t*by.
    const LatticePlacer place(geometry);
    const double det = place.ax * place.by + place.bx * place.ay;
    double reach = std::fabs(geometry.xori) + std::fabs(geometry.yori);
    bool usable = std::isfinite(det) && det != 0 && std::isfinite(reach) && polygons.size() < (1u << 31);
    for (const Polygon& p : polygons) {
        if (p.holes.size() >= (1u << 31)) usable = false;
        auto scan = [&](const PlanarRing& r) {
            for (const auto& v : r) {
                if (!std::isfinite(v[0]) || !std::isfinite(v[1])) usable = false;
                reach = std::max(reach, std::fabs(v[0]) + std::fabs(v[1]));
            }
        };
        scan(p.exterior);
        for (const auto& h : p.holes) scan(h);
    }
    if (!usable) return contains_lattice_plain(geometry, ncol, nrow);
    const double inv = 1 / det;
    const auto to_st = [&](const NodeXY& v) {
        const double dx = v[0] - place.xori, dy = v[1] - place.yori;
        return std::array<double, 2>{(place.by * dx + place.bx * dy) * inv, (place.ax * dy - place.ay * dx) * inv};
    };
    // Rounding distance in index units: the positions node_xy gives and the mapped
    // vertices are each off by a few ulps of the coordinates' size; a wide margin
    // costs only a few more exact tests.
    const double spacing = std::min(std::hypot(place.ax, place.ay), std::hypot(place.bx, place.by));
    const double eps = 1e-9 * (reach / spacing + static_cast<double>(ncol + nrow)) + 1e-9;
    if (!std::isfinite(eps) || eps > 0.25) return contains_lattice_plain(geometry, ncol, nrow);

    // Columns a side meets: those within eps of its s-range, clipped to the lattice.
    const double last_col = static_cast<double>(ncol - 1);
    const auto columns = [&](double s0, double s1) -> std::pair<std::uint64_t, std::uint64_t> {
        const double lo = std::max(0.0, std::ceil(std::min(s0, s1) - eps));
        const double hi = std::min(last_col, std::floor(std::max(s0, s1) + eps));
        if (!(lo <= hi)) return {1, 0};
        return {static_cast<std::uint64_t>(lo), static_cast<std::uint64_t>(hi)};
    };
    // Every side of every ring, mapped, column by column: `f(column, item)`.
    std::vector<std::array<double, 2>> st;
    const auto each_item = [&](auto&& f) {
        for (std::size_t k = 0; k < polygons.size(); ++k) {
            const Polygon& p = polygons[k];
            for (std::size_t r = 0; r <= p.holes.size(); ++r) {
                const PlanarRing& ring = r == 0 ? p.exterior : p.holes[r - 1];
                const std::size_t n = ring.size();
                st.resize(n);
                for (std::size_t v = 0; v < n; ++v) st[v] = to_st(ring[v]);
                for (std::size_t v = 0; v < n; ++v) {
                    const auto& a = st[v];
                    const auto& b = st[v + 1 < n ? v + 1 : 0];
                    const auto [c0, c1] = columns(a[0], b[0]);
                    const double ds = b[0] - a[0];
                    for (std::uint64_t c = c0; c <= c1 && c0 <= c1; ++c) {
                        const double col = static_cast<double>(c);
                        // The stretch of the side within eps of the column.
                        double t0, t1;
                        if (std::fabs(ds) <= 2 * eps) {
                            t0 = std::min(a[1], b[1]);
                            t1 = std::max(a[1], b[1]);
                        } else {
                            const double u0 = std::clamp((col - eps - a[0]) / ds, 0.0, 1.0);
                            const double u1 = std::clamp((col + eps - a[0]) / ds, 0.0, 1.0);
                            const double ta = a[1] + u0 * (b[1] - a[1]), tb = a[1] + u1 * (b[1] - a[1]);
                            t0 = std::min(ta, tb);
                            t1 = std::max(ta, tb);
                        }
                        // Only a stretch that holds a node row needs the exact test.
                        if (std::ceil(t0 - eps) <= std::floor(t1 + eps)) f(c, ScanItem{t0 - eps, t1 + eps, 0, 0, 0});
                        // The crossing, half-open in s as the winding test is in y.
                        const int delta = (a[0] <= col && b[0] > col) ? 1 : (b[0] <= col && a[0] > col) ? -1 : 0;
                        if (delta != 0) {
                            const double t = a[1] + (col - a[0]) / ds * (b[1] - a[1]);
                            f(c, ScanItem{t, t, static_cast<std::uint32_t>(k), static_cast<std::uint32_t>(r), delta});
                        }
                    }
                }
            }
        }
    };
    // Two passes: count the items of each column, then place them.
    std::vector<std::size_t> start(static_cast<std::size_t>(ncol) + 1, 0);
    each_item([&](std::uint64_t c, const ScanItem&) { ++start[c + 1]; });
    for (std::size_t c = 0; c < ncol; ++c) start[c + 1] += start[c];
    // Sides that cross many columns each can list more items than the lattice has
    // nodes; then the node-by-node test costs no more and needs no such memory.
    if (start.back() > 2 * ncol * nrow + (std::size_t{1} << 20)) return contains_lattice_plain(geometry, ncol, nrow);
    std::vector<ScanItem> items(start.back());
    {
        std::vector<std::size_t> at(start.begin(), start.end() - 1);
        each_item([&](std::uint64_t c, const ScanItem& it) { items[at[c]++] = it; });
    }

    std::vector<std::uint8_t> out(static_cast<std::size_t>(ncol * nrow), 0);
    const std::shared_ptr<const PolygonIndex> index = index_of(*this);
    const double last_row = static_cast<double>(nrow - 1);
    // Rows [ceil(t0), floor(t1)] clipped to the lattice; empty when first > last.
    const auto rows = [&](double t0, double t1) -> std::pair<std::uint64_t, std::uint64_t> {
        const double lo = std::max(0.0, std::ceil(t0));
        const double hi = std::min(last_row, std::floor(t1));
        if (!(lo <= hi)) return {1, 0};
        return {static_cast<std::uint64_t>(lo), static_cast<std::uint64_t>(hi)};
    };
    std::vector<int> winding;  // per ring of the polygon being swept
    for (std::uint64_t c = 0; c < ncol; ++c) {
        const auto first = items.begin() + static_cast<std::ptrdiff_t>(start[c]);
        const auto last = items.begin() + static_cast<std::ptrdiff_t>(start[c + 1]);
        // Crossings first, by polygon then t; stretches after them.
        const auto mid = std::partition(first, last, [](const ScanItem& it) { return it.delta != 0; });
        std::sort(first, mid, [](const ScanItem& a, const ScanItem& b) {
            return a.polygon != b.polygon ? a.polygon < b.polygon : a.t0 < b.t0;
        });
        std::uint8_t* column = out.data() + c * nrow;
        for (auto it = first; it != mid;) {
            // One polygon: inside where its exterior winds and no hole does.
            const std::uint32_t k = it->polygon;
            winding.assign(polygons[k].holes.size() + 1, 0);
            std::size_t holes_in = 0;
            double from = 0;
            for (; it != mid && it->polygon == k; ++it) {
                const bool inside = winding[0] != 0 && holes_in == 0;
                if (inside) {
                    const auto [j0, j1] = rows(from, it->t0);
                    if (j0 <= j1) std::fill(column + j0, column + j1 + 1, std::uint8_t{1});
                }
                int& w = winding[it->ring];
                if (it->ring != 0 && w != 0) --holes_in;
                w += it->delta;
                if (it->ring != 0 && w != 0) ++holes_in;
                from = it->t0;
            }
        }
        // Nodes next to a side: the exact test decides.
        for (auto it = mid; it != last; ++it) {
            const auto [j0, j1] = rows(it->t0, it->t1);
            for (std::uint64_t j = j0; j <= j1 && j0 <= j1; ++j) {
                const auto [x, y] = geometry.node_xy(c, j);
                column[j] = index->contains(polygons, x, y);
            }
        }
    }
    return out;
}

std::vector<std::string> PolygonSet::attr_names() const { return attr_columns::names(attrs); }

const std::vector<double>* PolygonSet::attr(std::string_view name) const { return attr_columns::find(attrs, name); }

void PolygonSet::set_attr(std::string name, std::vector<double> values) {
    attr_columns::set(attrs, history, "polygons", "polygon", polygons.size(), std::move(name), std::move(values));
}

PolygonSet PolygonSet::load_geojson(const std::string& path) {
    return with_history(from_polygon_data(vector::load_polygon_rings_geojson(path)),
                        fmt::format("polygons.load_geojson(path={})", history_path(path)));
}

PolygonSet PolygonSet::load_shapefile(const std::string& path) {
    return with_history(from_polygon_data(vector::load_polygon_rings_shapefile(path)),
                        fmt::format("polygons.load_shapefile(path={})", history_path(path)));
}

PolygonSet PolygonSet::load_cps3_lines(const std::string& path) {
    return with_history(from_polygon_data(cps3::load_cps3_lines(path)),
                        fmt::format("polygons.load_cps3_lines(path={})", history_path(path)));
}

PolygonSet PolygonSet::load_irap_polygons(const std::string& path) {
    return with_history(from_polygon_data(xyz::load_polygons(path)),
                        fmt::format("polygons.load_irap_polygons(path={})", history_path(path)));
}

void PolygonSet::encode(serial::Encoder& e) const {
    e.u64(polygons.size());
    for (const auto& p : polygons) {
        write_ring(e, p.exterior);
        e.u64(p.holes.size());
        for (const auto& h : p.holes) write_ring(e, h);
    }
    attr_columns::encode(e, attrs);
    e.history(history);
}

PolygonSet PolygonSet::decode(serial::Decoder& d) {
    PolygonSet set;
    // A polygon takes at least its two counts (exterior vertices, holes).
    const std::uint64_t np = d.count(16);
    set.polygons.reserve(serial::reserve_hint<Polygon>(np));
    for (std::uint64_t k = 0; k < np; ++k) {
        Polygon p;
        p.exterior = read_ring(d);
        const std::uint64_t nh = d.count(8);
        p.holes.reserve(serial::reserve_hint<PlanarRing>(nh));
        for (std::uint64_t h = 0; h < nh; ++h) p.holes.push_back(read_ring(d));
        set.polygons.push_back(std::move(p));
    }
    set.attrs = attr_columns::decode(d, "polygon", set.polygons.size());
    set.history = d.history();
    return set;
}

format::Section PolygonSet::to_section() const { return attr_columns::section("polygons", serial::to_bytes(*this)); }

PolygonSet PolygonSet::from_payload(std::uint32_t version, std::span<const std::uint8_t> payload) {
    attr_columns::check_version("polygons", version);
    return serial::from_bytes<PolygonSet>(payload);
}

}  // namespace revazuv
