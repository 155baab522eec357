// The per-surface work of well intersection, done once and kept in the surface's
// intersection cache: which triangles are usable, the mesh scale, and a bounding-box
// hierarchy that finds the triangles near a box in time proportional to what it
// finds.
//
// The triangles are those of the surface's intersection mesh, read in place through
// its IntersectionView: the same corners in the same order, so every test on them
// gives the same numbers. Each carries a key that orders triangles as the mesh does.
//
// A regular lattice needs no index: the cells under a box come straight from the
// lattice (the box's corners mapped to fractional node indices), so the per-surface
// work is one pass over the cells for the mesh scale and the checks (a tight one over
// the values, analysis/regular_edges.hpp).
//
// Other forms keep a hierarchy. Leaves: for a structured lattice (node positions
// from arrays), tiles of 4 x 4 cells; for triangles, runs of 8 triangles sorted along
// a Morton curve of their centres. Leaves are taken in Morton order and every 8
// consecutive boxes of a level make one box of the level above. Boxes are the
// unpadded bounds of the usable triangles.
//
// Design notes and the measurements behind them: docs/design/intersection.md.
#pragma once

#include <array>
#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <limits>
#include <optional>
#include <vector>

#include "core/surface/intersection.hpp"
#include "foundation/point3.hpp"

