// The per-surface work of well intersection, done once and kept in the surface's
// intersection cache: which triangles are usable, the mesh scale, and a bounding-box
// hierarchy that finds the triangles near a box in time proportional to what it
// finds.
//
// The triangles are those of the surface's intersection mesh, read in place through
// its IntersectionView: the same corners in the same order, so every test on them
// gives the same numbers. Each carries a key that orders triangles as the mesh does.
//
// Leaves: for a lattice, tiles of 4 x 4 cells (the lattice gives the cells directly);
// for triangles, runs of 8 triangles sorted along a Morton curve of their centres.
// Leaves are taken in Morton order and every 8 consecutive boxes of a level make one
// box of the level above. Boxes are the unpadded bounds of the usable triangles.
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <optional>
#include <vector>

#include "core/intersection.hpp"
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

class Index final : public IntersectionPrep {
public:
    // Builds the index of the view. Throws the mesh's own refusals that the view left
    // to its reader (too many present nodes, no complete cell).
    static std::shared_ptr<const Index> build(const IntersectionView& view);
    // The index of the surface: from its cache when it was built from the same
    // arrays, else built and stored there. `view` must be the surface's current view.
    static std::shared_ptr<const Index> of(const IntersectableSurface& surface, const IntersectionView& view);

    // Whether the view reads the same arrays this index was built from.
    bool built_from(const IntersectionView& view) const noexcept;
    // Whether any triangle is usable (indices in range, three finite corners).
    bool any() const noexcept { return any_; }
    // Median (upper middle) of the positive finite edge lengths of the usable
    // triangles; 1.0 when there is none.
    double mesh_scale() const noexcept { return scale_; }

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
    void build_levels();
    void visit_leaf(const IntersectionView& view, std::uint64_t leaf, const Box& query,
                    std::vector<Candidate>& out) const;

    Source source_;
    bool any_ = false;
    double scale_ = 1.0;
    std::uint64_t tiles_j_ = 0;          // lattice: tiles along j
    std::vector<std::uint64_t> leaves_;  // lattice: tile ids (ti * tiles_j + tj); triangles: triangle indices
    std::vector<std::size_t> level_begin_;  // offset of each level in boxes_, leaves first, root last
    std::vector<Box> boxes_;
};

}  // namespace revazuv::surface_index
