// The edges of a lattice view's intersection mesh, for the intersection index
// (analysis/surface_index.cpp): node positions and values read in place
// (LatticeNodes), every edge of the usable triangles streamed column pair by column
// pair into the edge-length median with its multiplicity (LatticeEdges), and the
// squared lengths exactly as the plain path computes them before its sqrt.
#pragma once

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <limits>
#include <vector>

#include "analysis/edge_median.hpp"
#include "analysis/regular_edges.hpp"
#include "analysis/surface_index.hpp"
#include "core/shell/mesh_shell.hpp"
#include "foundation/error.hpp"

namespace revazuv::surface_index::lattice_edges {

inline constexpr double kInf = std::numeric_limits<double>::infinity();

inline bool finite(const Point3& p) noexcept { return std::isfinite(p.x) && std::isfinite(p.y) && std::isfinite(p.z); }

// The squared length of edge a-b, as the plain path's length before its sqrt
// (a - b and b - a square to the same value).
inline double squared(const Point3& a, const Point3& b) noexcept {
    const double dx = a.x - b.x, dy = a.y - b.y, dz = a.z - b.z;
    return dx * dx + dy * dy + dz * dz;
}

// The three edges of a usable triangle that enter the mesh scale.
template <class Sink>
inline void triangle_edges(const Candidate& t, Sink&& sink) {
    sink(squared(t.b, t.a), 1);
    sink(squared(t.c, t.b), 1);
    sink(squared(t.a, t.c), 1);
}

// The edges of the usable triangles of a complete cell with corners a = (i, j),
// b = (i + 1, j), c = (i, j + 1), d = (i + 1, j + 1): (a, b, d) and (a, d, c), each
// usable when its values are finite, share the diagonal a-d. Whatever the order
// the mesh stores a triangle's corners in, its three edges are these. Returns
// whether a triangle is usable.
template <class Sink>
inline bool cell_edges(const Point3& a, const Point3& b, const Point3& c, const Point3& d, Sink&& sink) {
    const bool ad = std::isfinite(a.z) && std::isfinite(d.z);
    const bool t0 = ad && std::isfinite(b.z), t1 = ad && std::isfinite(c.z);
    if (!t0 && !t1) return false;
    sink(squared(a, d), unsigned(t0) + unsigned(t1));
    if (t0) {
        sink(squared(b, a), 1);
        sink(squared(d, b), 1);
    }
    if (t1) {
        sink(squared(c, d), 1);
        sink(squared(a, c), 1);
    }
    return true;
}

// The nodes of a lattice view. A regular lattice places node (i, j) exactly as
// Lattice::node_xy does, with its rotation terms computed once.
class LatticeNodes {
public:
    explicit LatticeNodes(const IntersectionView& v) noexcept : v_(v), r_(v.lattice) {}

    // The node's position and value; false when its x or y is not finite (the node
    // is absent from the mesh).
    __attribute__((always_inline)) bool node(std::uint64_t i, std::uint64_t j, Point3& p) const noexcept {
        double x, y;
        if (v_.regular) {
            x = r_.x(i, j);
            y = r_.y(i, j);
        } else {
            x = (*v_.x)(i, j);
            y = (*v_.y)(i, j);
        }
        if (!std::isfinite(x) || !std::isfinite(y)) return false;
        p = {x, y, (*v_.z)(i, j)};
        return true;
    }

    // The usable triangles of cell (i, j) in mesh order; `complete` is set when all
    // four corners are present.
    int cell(std::uint64_t i, std::uint64_t j, Candidate* out, bool& complete) const noexcept {
        Point3 a, b, c, d;
        if (!node(i, j, a) || !node(i + 1, j, b) || !node(i, j + 1, c) || !node(i + 1, j + 1, d)) return 0;
        complete = true;
        const std::uint64_t key = (j * (v_.ncol - 1) + i) * 2;
        int n = 0;
        const auto put = [&](std::uint64_t k, const Point3& p, const Point3& q, const Point3& r) {
            if (!std::isfinite(p.z) || !std::isfinite(q.z) || !std::isfinite(r.z)) return;
            Candidate& t = out[n++];
            t.key = key + k;
            t.a = p;
            if (lattice_mesh::clockwise(p.x, p.y, q.x, q.y, r.x, r.y)) {
                t.b = r;
                t.c = q;
            } else {
                t.b = q;
                t.c = r;
            }
        };
        put(0, a, b, d);
        put(1, a, d, c);
        return n;
    }

