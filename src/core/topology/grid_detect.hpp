// Grid cell, azimuth and axis-step detection on bare planar nodes.
//
// These are the statistical first stages of grid-topology detection: the distinct
// planar nodes of a point cloud, the nominal cell size (the modal neighbour spacing),
// the lattice azimuth modulo 90 degrees and the step along each lattice axis. They
// vote in fixed histograms over each node's nearest neighbours, so irregular spacing,
// missing nodes and faults are tolerated. No point is moved.
//
// Design notes: docs/design/grid_detection.md; measurements: bench/RESULTS.md.
#pragma once

#include <array>
#include <cmath>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <type_traits>
#include <utility>
#include <vector>

#include "geometry/mesh_types.hpp"
#include "foundation/point3.hpp"

namespace revazuv::topology {

// A planar node [x, y].
using Node = NodeXY;

// Bit mixer for the hash tables of detection (splitmix64 finaliser).
constexpr std::uint64_t mix64(std::uint64_t h) noexcept {
    h ^= h >> 30;
    h *= 0xBF58476D1CE4E5B9ULL;
    h ^= h >> 27;
    h *= 0x94D049BB133111EBULL;
    h ^= h >> 31;
    return h;
}

// std::hypot(dx, dy) for the loops over every node: the square root of the sum of
// squares where that neither overflows nor underflows (libm's hypot costs several
// times more), the same value up to rounding.
inline double fast_hypot(double dx, double dy) noexcept {
    const double s = dx * dx + dy * dy;
    return (s < 1e300 && s > 1e-300) || s == 0 ? std::sqrt(s) : std::hypot(dx, dy);
}

// How std::hypot(dx, dy) compares with r, without computing it when the squared length
// already settles the answer by a wide margin (the answer is always hypot's own).
enum class LengthOrder { Less, Equal, Greater, Unordered };
inline LengthOrder compare_length(double dx, double dy, double r) noexcept {
    if (r >= 1e-150 && r <= 1e150) {
        const double d2 = dx * dx + dy * dy;
        const double r2 = r * r;
        if (d2 < r2 * (1 - 1e-9)) return LengthOrder::Less;
        if (d2 > r2 * (1 + 1e-9)) return LengthOrder::Greater;
    }
    const double d = std::hypot(dx, dy);
    return d < r    ? LengthOrder::Less
           : d > r  ? LengthOrder::Greater
           : d == r ? LengthOrder::Equal
                    : LengthOrder::Unordered;
}

struct DistinctNodes {
    std::vector<Node> nodes;                 // first-occurrence order
    std::vector<double> z;                   // z of each node's first occurrence
    std::uint64_t coincident_dropped = 0;    // later points with bit-identical x, y and z
    std::uint64_t coincident_ambiguous = 0;  // later points with bit-identical x, y but another z
};

// Removes exact duplicates: coincidence is bitwise on (x, y), so 0.0 and -0.0 differ.
// Points with a non-finite x or y are skipped without being counted.
DistinctNodes distinct_nodes(std::span<const Point3> points);
DistinctNodes distinct_nodes(std::span<const std::array<double, 3>> points);

// One entry of a spatial query: the node index and its squared planar distance.
struct NodeHit {
    std::uint64_t index = 0;
    double dist2 = 0;
};

struct IndexedNodes;

// On a cloud whose first steps vary (NodeIndex::steps_vary), the detections take the
// cell, the azimuth and the axis steps from the nodes whose index is a multiple of
// this stride: 1 below 2^17 nodes, else n / 2^15 (about 33,000 nodes).
std::size_t unnumbered_stride(std::size_t n);

// The cones of the axis-step search: unit axes u and v and the reach beyond which a
// node's walk ends (see NodeIndex::cone_minima).
struct AxisCones {
    Node u, v;
    double reach;
};

// Spatial index over planar nodes, each entry carrying its node index. Built once per
// detection and shared by the detections and the frontier walk. The nodes must outlive
// the index.
//
// Every query is answered from the nodes inside an axis-aligned box. Two structures
// answer those box queries with the same node sets: a uniform bucket grid, chosen when
// the nodes spread evenly enough over their bounding box (lattices, scattered clouds),
// and a bulk-loaded R-tree for everything else (clusters, lines, far outliers). The
// results never depend on which one serves.
//
// One index per call and thread: the const queries keep scratch buffers, search hints
// and neighbour caches inside. An index kept with a point set and shared between
// callers is PointIndex (point_index.hpp), which says why the two stay apart.
class NodeIndex {
public:
    enum class Backend { Automatic, Tree };

