// Grid-topology detection: every distinct node of a point cloud gets a lattice address
// (block, i, j) by a breadth-first frontier walk over the detected lattice steps, and
// the result is summarised in a topology report. No point is moved.
//
// Design notes: docs/design/grid_detection.md; measurements: bench/RESULTS.md.
#pragma once

#include <array>
#include <cstdint>
#include <limits>
#include <optional>
#include <span>
#include <utility>
#include <vector>

#include "core/topology/grid_detect.hpp"
#include "core/points/points.hpp"
#include "foundation/point3.hpp"

namespace revazuv::topology {

// A node's lattice address. i and j are relative to the block's seed, which has (0, 0).
using GridLabel = NodeLabel;

// No node index: an empty slot, or nothing found.
inline constexpr std::uint64_t kEmpty = std::numeric_limits<std::uint64_t>::max();

// Address map of one block: (i, j) -> node index. Addresses are kept in dense 8 x 8
// tiles found through a small open-addressing table of tiles, so the neighbouring
// addresses a lattice walk asks for share a tile and stay in cache. Clearing costs the
// number of tiles used, not the capacity, so many small blocks stay cheap.
class AddressMap {
public:
    std::optional<std::uint64_t> find(std::int32_t i, std::int32_t j) const noexcept;
    // Inserts or replaces.
    void insert(std::int32_t i, std::int32_t j, std::uint64_t node);
    // The same, keeping the node's position with it for find_at().
    void insert(std::int32_t i, std::int32_t j, std::uint64_t node, Node at);
    // The position given when (i, j) was inserted; none when (i, j) is not held. The
    // walk reads its neighbours' positions here, next to their addresses in memory.
    std::optional<Node> find_at(std::int32_t i, std::int32_t j) const noexcept;
    // find_at of the four side addresses (i + 1, j), (i - 1, j), (i, j + 1), (i, j - 1)
    // in that order, with one tile lookup when they all share the tile of (i, j).
    void find_sides(std::int32_t i, std::int32_t j, std::array<std::optional<Node>, 4>& out) const noexcept;
    // f(i, j, node) for every address held, tile by tile in the order the tiles came
    // into use.
    template <class F>
    void each(F&& f) const {
        constexpr std::int32_t m = (1 << kTileBits) - 1;
        for (std::size_t t = 0; t < used_.size(); ++t) {
            const std::uint64_t key = keys_[used_[t]];
            const std::int32_t ti = static_cast<std::int32_t>(static_cast<std::uint32_t>(key >> 32)) * (m + 1);
            const std::int32_t tj = static_cast<std::int32_t>(static_cast<std::uint32_t>(key)) * (m + 1);
            const std::uint64_t* cells = cells_.data() + t * kTileArea;
            for (std::size_t c = 0; c < kTileArea; ++c)
                if (cells[c] != kNoNode)
                    f(ti + static_cast<std::int32_t>(c >> kTileBits), tj + static_cast<std::int32_t>(c & m), cells[c]);
        }
    }
    void clear() noexcept;
    // Room for `addresses` addresses in tiles before the tile storage must move (the
    // storage is taken from the system only as tiles come into use).
    void reserve(std::size_t addresses);
    bool empty() const noexcept { return size_ == 0; }
    std::size_t size() const noexcept { return size_; }

private:
    static constexpr int kTileBits = 3;
    static constexpr std::uint64_t kNoNode = ~std::uint64_t{0};  // a free address
    static constexpr std::size_t kTileArea = std::size_t{1} << (2 * kTileBits);
    static std::uint64_t tile_key(std::int32_t i, std::int32_t j) noexcept {
        return (static_cast<std::uint64_t>(static_cast<std::uint32_t>(i >> kTileBits)) << 32) |
               static_cast<std::uint32_t>(j >> kTileBits);
    }
    static std::size_t in_tile(std::int32_t i, std::int32_t j) noexcept {
        constexpr std::int32_t m = (1 << kTileBits) - 1;
        return static_cast<std::size_t>(((i & m) << kTileBits) | (j & m));
    }
    // The helpers below are inline (defined in address_map.cpp, the only place that
    // calls them): out of line, each call went through the shared module's symbol
    // table and none was inlined into the look-ups the walk makes for every node.
    //
    // Slot of the tile key in the tile table: where it is, or the free slot to take.
    inline std::size_t slot_of(std::uint64_t key) const noexcept;
    // Tile number of a tile key, kNoTile when absent. The walk asks for the addresses
    // around a node, nearly always in a few neighbouring tiles: tiles found recently
    // are answered without the hash table.
    inline std::uint32_t tile_of(std::uint64_t key) const noexcept;
    // Tile number of a tile key among the tiles found recently, kNoTile when not there.
    inline std::uint32_t recent_tile(std::uint64_t key) const noexcept;
    // find_at, for find_sides too.
    inline std::optional<Node> held_at(std::int32_t i, std::int32_t j) const noexcept;
    void grow();

