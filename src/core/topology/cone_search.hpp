// The axis-step search of grid detection, node by node: the class of one step from a
// node (classify_step, the plain rule), and the cone minima of a node's walk found on
// the bucket grid (ConeSearch) without putting its sequence in order. Internal to the
// node index (NodeIndex::cone_minima) and the detections.
#pragma once

#include <cmath>
#include <cstddef>
#include <cstdint>
#include <limits>
#include <vector>

#include "core/topology/bucket_grid.hpp"
#include "core/topology/grid_detect.hpp"

namespace revazuv::topology::detail {

// What the axis-step search makes of one step (sx, sy) from a node.
enum : int { kStepZero = -3, kStepBeyond = -2, kStepNone = -1 };
struct StepClass {
    int cls;       // 0..3 (forward u, backward u, forward v, backward v), or a kStep* value
    double value;  // |p| or |q| in a cone (anything otherwise)
};

// A zero step is the node itself (or its signed-zero twin); a step longer than reach
// ends the sequence; a step within 0.3 of an axis lies in that axis's cone in its
// direction. At most one cone holds (both would need |p| = |q| = 0).
[[gnu::always_inline]] inline StepClass classify_step(double sx, double sy, const AxisCones& k) {
    if (sx == 0 && sy == 0) return {kStepZero, 0};
    if (compare_length(sx, sy, k.reach) == LengthOrder::Greater) return {kStepBeyond, 0};
    const double p = sx * k.u[0] + sy * k.u[1];
    const double q = sx * k.v[0] + sy * k.v[1];
    const double ap = std::fabs(p), aq = std::fabs(q);
    // Worked out without branches: which cone a step falls in follows no pattern.
    const bool in_u = (aq <= 0.3 * ap) & (p != 0);
    const bool in_v = !in_u & (ap <= 0.3 * aq) & (q != 0);
    const int cls = kStepNone + int(in_u) * (1 + int(!(p > 0))) + int(in_v) * (3 + int(!(q > 0)));
    return {cls, in_u ? ap : aq};
}

// One entry of a node's walk, classified: lowers the minimum of its cone. False when
// the walk ends there (a step beyond reach, or all four minima found); a zero step
// changes nothing.
[[gnu::always_inline]] inline bool walk_entry(int cls, double value, double* mins) {
    constexpr double inf = std::numeric_limits<double>::infinity();
    if (cls == kStepBeyond) return false;
    if (cls >= 0 && value < mins[cls]) mins[cls] = value;
    return !(mins[0] < inf && mins[1] < inf && mins[2] < inf && mins[3] < inf);
}

// One entry gathered by the cone search: its key (squared distance, node index), its
// slot (kSlotZero the node itself, kSlotStop beyond reach, kSlotNone in no cone, or
// kFirstCone + the cone) and its cone value (meaningful in a cone slot only).
struct ConeHit {
    double d2;
    double value;
    std::uint64_t index;
    std::int64_t slot;
};
inline constexpr std::int64_t kSlotZero = 0, kSlotStop = 1, kSlotNone = 2, kFirstCone = 3;

// One node's query: its position, the cones, and the band around reach squared inside
// which compare_length needs more than the squared length.
struct ConeQuery {
    ConeQuery(double x_, double y_, const AxisCones& cones_) noexcept
        : x(x_), y(y_), cones(cones_), plain_reach(cones_.reach >= 1e-150 && cones_.reach <= 1e150) {
        const double r2 = cones.reach * cones.reach;
        r2lo = r2 * (1 - 1e-9);
        r2hi = r2 * (1 + 1e-9);
    }
    double x, y;
    AxisCones cones;
    bool plain_reach;  // reach squared neither overflows nor underflows
    double r2lo = 0, r2hi = 0;
};

// The smallest squared distance among the entries beyond reach and in each cone
// (every squared distance is finite, so infinity means none yet).
struct ConeNearest {
    static constexpr double kNone = std::numeric_limits<double>::infinity();
    double stop = kNone;
    double cone[4] = {kNone, kNone, kNone, kNone};
    bool operator==(const ConeNearest&) const = default;
};

// Classifies the entries e[0, count) as steps from the query's position into
// out[0, count) and lowers `nearest`. Two entries at a time with SSE2 where the
// target has it, with exactly classify_step's arithmetic (an entry in compare_length's
// band, or with a cone value that is not finite, goes through classify_step itself).
void classify_entries(const Entry* e, std::size_t count, const ConeQuery& q, ConeHit* out, ConeNearest& nearest);
// The same, entry by entry through classify_step: the reference classify_entries must
// match (the slot, key and, in a cone, the value of every hit, and `nearest`).
void classify_entries_plain(const Entry* e, std::size_t count, const ConeQuery& q, ConeHit* out, ConeNearest& nearest);

// NodeIndex::cone_minima on the bucket grid, with the scratch it reuses from node to
// node (one search per index; not thread-safe).
//
// A square of buckets is gathered (about as wide as recent queries needed) and then
// grown ring by ring; each entry is classified as it comes and the smallest squared
// distance of each cone and of the entries beyond reach is kept. After each step the
// entries within the square's safe distance are a complete prefix of the sequence; the
// walk's stop lies in it once it holds the first stop entry or the first entry of all
// four classes (a class whose first entry lies beyond the prefix comes after the
// prefix's stop entry), or once it holds `max` entries. The minima are then one pass
// over the gathered entries: those before the stop, counted to check the cap (entries
// at exactly the stop's distance are ordered by node index apart). Only when the cap
// cuts the walk short are the first `max` entries picked out (nth_element on the
// distances).
class ConeSearch {
public:
    // mins[0..3] as NodeIndex::cone_minima gives them for a node at (x, y) of the grid;
    // false (nothing done) when squared distances across the nodes' box could overflow.
    bool minima(const BucketGrid& grid, double x, double y, std::size_t max, const AxisCones& cones, double* mins);

private:
    // Where the gathered prefix says the walk stops: at squared distance d2, taking the
    // entry there (the one that opens the last cone) or not (an entry beyond reach);
    // or cut by the cap; or neither when the whole grid holds no stop.
    struct Stop {
        bool found = false;
        bool taken = false;
        bool capped = false;
        double d2 = std::numeric_limits<double>::infinity();
        std::size_t ring = 0;  // the last ring gathered
    };