    // Node column i: positions, values and presence (finite x and y), each node
    // placed exactly as node() places it.
    void column(std::uint64_t i, double* x, double* y, double* z, unsigned char* present) const noexcept {
        const std::uint64_t n = v_.nrow;
        const double* zs = v_.z->data() + i * n;
        if (v_.regular) {
            const double fi = static_cast<double>(i);
            const double x0 = r_.xori + fi * r_.ax, y0 = r_.yori + fi * r_.ay;
            for (std::uint64_t j = 0; j < n; ++j) {
                const double fj = static_cast<double>(j);
                x[j] = x0 - fj * r_.bx;
                y[j] = y0 + fj * r_.by;
            }
        } else {
            const double* xs = v_.x->data() + i * n;
            const double* ys = v_.y->data() + i * n;
            for (std::uint64_t j = 0; j < n; ++j) {
                x[j] = xs[j];
                y[j] = ys[j];
            }
        }
        for (std::uint64_t j = 0; j < n; ++j) {
            z[j] = zs[j];
            present[j] = std::isfinite(x[j]) && std::isfinite(y[j]);
        }
    }

    // The same for cell (i, j) alone.
    template <class Sink>
    void one_cell_edges(std::uint64_t i, std::uint64_t j, Sink&& sink) const {
        Point3 a, b, c, d;
        if (node(i, j, a) && node(i + 1, j, b) && node(i, j + 1, c) && node(i + 1, j + 1, d))
            cell_edges(a, b, c, d, sink);
    }

private:
    const IntersectionView& v_;
    RegularNodes r_;  // regular lattice: node positions as Lattice::node_xy places them
};

// Every edge of the usable triangles of a lattice, each distinct edge once with the
// number of usable triangles it belongs to, streamed column pair by column pair
// from node columns computed once. With cells (i, j) split into t0 = (a, b, d) and
// t1 = (a, d, c) (a = (i, j), b = (i + 1, j), c = (i, j + 1), d = (i + 1, j + 1)):
// the diagonal a-d belongs to t0 and t1 of its cell, the row edge (i, j)-(i + 1, j)
// to t0 of cell (i, j) and t1 of cell (i, j - 1), the column edge (i, j)-(i, j + 1)
// to t1 of cell (i, j) and t0 of cell (i - 1, j).
class LatticeEdges {
public:
    LatticeEdges(const IntersectionView& v, const LatticeNodes& nodes) : v_(v), nodes_(nodes) {
        const std::size_t n = static_cast<std::size_t>(v.nrow);
        for (Col* c : {&c0_, &c1_}) {
            c->x.resize(n);
            c->y.resize(n);
            c->z.resize(n);
            c->present.resize(n);
            c->valued.resize(n);
        }
        t0_.assign(n, 0);
        t1_.assign(n, 0);
        t0_left_.assign(n, 0);
        sq_.resize(3 * n + 1);
        count_.resize(3 * n + 1);
    }

