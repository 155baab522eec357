// The path of one bore: MD-ordered nodes with positions and, for surveyed paths,
// unit tangents, built once from a TrajectoryInput and then only queried.
//
// Frame: x east, y north, z subsea true vertical depth positive down (a vertical
// hole has z = md - kb). Only xyz() reports z positive up. Angles are degrees:
// inclination from vertical, azimuth clockwise from north.
#pragma once

#include <array>
#include <optional>
#include <span>
#include <utility>
#include <variant>
#include <vector>

#include "foundation/point3.hpp"
#include "foundation/survey.hpp"
#include "geometry/survey_arc.hpp"

namespace revazuv {

struct Node {
    double md = 0;
    Point3 position;                 // x east, y north, z subsea TVD positive down
    std::optional<Tangent> tangent;  // present on surveyed paths
    bool operator==(const Node&) const = default;
};

// The six ways a trajectory is described.
struct TrajectoryInput {
    // Bare positions; md is the cumulative 3-D chord length from 0.
    struct Points {
        std::vector<Point3> points;
    };
    // A directional survey resolved by minimum curvature.
    struct Survey {
        std::vector<Station> stations;
    };
    // The same handling as Survey.
    struct Stations {
        std::vector<Station> stations;
    };
    // Positions taken unchanged, tangents from each row's angles.
    struct Rows {
        std::vector<TrajectoryRow> rows;
    };
    struct StationPair {
        Station first;
        Station second;
    };
    // Build and turn rates in degrees per 100 MD units, stations every 30 MD.
    struct BuildAndTurn {
        double md0 = 0;
        double inclination0 = 0;
        double azimuth0 = 0;
        double build = 0;
        double turn = 0;
        double md_end = 0;
    };
    using Form = std::variant<Points, Survey, Stations, Rows, StationPair, BuildAndTurn>;
    Form form;

    static TrajectoryInput points(std::vector<Point3> p) { return {Points{std::move(p)}}; }
    static TrajectoryInput survey(std::vector<Station> s) { return {Survey{std::move(s)}}; }
    static TrajectoryInput stations(std::vector<Station> s) { return {Stations{std::move(s)}}; }
    static TrajectoryInput rows(std::vector<TrajectoryRow> r) { return {Rows{std::move(r)}}; }
    static TrajectoryInput station_pair(Station a, Station b) { return {StationPair{a, b}}; }
    static TrajectoryInput build_and_turn(double md0, double inclination0, double azimuth0, double build, double turn,
                                          double md_end) {
        return {BuildAndTurn{md0, inclination0, azimuth0, build, turn, md_end}};
    }
};

class Trajectory {
public:
    // Builds the nodes of `input`; head and kb are used by the surveyed forms only.
    // Throws GeoError::OutOfRange on an empty input, a non-finite or non-increasing
    // station depth.
    static Trajectory from_input(const TrajectoryInput& input, double head_x, double head_y, double kb);
    // Takes nodes as they are (a stored record); nothing is checked.
    static Trajectory from_nodes(std::vector<Node> nodes);

    const std::vector<Node>& nodes() const noexcept { return nodes_; }
    std::size_t size() const noexcept { return nodes_.size(); }
    bool empty() const noexcept { return nodes_.empty(); }

    // Position at md (z down), none outside the node range or for a NaN md.
    std::optional<Point3> position(double md) const;
    // Subsea TVD (z down) at md.
    std::optional<double> tvd(double md) const;
    // Position at md with z positive up.
    std::optional<Point3> xyz(double md) const;
    // MD of the first crossing of the subsea depth `tvd` (z down) in MD order,
    // interpolated linearly in MD between the two nodes.
    std::optional<double> md_at_tvd(double tvd) const;
    // The node MDs in node order.
    std::vector<double> md_breaks() const;

    // Positions for one caller that asks mostly in MD order (the intersection walks
    // the path piece by piece): the values of position() and xyz() bit for bit, with
    // the segment found from the previous request before any search and each
    // segment's arc prepared once. Refers to the trajectory, which must outlive it.
    class Walker {
    public:
        explicit Walker(const Trajectory& path) noexcept : path_(&path) {}
        std::optional<Point3> position(double md);
        std::optional<Point3> xyz(double md);

    private:
        static constexpr std::size_t kNone = static_cast<std::size_t>(-1);
        const Trajectory* path_;
        std::size_t segment_ = kNone;      // segment of the previous request
        std::size_t arc_segment_ = kNone;  // segment whose arc arc_ holds
        survey_arc::Arc arc_;
    };

    bool operator==(const Trajectory& o) const { return nodes_ == o.nodes_; }

private:
    explicit Trajectory(std::vector<Node> nodes);
    std::optional<double> md_at_tvd_scan(double tvd) const;

    std::vector<Node> nodes_;
    // Every z is a number and none decreases: md_at_tvd can bisect.
    bool z_ascending_ = false;
    // Every MD is greater than the one before (so none is NaN): the segment holding
    // an MD is the one whose ends bracket it, which Walker tests before searching.
    bool md_ascending_ = false;
};

namespace trajectory {
// Minimum-curvature nodes of a survey, each station paired with its position and tangent.
std::vector<Node> min_curvature(std::span<const Station> stations, double head_x, double head_y, double kb);
}  // namespace trajectory

}  // namespace revazuv