    void start(const BucketGrid& grid, double x, double y, const AxisCones& cones);
    // Ring gathering: the entries are copied together first, then classified in one go.
    void take_run(std::uint32_t from, std::uint32_t to);
    void take_row(std::size_t r, std::size_t c0, std::size_t c1);
    void take_square(std::size_t ring);
    void take_ring(std::size_t ring);
    void classify_taken();
    Stop find_stop(std::size_t max);
    void remember_rings(const Stop& stop);
    // The minima of the walk that ends at the stop, into m (by slot): true when they are
    // final, false when the cap ends the walk before the stop.
    bool walk_to_stop(Stop stop, std::size_t max, double* m);
    // The minima over the first `max` entries of the sequence, or over all gathered.
    void minima_of_first(std::size_t max, double* m);
    void minima_of_all(double* m) const;

    const BucketGrid* grid_ = nullptr;
    ConeQuery query_{0, 0, AxisCones{}};
    std::size_t bx_ = 0, by_ = 0;
    std::vector<ConeHit> hits_;
    std::size_t n_ = 0;  // hits gathered
    ConeNearest nearest_;
    std::vector<Entry> taken_;
    std::size_t taken_n_ = 0;
    std::ptrdiff_t ring_mean_ = 0;  // rings the recent queries needed, in sixteenths
    std::vector<double> d2_;
    std::vector<std::uint32_t> ties_;
};

}  // namespace revazuv::topology::detail