    // Passes every edge to `median` and each cell with a usable triangle to
    // on_cell(i, j, a, b, c, d, t0 usable, t1 usable); returns whether a cell is
    // complete, and sets `usable` when a triangle is. Each step is a plain loop over
    // the column arrays, which the compiler vectorizes.
    template <class OnCell>
    bool run(SquaredLengthMedian& median, bool& usable, OnCell&& on_cell) {
        const std::size_t ci = static_cast<std::size_t>(v_.ncol - 1), cj = static_cast<std::size_t>(v_.nrow - 1);
        unsigned char complete = 0;
        std::fill(t0_left_.begin(), t0_left_.end(), 0);
        load(0, c1_);
        for (std::size_t i = 0; i < ci; ++i) {
            std::swap(c0_, c1_);
            load(i + 1, c1_);
            const unsigned char *p0 = c0_.present.data(), *p1 = c1_.present.data();
            const unsigned char *q0 = c0_.valued.data(), *q1 = c1_.valued.data();
            unsigned char *t0 = t0_.data(), *t1 = t1_.data(), *left = t0_left_.data();
            // t0 = (a, b, d), t1 = (a, d, c): four corners present, three values finite.
            unsigned char any = 0;
            for (std::size_t j = 0; j < cj; ++j) {
                const unsigned char full = p0[j] & p1[j] & p0[j + 1] & p1[j + 1];
                complete |= full;
                t0[j] = full & q0[j] & q1[j + 1] & q1[j];
                t1[j] = full & q0[j] & q1[j + 1] & q0[j + 1];
                any |= t0[j] | t1[j];
            }
            if (!any) {
                // No usable triangle between these columns: only the column edges of
                // column i that t0 of the cells to their left gave a count.
                std::size_t e = 0;
                for (std::size_t j = 0; j < cj; ++j) {
                    sq_[e] = dist2(c0_, j + 1, c0_, j);
                    count_[e++] = left[j];
                    left[j] = 0;
                }
                median.add_run(sq_.data(), count_.data(), e);
                continue;
            }
            usable = true;
            double* sq = sq_.data();
            unsigned char* count = count_.data();
            // Diagonals a-d, then row edges (i, j)-(i + 1, j) for j = 0..cj, then
            // column edges (i, j)-(i, j + 1).
            for (std::size_t j = 0; j < cj; ++j) {
                sq[j] = dist2(c0_, j, c1_, j + 1);
                count[j] = static_cast<unsigned char>(t0[j] + t1[j]);
            }
            sq += cj;
            count += cj;
            for (std::size_t j = 0; j <= cj; ++j) sq[j] = dist2(c1_, j, c0_, j);
            count[0] = t0[0];
            for (std::size_t j = 1; j < cj; ++j) count[j] = static_cast<unsigned char>(t0[j] + t1[j - 1]);
            count[cj] = t1[cj - 1];
            sq += cj + 1;
            count += cj + 1;
            for (std::size_t j = 0; j < cj; ++j) {
                sq[j] = dist2(c0_, j + 1, c0_, j);
                count[j] = static_cast<unsigned char>(t1[j] + left[j]);
                left[j] = t0[j];
            }
            median.add_run(sq_.data(), count_.data(), 3 * cj + 1);
            for (std::size_t j = 0; j < cj; ++j)
                if (t0[j] | t1[j])
                    on_cell(i, j, at(c0_, j), at(c1_, j), at(c0_, j + 1), at(c1_, j + 1), t0[j] != 0, t1[j] != 0);
        }
        // The last column's edges belong to t0 of the cells left of them.
        std::size_t e = 0;
        for (std::size_t j = 0; j < cj; ++j) {
            sq_[e] = dist2(c1_, j + 1, c1_, j);
            count_[e++] = t0_left_[j];
        }
        median.add_run(sq_.data(), count_.data(), e);
        return complete != 0;
    }

private:
    struct Col {
        std::vector<double> x, y, z;
        std::vector<unsigned char> present, valued;  // x and y finite; and z too
    };
    void load(std::uint64_t i, Col& c) {
        nodes_.column(i, c.x.data(), c.y.data(), c.z.data(), c.present.data());
        double lo = z_lo_, hi = z_hi_;
        for (std::size_t j = 0; j < c.z.size(); ++j) {
            const double z = c.z[j];
            const bool ok = std::isfinite(z);
            c.valued[j] = c.present[j] & ok;
            lo = ok && z < lo ? z : lo;
            hi = ok && z > hi ? z : hi;
        }
        z_lo_ = lo;
        z_hi_ = hi;
    }
    static Point3 at(const Col& c, std::size_t j) noexcept { return {c.x[j], c.y[j], c.z[j]}; }
    // squared() of two nodes, term for term.
    static double dist2(const Col& a, std::size_t ja, const Col& b, std::size_t jb) noexcept {
        const double dx = a.x[ja] - b.x[jb], dy = a.y[ja] - b.y[jb], dz = a.z[ja] - b.z[jb];
        return dx * dx + dy * dy + dz * dz;
    }

public:
    // The range of the finite values read; it holds every usable triangle.
    double z_lo_ = kInf, z_hi_ = -kInf;

private:
    const IntersectionView& v_;
    const LatticeNodes& nodes_;
    Col c0_, c1_;
    std::vector<unsigned char> t0_, t1_, t0_left_;
    std::vector<double> sq_;
    std::vector<unsigned char> count_;
};

}  // namespace revazuv::surface_index::lattice_edges
