// The median edge length of a surface's mesh (the mesh scale of well intersection),
// taken stored or streamed: the squares of the edge lengths are counted against two
// bounds drawn from a sample, and only the few between them are kept. Shared by the
// intersection index (analysis/surface_index.hpp) and the tight pass over a regular
// lattice's values (analysis/regular_edges.hpp).
#pragma once

#include <cstdint>
#include <limits>
#include <optional>
#include <vector>

namespace revazuv::surface_index {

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
    double lo_ = 0, hi_ = 0;   // collect_all: 0 and +inf, so every length is kept
    double expected_ = 0;      // share of the squares expected between the bounds
    std::uint64_t units_ = 0;  // draws of the sample
    double sigmas_ = 0;        // the bounds' distance from the sample's middle, in standard deviations
    bool whole_ = true;        // the bounds span the whole sample (or none was drawn)
    // set_window: the sample's squares below and above the part kept, and its edges.
    std::uint64_t sample_below_ = 0, sample_above_ = 0;
    double window_lo_ = 0, window_hi_ = 0;
    void place_bounds();
    std::uint64_t n_ = 0, below_ = 0, at_lo_ = 0, at_hi_ = 0;
};

}  // namespace revazuv::surface_index
