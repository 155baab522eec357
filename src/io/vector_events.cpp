#include "io/vector_events.hpp"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <limits>

#include "foundation/predicates.hpp"

namespace revazuv {

namespace {

constexpr std::size_t kNoSlot = std::numeric_limits<std::size_t>::max();

// Twice the signed shoelace area of a ring read as closed (positive
// counter-clockwise), each vertex taken relative to the first.
double twice_signed_area(const Ring& r) noexcept {
    double sum = 0;
    const std::size_t n = r.size();
    if (n < 3) return 0;
    const double x0 = r[0].x, y0 = r[0].y;
    for (std::size_t k = 0; k < n; ++k) {
        const Point3& a = r[k];
        const Point3& b = r[k + 1 < n ? k + 1 : 0];
        sum += (a.x - x0) * (b.y - y0) - (b.x - x0) * (a.y - y0);
    }
    return sum;
}

struct Box {
    double x0 = std::numeric_limits<double>::infinity(), y0 = x0, x1 = -x0, y1 = -x0;
    bool holds(const Box& o) const noexcept { return x0 <= o.x0 && y0 <= o.y0 && o.x1 <= x1 && o.y1 <= y1; }
};

Box box_of(const Ring& r) noexcept {
    Box b;
    for (const Point3& v : r) {
        b.x0 = std::fmin(b.x0, v.x);
        b.y0 = std::fmin(b.y0, v.y);
        b.x1 = std::fmax(b.x1, v.x);
        b.y1 = std::fmax(b.y1, v.y);
    }
    return b;
}

// Whether (x, y) lies inside the ring read as closed, or on it: crossing-number
// test with exact orientation signs.
bool ring_holds(const Ring& r, double x, double y) noexcept {
    const std::size_t n = r.size();
    int winding = 0;
    for (std::size_t k = 0; k < n; ++k) {
        const Point3& a = r[k];
        const Point3& b = r[k + 1 < n ? k + 1 : 0];
        if (a.y <= y) {
            if (b.y > y) {
                const double o = predicates::orient2d(a.x, a.y, b.x, b.y, x, y);
                if (o == 0) return true;
                if (o > 0) ++winding;
            } else if (b.y == y && a.y == y && std::fmin(a.x, b.x) <= x && x <= std::fmax(a.x, b.x)) {
                return true;
            }
        } else if (b.y <= y) {
            const double o = predicates::orient2d(a.x, a.y, b.x, b.y, x, y);
            if (o == 0) return true;
            if (o < 0) --winding;
        }
    }
    return winding != 0;
}

// The work (box tests plus vertices walked) the hole assignment of one polygon may
// spend before it falls back to the file order: a malformed file with many rings
// must not make the reader quadratic.
constexpr std::uint64_t kAssignBudget = std::uint64_t{1} << 26;

// Splits the rings of one shapefile polygon into outer rings (clockwise, or of zero
// or undefined area) with their holes (counter-clockwise) and appends them.
void sort_by_orientation(RingList parts, RingPolygons& out) {
    std::vector<std::size_t> outer, holes;
    std::vector<double> area(parts.size());
    for (std::size_t k = 0; k < parts.size(); ++k) {
        area[k] = twice_signed_area(parts[k]);
        (area[k] > 0 ? holes : outer).push_back(k);
    }
    std::vector<Box> boxes(parts.size());
    for (std::size_t k = 0; k < parts.size(); ++k) boxes[k] = box_of(parts[k]);

    // owner[h]: index into `outer` of the ring hole h belongs to, or npos.
    constexpr std::size_t npos = std::numeric_limits<std::size_t>::max();
    std::vector<std::size_t> owner(holes.size(), npos);
    std::uint64_t work = 0;
    bool over_budget = false;
    for (std::size_t h = 0; h < holes.size() && !over_budget; ++h) {
        const Ring& hole = parts[holes[h]];
        double best = std::numeric_limits<double>::infinity();
        for (std::size_t o = 0; o < outer.size(); ++o) {
            const Ring& ring = parts[outer[o]];
            work += 1;
            if (!boxes[outer[o]].holds(boxes[holes[h]])) continue;
            work += ring.size();
            if (work > kAssignBudget) {
                over_budget = true;
                break;
            }
            const double a = std::fabs(area[outer[o]]);
            if (a < best && ring_holds(ring, hole[0].x, hole[0].y)) {
                best = a;
                owner[h] = o;
            }
        }
    }
    if (over_budget) {
        // Each hole to the closest outer ring before it in the file.
        std::size_t o = 0;
        for (std::size_t h = 0; h < holes.size(); ++h) {
            while (o < outer.size() && outer[o] < holes[h]) ++o;
            owner[h] = o > 0 ? o - 1 : npos;
        }
    }

    // Polygons in the file order of their outer rings (a hole without one is its own).
    std::vector<std::size_t> slot(parts.size(), npos);
    std::vector<std::uint8_t> starts(parts.size(), 0);
    for (std::size_t o : outer) starts[o] = 1;
    for (std::size_t h = 0; h < holes.size(); ++h)
        if (owner[h] == npos) starts[holes[h]] = 1;
    for (std::size_t k = 0; k < parts.size(); ++k)
        if (starts[k]) {
            slot[k] = out.size();
            out.push_back(RingPolygon{std::move(parts[k]), {}});
        }
    for (std::size_t h = 0; h < holes.size(); ++h)
        if (owner[h] != npos) out[slot[outer[owner[h]]]].holes.push_back(std::move(parts[holes[h]]));
}

}  // namespace

void PointCollector::clear_pending() noexcept {
    for (const auto& [name, value] : pending_) slot_[name] = kNoSlot;
    pending_.clear();
}

void PointCollector::feature_start() {
    pending_points_.clear();
    in_multipoint_ = false;
    clear_pending();
}

void PointCollector::property(std::string_view name, const PropertyValue& value) {
    double v = 0;
    switch (value.kind) {
        case PropertyValue::Kind::Bool: v = value.b ? 1.0 : 0.0; break;
        case PropertyValue::Kind::Int: v = static_cast<double>(value.i); break;
        case PropertyValue::Kind::UInt: v = static_cast<double>(value.u); break;
        case PropertyValue::Kind::Float: v = value.f; break;
        case PropertyValue::Kind::Other: return;
    }
    auto it = names_.find(std::string(name));
    std::size_t idx;
    if (it == names_.end()) {
        idx = names_.size();
        names_.emplace(std::string(name), idx);
        slot_.push_back(kNoSlot);
        columns_.emplace_back();
    } else {
        idx = it->second;
    }
    if (slot_[idx] != kNoSlot) {
        pending_[slot_[idx]].second = v;
    } else {
        slot_[idx] = pending_.size();
        pending_.emplace_back(idx, v);
    }
}

void PointCollector::coordinate(double x, double y, std::optional<double> third) {
    const Point3 p{x, y, third.value_or(0.0)};
    if (!in_multipoint_ || multipoint_open_) pending_points_.clear();
    multipoint_open_ = false;
    pending_points_.push_back(p);
}

// A multipoint's positions replace what came before as one group; an empty multipoint
// leaves the earlier coordinate in place.
void PointCollector::multipoint_start() {
    in_multipoint_ = true;
    multipoint_open_ = true;
}

void PointCollector::multipoint_end() {
    in_multipoint_ = false;
    multipoint_open_ = false;
}

void PointCollector::feature_end() {
    if (!pending_points_.empty()) {
        const std::size_t row = points_.size();
        points_.insert(points_.end(), pending_points_.begin(), pending_points_.end());
        for (const auto& [idx, value] : pending_) {
            std::vector<double>& col = columns_[idx];
            col.resize(row, std::numeric_limits<double>::quiet_NaN());
            col.resize(points_.size(), value);
        }
    }
    clear_pending();
    pending_points_.clear();
    in_multipoint_ = false;
}

PointData PointCollector::into_point_data() && {
    AttrColumns attrs;
    for (const auto& [name, idx] : names_) {
        std::vector<double>& col = columns_[idx];
        col.resize(points_.size(), std::numeric_limits<double>::quiet_NaN());
        attrs.emplace(name, std::move(col));
    }
    return PointData::make(std::move(points_), std::move(attrs));
}

void RingCollector::coordinate(double x, double y, std::optional<double> /*third*/) {
    current_.push_back(Point3{x, y, 0.0});
}

void RingCollector::line_start() { current_.clear(); }

void RingCollector::line_end() {
    if (roles_) {
        parts_.push_back(std::move(current_));
    } else if (!current_.empty()) {
        polygons_.push_back(RingPolygon{std::move(current_), {}});
    }
    current_ = Ring{};
}

void RingCollector::polygon_start(RingRoles roles) {
    roles_ = roles;
    parts_.clear();
}

void RingCollector::polygon_end() {
    if (!roles_) return;
    const RingRoles roles = *roles_;
    roles_.reset();
    if (roles == RingRoles::FirstOuter) {
        if (parts_.empty()) return;
        RingPolygon p{std::move(parts_.front()), {}};
        for (std::size_t k = 1; k < parts_.size(); ++k)
            if (!parts_[k].empty()) p.holes.push_back(std::move(parts_[k]));
        if (!p.exterior.empty() || !p.holes.empty()) polygons_.push_back(std::move(p));
    } else {
        std::erase_if(parts_, [](const Ring& r) { return r.empty(); });
        sort_by_orientation(std::move(parts_), polygons_);
    }
    parts_.clear();
}

RingPolygons RingCollector::into_polygons() && {
    // A polygon geometry cut short by the end of input still counts.
    if (roles_) polygon_end();
    return std::move(polygons_);
}

}  // namespace revazuv
