#include "io/vector_events.hpp"

#include <limits>

namespace revazuv {

namespace {
constexpr std::size_t kNoSlot = std::numeric_limits<std::size_t>::max();
}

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
    if (!current_.empty()) {
        rings_.push_back(std::move(current_));
        current_ = Ring{};
    }
}

}  // namespace revazuv
