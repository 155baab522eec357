/*
 * Turns each form of trajectory input into a list of nodes and answers depth queries on it. The
 * survey-like forms pass through min_curvature, which gives nodes tangents, while bare points and
 * rows become nodes directly. The constructor then scans the nodes once for two order flags, which
 * decide whether md_at_tvd may bisect and whether Walker may reuse its last segment. Position
 * queries find the segment holding the depth and follow an arc if both ends have tangents, a
 * straight chord otherwise; tvd and xyz are derived from that position.
 */
#include "core/well/trajectory.hpp"

#include <algorithm>
#include <cmath>
#include <limits>

#include "geometry/survey_arc.hpp"
#include "foundation/error.hpp"

namespace revazuv {

namespace {

constexpr double kInf = std::numeric_limits<double>::infinity();
const char* const kNotFinite = "station measured depth must be finite";
const char* const kNotIncreasing = "station measured depth must strictly increase";

// Number of nodes whose md is less than `md` (bisection; ascending depths assumed,
// always a valid count whatever the data).
std::size_t count_md_less(const std::vector<Node>& nodes, double md) noexcept {
    // The answer stays within lo..hi: for depths 0, 30, 60 a request of 30 gives 1, as only node 0
    // is below it.
    std::size_t lo = 0, hi = nodes.size();
    while (lo < hi) {
        const std::size_t mid = lo + (hi - lo) / 2;
        if (nodes[mid].md < md)
            lo = mid + 1;
        else
            hi = mid;
    }
    return lo;
}

// The point at fraction s of the straight segment a-b.
Point3 chord_point(const Node& a, const Node& b, double s) noexcept {
    return Point3{a.position.x + s * (b.position.x - a.position.x), a.position.y + s * (b.position.y - a.position.y),
                  a.position.z + s * (b.position.z - a.position.z)};
}

// Points (0,0,0), (3,4,0), (3,4,12) get depths 0, 5 and 17. A repeated point adds no length, so
// two nodes then share a depth and md_ascending_ ends up false.
std::vector<Node> points_nodes(const std::vector<Point3>& points) {
    if (points.empty()) throw GeoError::out_of_range("trajectory needs at least one point");
    std::vector<Node> nodes;
    nodes.reserve(points.size());
    double md = 0;
    for (std::size_t k = 0; k < points.size(); ++k) {
        const Point3& p = points[k];
        if (k > 0) {
            const Point3& q = points[k - 1];
            const double dx = p.x - q.x, dy = p.y - q.y, dz = p.z - q.z;
            md += std::sqrt(dx * dx + dy * dy + dz * dz);
        }
        nodes.push_back(Node{md, p, std::nullopt});
    }
    return nodes;
}

std::vector<Node> rows_nodes(const std::vector<TrajectoryRow>& rows) {
    if (rows.empty()) throw GeoError::out_of_range("trajectory needs at least one station");
    std::vector<Node> nodes;
    nodes.reserve(rows.size());
    // Starts below every finite depth so that the first row passes the order test.
    double prev = -kInf;
    for (const TrajectoryRow& r : rows) {
        // Must come before the order test: a NaN depth compares false with prev and would slip
        // through it.
        if (!std::isfinite(r.md)) throw GeoError::out_of_range(kNotFinite);
        if (r.md <= prev) throw GeoError::out_of_range(kNotIncreasing);
        prev = r.md;
        nodes.push_back(Node{r.md, Point3{r.x, r.y, r.z}, survey_arc::unit_tangent(r.inclination, r.azimuth)});
    }
    return nodes;
}

// From 0 to 100 the stations fall at 0, 30, 60, 90 and 100; the last step is simply shorter.
std::vector<Station> build_and_turn_stations(const TrajectoryInput::BuildAndTurn& b) {
    // A non-finite end would never stop the 30-unit stepping below; it is refused
    // with the same text the survey gives for any non-finite station depth.
    if (!std::isfinite(b.md0) || !std::isfinite(b.md_end)) throw GeoError::out_of_range(kNotFinite);
    auto station_at = [&](double m) {
        // Rates are per 100 units, so a build of 2 adds 0.6 degrees after 30 units.
        const double run = (m - b.md0) / 100.0;
        return Station{m, b.inclination0 + b.build * run, b.azimuth0 + b.turn * run};
    };
    std::vector<Station> stations{Station{b.md0, b.inclination0, b.azimuth0}};
    for (double k = 1;; k += 1) {
        // Computed from the start each time, so rounding does not build up over many steps.
        const double m = b.md0 + 30.0 * k;
        // The margin prevents a stepped station almost on top of the end station, which is
        // appended separately below.
        if (!(m < b.md_end - 1e-9)) break;
        stations.push_back(station_at(m));
        // At magnitudes where 30 no longer changes the depth the step stalls; the
        // repeated depth is refused by the survey instead of looping for ever.
        if (m <= stations[stations.size() - 2].md) break;
    }
    stations.push_back(station_at(b.md_end));
    return stations;
}

}  // namespace

namespace trajectory {

// Relies on survey_positions returning its results in station order, one for each station.
std::vector<Node> min_curvature(std::span<const Station> stations, double head_x, double head_y, double kb) {
    auto positions = survey_arc::survey_positions(stations, head_x, head_y, kb);
    std::vector<Node> nodes;
    nodes.reserve(positions.size());
    for (std::size_t k = 0; k < positions.size(); ++k)
        nodes.push_back(Node{stations[k].md, positions[k].first, positions[k].second});
    return nodes;
}

}  // namespace trajectory

Trajectory::Trajectory(std::vector<Node> nodes) : nodes_(std::move(nodes)) {
    z_ascending_ = true;
    for (std::size_t k = 0; k < nodes_.size() && z_ascending_; ++k) {
        const double z = nodes_[k].position.z;
        // Level stretches are allowed here, unlike in the depth test below: z of 10, 10, 20 keeps
        // the flag, 10, 9 clears it.
        if (std::isnan(z) || (k > 0 && z < nodes_[k - 1].position.z)) z_ascending_ = false;
    }
    // The loop below starts at node 1, so a NaN in the first node of a one-node path is caught
    // only here.
    md_ascending_ = nodes_.empty() || !std::isnan(nodes_[0].md);
    for (std::size_t k = 1; k < nodes_.size() && md_ascending_; ++k)
        if (!(nodes_[k].md > nodes_[k - 1].md)) md_ascending_ = false;
}

// Nodes out of order are accepted; the constructor clears the matching flag and queries take their
// slower paths.
Trajectory Trajectory::from_nodes(std::vector<Node> nodes) { return Trajectory(std::move(nodes)); }

Trajectory Trajectory::from_input(const TrajectoryInput& input, double head_x, double head_y, double kb) {
    // One overload per input form, so a form added to the variant without one does not compile.
    // Only the forms going through min_curvature use the head and kb.
    struct Visit {
        double hx, hy, kb;
        std::vector<Node> operator()(const TrajectoryInput::Points& f) const { return points_nodes(f.points); }
        std::vector<Node> operator()(const TrajectoryInput::Survey& f) const {
            return trajectory::min_curvature(f.stations, hx, hy, kb);
        }
        std::vector<Node> operator()(const TrajectoryInput::Stations& f) const {
            return trajectory::min_curvature(f.stations, hx, hy, kb);
        }
        std::vector<Node> operator()(const TrajectoryInput::Rows& f) const { return rows_nodes(f.rows); }
        std::vector<Node> operator()(const TrajectoryInput::StationPair& f) const {
            const Station pair[2] = {f.first, f.second};
            return trajectory::min_curvature(pair, hx, hy, kb);
        }
        std::vector<Node> operator()(const TrajectoryInput::BuildAndTurn& f) const {
            return trajectory::min_curvature(build_and_turn_stations(f), hx, hy, kb);
        }
    };
    return Trajectory(std::visit(Visit{head_x, head_y, kb}, input.form));
}

std::optional<Point3> Trajectory::position(double md) const {
    const std::size_t n = nodes_.size();
    if (n == 0 || std::isnan(md) || md > nodes_.back().md || md < nodes_.front().md) return std::nullopt;
    if (n == 1) {
        if (md == nodes_[0].md) return nodes_[0].position;
        return std::nullopt;
    }
    // The segment arriving at the first node whose md is not below the request.
    const std::size_t p = count_md_less(nodes_, md);
    // For depths 0, 30, 60 a request of 45 has p = 2 and uses segment 1, while 30 has p = 1 and
    // uses the end of segment 0. The upper limit keeps l + 1 a valid index even if the depths are
    // unordered.
    const std::size_t l = std::min(p == 0 ? 0 : p - 1, n - 2);
    const Node& a = nodes_[l];
    const Node& b = nodes_[l + 1];
    const double delta = b.md - a.md;
    // Reached when a path starts with a repeated depth, such as 0, 0, 5 queried at 0; dividing by
    // delta would fail there.
    if (delta <= 0) return a.position;
    const double s = (md - a.md) / delta;
    if (a.tangent && b.tangent) return survey_arc::arc_point(a.position, *a.tangent, *b.tangent, s, delta);
    return chord_point(a, b, s);
}

std::optional<Point3> Trajectory::Walker::position(double md) {
    const std::vector<Node>& nodes = path_->nodes_;
    const std::size_t n = nodes.size();
    // The shortcuts below need strictly ascending depths and at least one segment; otherwise the
    // plain query answers.
    if (!path_->md_ascending_ || n < 2) return path_->position(md);
    if (std::isnan(md) || md > nodes.back().md || md < nodes.front().md) return std::nullopt;
    // With strictly ascending MDs, position() takes the segment l with
    // nodes[l].md < md <= nodes[l + 1].md (segment 0 for the first node's MD).
    const auto brackets = [&](std::size_t l) { return l + 1 < n && nodes[l].md < md && md <= nodes[l + 1].md; };
    std::size_t l = 0;
    // kNone must be ruled out first, since brackets would index far outside the nodes with it.
    // After a request at 20 on depths 0, 30, 60, a request at 30 stays in segment 0 and one at 40
    // finds segment 1 without a search.
    if (segment_ != kNone && brackets(segment_)) {
        l = segment_;
    } else if (segment_ != kNone && brackets(segment_ + 1)) {
        l = segment_ + 1;
    } else {
        const std::size_t p = count_md_less(nodes, md);
        l = std::min(p == 0 ? 0 : p - 1, n - 2);
    }
    segment_ = l;
    const Node& a = nodes[l];
    const Node& b = nodes[l + 1];
    const double delta = b.md - a.md;
    // Strictly ascending depths make delta positive, so no zero check is needed.
    const double s = (md - a.md) / delta;
    if (a.tangent && b.tangent) {
        // Tracked apart from segment_, because a chord segment moves segment_ on without touching
        // arc_.
        if (arc_segment_ != l) {
            arc_ = survey_arc::Arc(*a.tangent, *b.tangent);
            arc_segment_ = l;
        }
        return arc_.point(a.position, s, delta);
    }
    return chord_point(a, b, s);
}

// Goes through the walker's own position, so these calls also advance the remembered segment.
std::optional<Point3> Trajectory::Walker::xyz(double md) {
    auto p = position(md);
    if (!p) return std::nullopt;
    return Point3{p->x, p->y, -p->z};
}

std::optional<double> Trajectory::tvd(double md) const {
    auto p = position(md);
    if (!p) return std::nullopt;
    return p->z;
}

std::optional<Point3> Trajectory::xyz(double md) const {
    auto p = position(md);
    if (!p) return std::nullopt;
    return Point3{p->x, p->y, -p->z};
}

namespace {
double md_on_segment(const Node& a, const Node& b, double tvd) noexcept {
    const double za = a.position.z, zb = b.position.z;
    // A level segment has the depth everywhere; its start is returned and the division by zero
    // avoided.
    if (zb == za) return a.md;
    // From z 1000 at md 1100 to z 1020 at md 1140, a tvd of 1005 gives md 1110.
    return a.md + (b.md - a.md) * (tvd - za) / (zb - za);
}
}  // namespace

std::optional<double> Trajectory::md_at_tvd_scan(double tvd) const {
    for (std::size_t k = 1; k < nodes_.size(); ++k) {
        const double z0 = nodes_[k - 1].position.z, z1 = nodes_[k].position.z;
        // Tests both directions, so a path that climbs is handled; a NaN end fails both tests and
        // the segment is skipped.
        if ((z0 <= tvd && tvd <= z1) || (z1 <= tvd && tvd <= z0)) return md_on_segment(nodes_[k - 1], nodes_[k], tvd);
    }
    // Covers a path of one node, or one whose second node has a NaN z.
    if (!nodes_.empty() && nodes_[0].position.z == tvd) return nodes_[0].md;
    return std::nullopt;
}

std::optional<double> Trajectory::md_at_tvd(double tvd) const {
    const std::size_t n = nodes_.size();
    if (!z_ascending_ || n < 2) return md_at_tvd_scan(tvd);
    // Without this the comparisons below would all be false and NaN would be placed in the first
    // segment.
    if (std::isnan(tvd)) return std::nullopt;
    // Depths never decrease: the first segment holding tvd ends at the first node
    // (from node 1 on) whose z reaches it.
    std::size_t lo = 1, hi = n;
    while (lo < hi) {
        const std::size_t mid = lo + (hi - lo) / 2;
        if (nodes_[mid].position.z < tvd)
            lo = mid + 1;
        else
            hi = mid;
    }
    // lo == n means tvd is deeper than the whole path; the second test can hold only at lo = 1,
    // when tvd is above the first node.
    if (lo == n || nodes_[lo - 1].position.z > tvd) return std::nullopt;
    return md_on_segment(nodes_[lo - 1], nodes_[lo], tvd);
}

std::vector<double> Trajectory::md_breaks() const {
    std::vector<double> out;
    out.reserve(nodes_.size());
    for (const Node& n : nodes_) out.push_back(n.md);
    return out;
}

}  // namespace revazuv
