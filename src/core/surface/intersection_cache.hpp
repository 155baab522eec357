// What a surface shows the well intersection besides its mesh: its node layout, read
// in place on every call, and a slot in which the intersection keeps the work it did
// once for the surface (the mesh scale and a spatial index) between calls.
//
// The slot belongs to one surface object. A copy or an assignment of the surface
// starts with an empty slot, so work done for one object never serves another. The
// geometry, shell and primary values of a surface are written only while it is being
// built (every operation returns a new surface; lane setters leave them alone); code
// that changes them in place on a surface that may have been intersected calls
// clear(). The prepared work also records the size and address of every array it was
// built from and is rebuilt when they differ.
//
// Design notes and the measurements behind them: docs/design/intersection.md.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <span>

#include "toolkit/foundation/array2d.hpp"
#include "toolkit/foundation/lattice.hpp"

namespace revazuv {

// The node layout of a surface for the intersection's index. Two forms:
// - a lattice of ncol x nrow nodes whose complete cells are split into two triangles
//   exactly as the surface's mesh splits them (regular and structured kinds); node
//   positions come from `lattice` (regular kind) or from the `x`/`y` arrays;
// - triangles over numbered vertices whose x, y and z are read with strides
//   (triangulated kind, and any mesh).
struct IntersectionView {
    enum class Form { Lattice, Triangles };
    Form form = Form::Triangles;

    // Lattice form. `regular` selects the lattice's node positions over x/y.
    bool regular = false;
    Lattice lattice;
    std::uint64_t ncol = 0, nrow = 0;
    const Array2D<double>* x = nullptr;
    const Array2D<double>* y = nullptr;
    const Array2D<double>* z = nullptr;  // node values, z up

    // Triangles form: vertex k is (xy[k*xy_stride], xy[k*xy_stride+1], zs[k*z_stride]).
    const double* xy = nullptr;
    std::size_t xy_stride = 2;
    const double* zs = nullptr;
    std::size_t z_stride = 1;
    std::size_t vertex_count = 0;
    std::span<const std::array<std::uint32_t, 3>> triangles;
};

// The rules by which a lattice becomes its intersection mesh, shared by the mesh
// itself and by the intersection's lattice walk: the mesh shell's size limits, and
// the split of each complete cell with corners a = (i, j), b = (i + 1, j),
// c = (i, j + 1), d = (i + 1, j + 1) into (a, b, d) then (a, d, c), a triangle
// (p, q, r) that turns clockwise in XY being stored as (p, r, q).
namespace lattice_mesh {
// GeometryMismatch when a side has more nodes than a mesh label can number.
void check_size(std::uint64_t ncol, std::uint64_t nrow);
// GeometryMismatch when more nodes are present than a mesh shell can number.
void check_node_count(std::uint64_t present);
// GeometryInference: the lattice has no complete cell.
[[noreturn]] void throw_no_complete_cell();
bool clockwise(double px, double py, double qx, double qy, double rx, double ry) noexcept;
}  // namespace lattice_mesh

// Work prepared once per surface; its content belongs to the intersection code.
class IntersectionPrep {
public:
    virtual ~IntersectionPrep() = default;
};

// The slot a surface object carries for its prepared intersection work.
class IntersectionCache {
public:
    IntersectionCache() noexcept = default;
    IntersectionCache(const IntersectionCache&) noexcept {}
    IntersectionCache& operator=(const IntersectionCache&) noexcept {
        clear();
        return *this;
    }
    ~IntersectionCache() = default;

    std::shared_ptr<const IntersectionPrep> load() const {
        const std::lock_guard lock(mutex_);
        return prep_;
    }
    void store(std::shared_ptr<const IntersectionPrep> prep) const {
        const std::lock_guard lock(mutex_);
        prep_ = std::move(prep);
    }
    void clear() const noexcept {
        std::shared_ptr<const IntersectionPrep> old;
        const std::lock_guard lock(mutex_);
        old.swap(prep_);
    }

    // The slot takes no part in a surface's value.
    bool operator==(const IntersectionCache&) const noexcept { return true; }

private:
    mutable std::mutex mutex_;
    mutable std::shared_ptr<const IntersectionPrep> prep_;
};

}  // namespace revazuv