namespace revazuv::surface_index {

// An axis-aligned box; empty when lo > hi.
struct Box {
    std::array<double, 3> lo{}, hi{};
};

// A usable triangle: corners in mesh order and its position in the mesh's order.
struct Candidate {
    std::uint64_t key = 0;
    Point3 a, b, c;
};

// Median (upper middle: position floor(k/2) of the sorted k values) of the given
// edge lengths, which it reorders; 1.0 when there are none.
double upper_median_length(std::vector<double>& lengths);

// A deterministic pseudo-random sequence (splitmix64) for drawing the sample.
class Draw {
public:
    std::uint64_t next() noexcept {
        std::uint64_t z = (state_ += 0x9E3779B97F4A7C15ull);
        z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
        z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
        return z ^ (z >> 31);
    }

private:
    std::uint64_t state_ = 0x5DEECE66Dull;
};

// The same median over edges that are visited rather than stored: the squared
// lengths of a surface's edges are streamed through it (sqrt is monotone, so the
// element at position floor(k/2) of the sorted squares is the square of the element
// at that position of the sorted lengths, and the length is sqrt of it, computed as
// the plain path computes it).
//
// First a sample of the edges is given to sample(); its order statistics bound the
// median from both sides with a wide margin. Then every edge is given to add(), which
// only counts the squares below, at and above the bounds and keeps those strictly
// between. result() checks that the median's position falls at a bound or among the
// kept squares and selects it there; when it does not (an unrepresentative sample),
// it answers none and the caller streams every edge once more after widen(), which
// places the bounds farther out from the same sample, or, when that has nothing more
// to give, after collect_all(), which keeps them all, as the stored median does.
class SquaredLengthMedian {
public:
    // A squared length and the number of triangles it is an edge of (its count in
    // the multiset). Only positive finite squares count as lengths.
    void sample(double sq, unsigned count) {
        if (sq > 0 && sq <= kHuge)
            for (unsigned k = 0; k < count; ++k) sample_.push_back(sq);
    }
    // sample() of each of the n squares, counted once.
    void sample_all(const double* sq, std::size_t n) {
        for (std::size_t k = 0; k < n; ++k) sample(sq[k], 1);
    }
    // Room for n sampled squares, and after the bounds are set for the squares kept
    // out of `total` streamed (from the share of the sample between the bounds).
    void reserve_sample(std::size_t n) { sample_.reserve(n); }
    // The sample given so far is the part in [lo, hi] (0 < lo <= hi) of a larger one
    // that had `below` squares below lo and `above` above hi: the bounds are placed by
    // ranks in the whole, and a rank outside the part takes the part's own edge.
    void set_window(double lo, double hi, std::uint64_t below, std::uint64_t above) noexcept {
        window_lo_ = lo;
        window_hi_ = hi;
        sample_below_ = below;
        sample_above_ = above;
    }
    void reserve_kept(std::uint64_t total);
    // Ends the sample; `units` is the number of independent draws it took (cells or
    // triangles), which sets the margin.
    void set_bounds(std::uint64_t units);
    // One square with its count (at most 255).
    void add(double sq, unsigned count) {
        double one[1] = {sq};
        unsigned char n[1] = {static_cast<unsigned char>(count)};
        add_run(one, n, 1);
    }
    // add() for each of the n squares with its count (at most 255), in one loop
    // without branches; the arrays are used as scratch space.
    void add_run(double* sq, unsigned char* count, std::size_t n);
    // add() for each of the n squares, each counted once; the array is used as
    // scratch space.
    void add_ones(double* sq, std::size_t n);
    // Drops the counts and kept squares; every square given to add() is then kept.
    void collect_all();
    // Sets the bounds directly (0 < lo <= hi), as set_bounds(units) would from a sample.
    void set_bounds(double lo, double hi);
    // The bounds: squares below `lower()` are only counted, those between the bounds
    // kept. 0 and +inf after collect_all().
    double lower() const noexcept { return lo_; }
    double upper() const noexcept { return hi_; }
    // Squares classified by the caller without add(): `total` positive finite squares,
    // of which `below` lie below the lower bound and none at or between the bounds.
    void add_counted(std::uint64_t total, std::uint64_t below) noexcept {
        n_ += total;
        below_ += below;
    }
    // Drops the counts and kept squares, keeping the bounds.
    void restart() noexcept {
        kept_.clear();
        n_ = below_ = at_lo_ = at_hi_ = 0;
    }
    // The counts so far, for comparing two ways of streaming the same squares.
    struct Counts {
        std::uint64_t n = 0, below = 0, at_lo = 0, at_hi = 0;
        std::vector<double> kept;  // sorted
        bool operator==(const Counts&) const = default;
    };
    Counts counts() const;
    // The counts without the kept squares themselves, cheaply.
    struct Tally {
        std::uint64_t n = 0, below = 0, at_lo = 0, at_hi = 0;
    };
    Tally tally() const noexcept { return {n_, below_, at_lo_, at_hi_}; }
    // The kept squares, in the order kept.
    const std::vector<double>& kept() const noexcept { return kept_; }
    // The median length, 1.0 when no length was added; none when the bounds missed.
    std::optional<double> result();
    // After result() answered none: bounds from the sample three times farther out,
    // the counts dropped, for every square to be given again. False when the bounds
    // already span the whole sample (or there is none): then collect_all().
    bool widen();
    // The median after every square has been streamed once: while result() answers
    // none, widen() and stream(false) every square again, and when widening has nothing
    // more to give, collect_all() and stream(true).
    template <class Stream>
    double settle(Stream&& stream) {
        std::optional<double> r = result();
        while (!r && widen()) {
            stream(false);
            r = result();
        }
        if (!r) {
            collect_all();
            stream(true);
            r = result();
        }
        return *r;
    }

private:
    static constexpr double kHuge = std::numeric_limits<double>::max();  // largest finite double
    std::vector<double> sample_, kept_;
    double lo_ = 0, hi_ = 0;  // collect_all: 0 and +inf, so every length is kept
    double expected_ = 0;     // share of the squares expected between the bounds
    std::uint64_t units_ = 0; // draws of the sample
    double sigmas_ = 0;       // the bounds' distance from the sample's middle, in standard deviations
    bool whole_ = true;       // the bounds span the whole sample (or none was drawn)
    // set_window: the sample's squares below and above the part kept, and its edges.
    std::uint64_t sample_below_ = 0, sample_above_ = 0;
    double window_lo_ = 0, window_hi_ = 0;
    void place_bounds();
    std::uint64_t n_ = 0, below_ = 0, at_lo_ = 0, at_hi_ = 0;
};

class Index final : public IntersectionPrep {
public:
    // Builds the index of the view. Throws the mesh's own refusals that the view left
    // to its reader (too many present nodes, no complete cell). On a regular lattice
    // the mesh scale is left until mesh_scale() asks for it, when scale_floor() can
    // bound it without visiting every edge.
    static std::shared_ptr<const Index> build(const IntersectionView& view);
    // The index of the surface: from its cache when it was built from the same
    // arrays, else built and stored there. `view` must be the surface's current view.
    static std::shared_ptr<const Index> of(const IntersectableSurface& surface, const IntersectionView& view);