    std::vector<std::uint64_t> keys_;   // tile table: tile keys
    std::vector<std::uint32_t> tiles_;  // tile table: tile number, kNoTile marks a free slot
    std::vector<std::size_t> used_;     // occupied slots of the tile table, for a cheap clear
    std::vector<std::uint64_t> cells_;  // kTileArea node indices per tile, kNoNode when absent
    std::vector<Node> at_;              // the positions given with them, parallel to cells_
    std::size_t size_ = 0;
    // Tiles found recently, for tile_of(): a few slots chosen by the tile's place in a
    // 4 x 4 block of tiles, so a frontier passing through neighbouring tiles keeps
    // them all. A bit of `recent_valid_` per slot.
    static constexpr std::size_t kRecent = 16;
    static std::size_t recent_slot(std::uint64_t key) noexcept {
        return static_cast<std::size_t>(((key >> 32) & 3) << 2 | (key & 3));
    }
    void remember(std::uint64_t key, std::uint32_t tile) const noexcept {
        const std::size_t r = recent_slot(key);
        recent_key_[r] = key;
        recent_tile_[r] = tile;
        recent_valid_ |= std::uint32_t{1} << r;
    }
    mutable std::uint32_t recent_valid_ = 0;
    mutable std::array<std::uint64_t, kRecent> recent_key_{};
    mutable std::array<std::uint32_t, kRecent> recent_tile_{};
};

struct WalkResult {
    std::vector<std::pair<std::uint64_t, std::uint64_t>> stalled_frontier;
    std::vector<GridLabel> labels;  // one per node; every node ends up labelled
    std::uint64_t conflicts = 0;
    std::uint32_t blocks = 0;
    std::vector<std::uint64_t> block_sizes;  // block -> number of nodes
};

// The mean of the forward and backward differences to the block's labelled neighbours
// along the axis offset (di, dj), when its length lies strictly within
// (0.6, 1.6) x step_len; none otherwise.
std::optional<Node> local_step(const AddressMap& map, std::span<const Node> nodes, std::int32_t i, std::int32_t j,
                               Node p, double step_len, std::int32_t di, std::int32_t dj);

// The unlabelled node (from `unlabelled`, ascending node indices) nearest to their
// centroid; equal distances go to the lowest index. None when the list is empty.
std::optional<std::uint64_t> interior_seed(std::span<const Node> nodes, std::span<const std::uint64_t> unlabelled);

// How the walk finds its seeds. The seeds never depend on it; tests compare the forms.
struct SeedSearch {
    // Node visits that exact scans of the unlabelled nodes may spend in total before
    // running sums and a windowed search take over; by default 8 per node plus 2^20.
    std::optional<std::uint64_t> scan_budget;
    // The windowed search over a list sorted by distance, re-sorted as the centroid
    // drifts (the straightforward reference), instead of the banded one.
    bool sorted_reference = false;
    // The banded search sorts at least this many of the unlabelled nodes nearest the
    // centroid into bands when it rebuilds (and a sixteenth of them if more); the rest
    // wait unsorted in one outer band.
    std::size_t banded_nearest = std::size_t{1} << 16;
};

// Labels every node block by block, seeding each block in the interior of the nodes
// still unlabelled and growing it breadth-first along the i and j step vectors.
WalkResult walk(const NodeIndex& index, std::span<const Node> nodes, Node step_i, Node step_j,
                const SeedSearch& seeds = {});

struct GridDetection {
    std::vector<Node> nodes;        // distinct nodes, first-occurrence order
    std::vector<double> z;          // parallel to nodes
    std::vector<GridLabel> labels;  // one per node (node index -> label)
    std::vector<std::pair<std::uint64_t, std::uint64_t>> stalled_frontier;
    std::vector<std::uint64_t> block_sizes;  // block -> number of nodes
    double cell_i = 0;
    double cell_j = 0;
    double azimuth = 0;  // radians, in (-pi/4, pi/4]
    Node axis_i{1, 0};
    Node axis_j{0, 1};
    std::uint64_t conflicts = 0;
    std::uint64_t coincident_dropped = 0;
    std::uint64_t coincident_ambiguous = 0;
    std::uint32_t blocks = 0;
};

// Runs the whole detection on points [x, y, z]. Throws GeometryInference.
GridDetection detect_grid(std::span<const Point3> points, std::optional<double> nominal_cell);
GridDetection detect_grid(std::span<const std::array<double, 3>> points, std::optional<double> nominal_cell);
// The same with the spatial index's structure fixed by the caller; the result never
// depends on it (the automatic choice is the fast one).
GridDetection detect_grid(std::span<const Point3> points, std::optional<double> nominal_cell,
                          NodeIndex::Backend backend);
inline GridDetection detect_grid(const PointSet& set, std::optional<double> nominal_cell) {
    return detect_grid(std::span<const Point3>(set.points), nominal_cell);
}

struct TopologyReport {
    double detected_cell_i = 0;
    double detected_cell_j = 0;
    double detected_azimuth_deg = 0;  // degrees, modulo 90
    std::uint64_t distinct_nodes = 0;
    std::uint64_t assigned = 0;
    std::uint64_t conflicts = 0;
    std::uint64_t coincident_dropped = 0;
    std::uint64_t coincident_ambiguous = 0;
    std::uint64_t stalled_frontier = 0;
    std::uint64_t blocks = 0;
    std::uint64_t largest_block = 0;