    explicit NodeIndex(std::span<const Node> nodes, Backend backend = Backend::Automatic);
    ~NodeIndex();
    NodeIndex(NodeIndex&&) noexcept;
    NodeIndex& operator=(NodeIndex&&) noexcept;
    NodeIndex(const NodeIndex&) = delete;
    NodeIndex& operator=(const NodeIndex&) = delete;

    std::size_t size() const noexcept;

    // Every node index once, neighbours close together (bucket by bucket when the grid
    // serves and the node order is not already spatially coherent, else ascending):
    // per-node queries in this order stay in cache.
    std::vector<std::uint64_t> spatial_order() const;

    // Whether spatial_order() is ascending node order.
    bool node_order_is_spatial() const noexcept;

    // Whether the bucket grid serves the box queries (else the R-tree).
    bool uses_grid() const noexcept;

    // The first k entries of the nearest-neighbour sequence of (x, y): increasing
    // distance, equal distances in ascending node index. Fewer when the index is
    // smaller. `out` is overwritten.
    void nearest(double x, double y, std::size_t k, std::vector<NodeHit>& out) const;

    // nearest() from the position of node `node` (which comes first, at distance 0).
    // The first few entries of every node are computed once, on first use, and then
    // served from memory, since the detections ask for them node by node three times.
    void nearest_to_node(std::uint64_t node, std::size_t k, std::vector<NodeHit>& out) const;
    // The same, with each hit's position in `at` (parallel to `out`).
    void nearest_to_node(std::uint64_t node, std::size_t k, std::vector<NodeHit>& out, std::vector<Node>& at) const;

    // A callback over hits, without owning the callable (which must outlive it). The
    // callable takes the hit, or the hit and the node's position.
    class HitVisitor {
    public:
        template <class F>
        HitVisitor(F& f) noexcept  // NOLINT: implicit by design
            : ctx_(&f), fn_([](void* c, const NodeHit& h, const Node& at) {
                  if constexpr (std::is_invocable_v<F&, const NodeHit&, const Node&>)
                      return static_cast<bool>((*static_cast<F*>(c))(h, at));
                  else
                      return static_cast<bool>((*static_cast<F*>(c))(h));
              }) {}
        bool operator()(const NodeHit& h, const Node& at) const { return fn_(ctx_, h, at); }

    private:
        void* ctx_;
        bool (*fn_)(void*, const NodeHit&, const Node&);
    };

    // The nearest-neighbour sequence of node `node` (the node itself first), at most
    // `max` entries, passed one by one to visit until it returns false. The same
    // entries as nearest_to_node(node, max), but a caller that stops early pays only
    // for what it read.
    void nearest_sequence(std::uint64_t node, std::size_t max, HitVisitor visit) const;
    // The same with the callable inlined (defined, and only usable, in the index's own
    // source file, where the detections call it).
    template <class Visit>
    void visit_nearest(std::uint64_t node, std::size_t max, Visit& visit) const;
    // The axis-step walk over node `node`'s nearest-neighbour sequence (the node itself
    // first): an entry at the node's own position is passed over, the first entry
    // farther than cones.reach ends it (not taken), and a step within 0.3 of an axis
    // (|q| <= 0.3 |p| and p != 0 for u, the same with p and q swapped for v) lowers the
    // running minimum of its cone (forward u, backward u, forward v, backward v) to |p|
    // or |q|. The walk ends after the entry that gives the last of the four cones a
    // value, or after `max` entries; mins[0..3] gets the four minima (infinity where
    // none). On the bucket grid the stop is found without putting the sequence in order
    // (the minima do not depend on the order of the entries before it); elsewhere the
    // sequence is walked in order.
    void cone_minima(std::uint64_t node, std::size_t max, const AxisCones& cones, double* mins) const;
    // cone_minima for every node, in spatial_order(), through done(node, mins). Where
    // the bucket grid serves an incoherent node order the positions come from its
    // bucket-sorted entries, so the node array (read at random in that order) is never
    // touched. With a stride, only the nodes whose index is a multiple of it. Defined in
    // node_index_impl.hpp, and only usable where that is included.
    template <class Done>
    void each_cone_minima(std::size_t max, const AxisCones& cones, Done& done, std::size_t stride = 1) const;

    // The first min(k, 6) entries of every node's nearest-neighbour sequence, node by
    // node in ascending node order, through f(node, positions, count): the positions of
    // the entries in sequence order (the node itself first). Served from the cache that
    // nearest_to_node() fills, without per-call copies; a node whose sequence is not
    // cached gets a query. Defined in node_index_impl.hpp, and only usable where that is included.
    // With a stride, only the nodes whose index is a multiple of it.
    template <class F>
    void each_first(std::size_t k, F&& f, std::size_t stride = 1) const;
    static constexpr std::size_t kFirstCached = 6;

