#include "core/points/polygons.hpp"

#include <algorithm>
#include <cmath>
#include <limits>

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

bool polygon_contains(const Polygon& p, double x, double y) noexcept {
    if (p.exterior.empty()) return false;
    if (classify_point(p.exterior, x, y) != RingSide::Inside) return false;
    for (const auto& h : p.holes)
        if (classify_point(h, x, y) != RingSide::Outside) return false;
    return true;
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

RingSide classify_point(std::span<const NodeXY> ring, double x, double y) noexcept {
    const std::size_t n = ring.size();
    if (n == 0) return RingSide::Outside;
    int winding = 0;
    for (std::size_t k = 0; k < n; ++k) {
        const NodeXY& a = ring[k];
        const NodeXY& b = ring[k + 1 < n ? k + 1 : 0];
        // On the side (a, b), vertices included?
        if (std::fmin(a[0], b[0]) <= x && x <= std::fmax(a[0], b[0]) && std::fmin(a[1], b[1]) <= y &&
            y <= std::fmax(a[1], b[1]) && predicates::orient2d(a[0], a[1], b[0], b[1], x, y) == 0)
            return RingSide::Boundary;
        if (a[1] <= y) {
            if (b[1] > y && predicates::orient2d(a[0], a[1], b[0], b[1], x, y) > 0) ++winding;  // upward, point left
        } else if (b[1] <= y && predicates::orient2d(a[0], a[1], b[0], b[1], x, y) < 0) {
            --winding;  // downward, point right
        }
    }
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

PolygonSet PolygonSet::from_rings(RingList rings) {
    PolygonSet set;
    for (auto& r : rings) {
        if (r.size() <= 2) continue;
        Polygon p;
        p.exterior.reserve(r.size() + 1);
        for (const auto& v : r) p.exterior.push_back({v.x, v.y});
        if (!same_vertex(p.exterior.front(), p.exterior.back())) p.exterior.push_back(p.exterior.front());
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

bool PolygonSet::contains(double x, double y) const noexcept {
    for (const auto& p : polygons) {
        if (p.exterior.empty()) continue;
        // Cheap rejection before the winding test.
        const auto b = ring_box(p.exterior);
        if (x < b[0] || x > b[2] || y < b[1] || y > b[3]) continue;
        if (polygon_contains(p, x, y)) return true;
    }
    return false;
}

std::vector<std::uint8_t> PolygonSet::contains_all(std::span<const NodeXY> points) const {
    std::vector<std::array<double, 4>> boxes;
    boxes.reserve(polygons.size());
    for (const auto& p : polygons) boxes.push_back(ring_box(p.exterior));
    std::vector<std::uint8_t> out(points.size(), 0);
    for (std::size_t k = 0; k < points.size(); ++k) {
        const double x = points[k][0], y = points[k][1];
        for (std::size_t m = 0; m < polygons.size(); ++m) {
            const auto& b = boxes[m];
            if (polygons[m].exterior.empty() || x < b[0] || x > b[2] || y < b[1] || y > b[3]) continue;
            if (polygon_contains(polygons[m], x, y)) {
                out[k] = 1;
                break;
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