    // One block, no conflicts, no ambiguous duplicates and every node labelled.
    bool verified() const noexcept {
        return blocks == 1 && conflicts == 0 && coincident_ambiguous == 0 && assigned == distinct_nodes;
    }
    bool operator==(const TopologyReport&) const = default;
};

TopologyReport topology_report(const GridDetection& d);

// Points [x, y, z] of the labelled nodes in row-major lattice order (rows first), with
// 1-based column and row numbers. This is the payload of the labelled point-set copy.
struct LabelledNodes {
    std::vector<Point3> points;
    std::vector<double> column;
    std::vector<double> row;
};
LabelledNodes labelled_nodes(std::span<const Node> nodes, std::span<const double> z, std::span<const GridLabel> labels);

// A new point set of the labelled nodes in lattice order with exactly the columns
// "column" and "row"; the source's history followed by "points.detect_topology()".
PointSet labelled(const PointSet& source, std::span<const Node> nodes, std::span<const double> z,
                  std::span<const GridLabel> labels);

struct TopologyResult {
    std::optional<PointSet> labelled;  // only when the report is verified
    TopologyReport report;
};

// Detection on the set's points, condensed into a report; when verified, also the
// labelled copy of the points. Throws GeometryInference.
TopologyResult detect_topology(const PointSet& set, std::optional<double> nominal_cell);

}  // namespace revazuv::topology