    // The entries of each_first(kFirstCached) as steps from their node, each distinct
    // step vector (bit for bit) numbered once: a lattice repeats a few thousand of them
    // millions of times, so the detections evaluate each step once and then vote by
    // number. Built with the cache when the node order is coherent, else on first use
    // from it; none when the R-tree serves or the steps are too varied to number in 16
    // bits (the detections then read the cache).
    struct FirstSteps;
    const FirstSteps* first_steps() const;
    // Whether the first steps hardly repeat (a jittered or scattered cloud): more than
    // half of the nonzero steps from the first kProbeNodes nodes to their first
    // kFirstCached entries are distinct. The same answer under either structure (it
    // reads the same entries); such a cloud then also gives no step numbering.
    bool steps_vary() const;
    static constexpr std::size_t kProbeNodes = 4096;

    // Every entry whose squared distance from (x, y) is at most r * r, in no fixed
    // order. `out` is overwritten.
    void within(double x, double y, double r, std::vector<NodeHit>& out) const;
    // The same, with each hit's position in `at` (parallel to `out`).
    void within(double x, double y, double r, std::vector<NodeHit>& out, std::vector<Node>& at) const;

private:
    friend IndexedNodes index_distinct_nodes(std::span<const Point3> points);
    friend IndexedNodes index_distinct_nodes(std::span<const std::array<double, 3>> points);
    template <class Range, class Get>
    static IndexedNodes index_distinct(const Range& points, Get get);
    NodeIndex();  // an index with an empty Impl, for index_distinct to fill

    void cone_minima_sorted(std::uint64_t node, std::size_t max, const AxisCones& cones, double* mins) const;
    template <class Keep>
    void within_impl(double x, double y, double r, Keep&& keep) const;
    bool within_small(double x, double y, double r, std::vector<NodeHit>& out, std::vector<Node>& at) const;
    void nearest_to_node_impl(std::uint64_t node, std::size_t k, std::vector<NodeHit>& out,
                              std::vector<Node>* at) const;
    void build_cache() const;

    struct Impl;
    std::unique_ptr<Impl> impl_;
};

// The distinct nodes of the points, exactly as distinct_nodes() gives them, and the index
// over them, exactly as NodeIndex(nodes) builds it, in one go where that is cheaper: when
// every point has a finite x and y and the bucket grid serves, the grid is built over
// all the points, and two points with the same (x, y) bits fall in the same bucket, so
// the buckets reveal the duplicates without a hash set over the whole cloud. Without
// duplicates the points' (x, y) are the nodes and the grid is the index; with some,
// the buckets give each point's first occurrence and the index is built over the
// distinct nodes. Anything else (non-finite points, a cloud the grid does not serve)
// takes distinct_nodes() and the index built separately.
struct IndexedNodes {
    DistinctNodes distinct;
    std::unique_ptr<NodeIndex> index;  // over distinct.nodes, whose storage it reads
};
IndexedNodes index_distinct_nodes(std::span<const Point3> points);
IndexedNodes index_distinct_nodes(std::span<const std::array<double, 3>> points);

// Nominal cell size: the mean distance in the modal bin of a 240-bin histogram of
// neighbour distances over (0, 1.4 * base]; base is the nominal cell when given, else
// the upper median of the nearest-neighbour distances. Throws GeometryInference.
double detect_cell(const NodeIndex& index, std::span<const Node> nodes, std::optional<double> nominal_cell);

// Lattice azimuth in radians, in (-pi/4, pi/4]: the quarter of the circular mean of
// 4 * theta over neighbour steps within [0.7, 1.3] cells. Throws GeometryInference.
double detect_azimuth(const NodeIndex& index, std::span<const Node> nodes, double cell);

// (step along u, step along v): the modal shortest forward and backward step of each
// node along each axis. Throws GeometryInference.
std::pair<double, double> detect_axis_steps(const NodeIndex& index, std::span<const Node> nodes, Node u, Node v,
                                            double cell);
// The four shortest steps of every node that detect_axis_steps votes with (forward u,
// backward u, forward v, backward v; infinity where none), in node order.
std::vector<std::array<double, 4>> axis_step_minima(const NodeIndex& index, std::span<const Node> nodes, Node u, Node v,
                                                    double cell);

}  // namespace revazuv::topology