    // Whether the view reads the same arrays this index was built from.
    bool built_from(const IntersectionView& view) const noexcept;
    // Whether any triangle is usable (indices in range, three finite corners).
    bool any() const noexcept { return any_; }
    // Median (upper middle) of the positive finite edge lengths of the usable
    // triangles; 1.0 when there is none. `view` must be the one the index was built
    // from (InternalError otherwise): where the scale was left for later, the first
    // call computes it from the view (once, safe for concurrent callers).
    double mesh_scale(const IntersectionView& view) const;
    // A lower bound on mesh_scale(), known without computing it (the scale itself
    // where it is already known).
    double scale_floor() const noexcept { return deferred_ ? floor_ : scale_; }
    // Called by each intersection before its queries, with the view the index was
    // built from: where the range of the values was left for later, the second call
    // computes it (one pass), so that later queries outside it are rejected at once.
    void begin_call(const IntersectionView& view) const;

    // Appends every usable triangle whose box may meet `query` (a superset of those
    // whose box does), in no particular order. `stack` is scratch space.
    void candidates(const IntersectionView& view, const Box& query, std::vector<Candidate>& out,
                    std::vector<std::uint64_t>& stack) const;

private:
    struct Source {
        IntersectionView::Form form{};
        bool regular = false;
        Lattice lattice;
        std::uint64_t ncol = 0, nrow = 0;
        std::array<const void*, 4> data{};
        std::array<std::size_t, 4> size{};
        std::size_t xy_stride = 0, z_stride = 0;
        bool operator==(const Source&) const = default;
    };
    static Source source_of(const IntersectionView& view) noexcept;
    // build(); `defer` lets a regular lattice leave its mesh scale for later.
    static std::shared_ptr<const Index> build(const IntersectionView& view, bool defer);
    // Regular lattice: cells under a box straight from the lattice, values in [z_lo, z_hi].
    void set_walk(const IntersectionView& view, double z_lo, double z_hi);
    void build_levels();
    void visit_leaf(const IntersectionView& view, std::uint64_t leaf, const Box& query,
                    std::vector<Candidate>& out) const;
    void walk_cells(const IntersectionView& view, const Box& query, std::vector<Candidate>& out) const;

    Source source_;
    bool any_ = false;
    // The mesh scale; where it was left for later (deferred_), floor_ bounds it and
    // mesh_scale() fills scale_ once.
    bool deferred_ = false;
    double floor_ = 0;
    mutable std::once_flag scale_once_;
    mutable double scale_ = 1.0;
    // Deferred: the range of the values, once known (read after range_known_), and
    // the calls begun.
    mutable std::once_flag range_once_;
    mutable std::atomic<bool> range_known_{false};
    mutable double known_lo_ = 0, known_hi_ = 0;
    mutable std::atomic<std::uint32_t> calls_{0};
    void publish_range(double z_lo, double z_hi) const;
    // Regular lattice: fractional node indices of a world point, u = (x - xori) * u_x
    // + (y - yori) * u_y and v likewise, widened by margin_ cells for rounding.
    bool walk_ = false;
    double u_x_ = 0, u_y_ = 0, v_x_ = 0, v_y_ = 0, margin_ = 0;
    double z_lo_ = 0, z_hi_ = 0;  // range of the finite values: holds every usable triangle
    std::uint64_t tiles_j_ = 0;          // lattice: tiles along j
    std::vector<std::uint64_t> leaves_;  // lattice: tile ids (ti * tiles_j + tj); triangles: triangle indices
    std::vector<std::size_t> level_begin_;  // offset of each level in boxes_, leaves first, root last
    std::vector<Box> boxes_;
};

}  // namespace revazuv::surface_index
