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
// the values, analysis/regular_edges.hpp). Even that waits until a path asks: a
// floor on the scale is known at once, a certified ceiling costs one lean pass that
// may stop early (analysis/regular_ceiling.cpp), and only a piece whose chord lies
// between a quarter of each needs the exact scale. The value range comes with the
// scale's pass, or from one pass at the end of the first call (end_call), or earlier
// for a piece longer than the lattice is wide (full_bounds); it is kept.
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

#include "analysis/edge_median.hpp"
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
    // An upper bound on mesh_scale() (+inf when none is found), `view` as mesh_scale()
    // takes it: where the scale was left for later, one lean pass over the values
    // certifies one (regular_edge_ceiling, once, safe for concurrent callers); the
    // scale itself where it is known.
    double scale_ceiling(const IntersectionView& view) const;
    // Called by each intersection after its queries, with the view the index was
    // built from: where the range of the values is still unknown (the call did not
    // need the mesh scale, whose pass gives it), one pass computes it and keeps it, so
    // that later queries outside it are rejected at once and no later call pays a pass.
    void end_call(const IntersectionView& view) const;

    // A box that holds every usable triangle (a side not known yet is infinite).
    Box bounds() const noexcept;
    // The same with every side known: where the range of the values was left for
    // later, one pass over them now (`view` as end_call takes it).
    Box full_bounds(const IntersectionView& view) const;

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
    // build() of each form, before build_levels().
    void build_lattice(const IntersectionView& view, bool defer);
    void build_triangles(const IntersectionView& view);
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
    mutable std::once_flag ceiling_once_;
    mutable double ceiling_ = std::numeric_limits<double>::infinity();
    // Deferred: the range of the values, once known (read after range_known_).
    mutable std::once_flag range_once_;
    mutable std::atomic<bool> range_known_{false};
    mutable double known_lo_ = 0, known_hi_ = 0;
    void publish_range(double z_lo, double z_hi) const;
    // Regular lattice: fractional node indices of a world point, u = (x - xori) * u_x
    // + (y - yori) * u_y and v likewise, widened by margin_ cells for rounding.
    bool walk_ = false;
    double u_x_ = 0, u_y_ = 0, v_x_ = 0, v_y_ = 0, margin_ = 0;
    double z_lo_ = 0, z_hi_ = 0;            // range of the finite values: holds every usable triangle
    Box walk_xy_{};                         // regular lattice: the nodes' xy bounds (z unused)
    std::uint64_t tiles_j_ = 0;             // lattice: tiles along j
    std::vector<std::uint64_t> leaves_;     // lattice: tile ids (ti * tiles_j + tj); triangles: triangle indices
    std::vector<std::size_t> level_begin_;  // offset of each level in boxes_, leaves first, root last
    std::vector<Box> boxes_;
};

}  // namespace revazuv::surface_index
