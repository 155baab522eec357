// Grid detection of bare points, its topology report and the labelled copy of a point
// set; the walk they run is in frontier_walk.cpp, its address map in address_map.cpp.
#include "core/topology/topology.hpp"
#include "toolkit/foundation/cancel.hpp"

#include <algorithm>
#include <cmath>
#include <limits>
#include <numeric>
#include <ranges>

#include "core/topology/huge_pages.hpp"
#include "core/topology/seed_pickers.hpp"
#include "foundation/error.hpp"

namespace revazuv::topology {

using seed_pickers::kNoBlock;

namespace {

// `index` is over distinct.nodes; `reference` runs the straightforward seed search.
GridDetection detect_from(DistinctNodes distinct, const NodeIndex& index, std::optional<double> nominal_cell,
                          bool reference) {
    if (distinct.nodes.size() < 4)
        throw GeoError::geometry_inference("topology detection requires at least four distinct finite points");
    const std::span<const Node> nodes(distinct.nodes);
    SeedSearch seeds;
    seeds.sorted_reference = reference;
    const double cell = detect_cell(index, nodes, nominal_cell);
    const double az = detect_azimuth(index, nodes, cell);
    const Node u{std::cos(az), std::sin(az)};
    const Node v{-std::sin(az), std::cos(az)};
    const auto [ci, cj] = detect_axis_steps(index, nodes, u, v, cell);
    WalkResult w = walk(index, nodes, Node{ci * u[0], ci * u[1]}, Node{cj * v[0], cj * v[1]}, seeds);

    // Each node is labelled once, in one block: the blocks' sizes add up to the nodes
    // exactly when none was left out.
    std::uint64_t labelled = 0;
    for (const std::uint64_t size : w.block_sizes) labelled += size;
    if (labelled != w.labels.size()) throw InternalError("topology walk left a node unlabelled");
    GridDetection d;
    d.block_sizes = std::move(w.block_sizes);
    d.nodes = std::move(distinct.nodes);
    d.z = std::move(distinct.z);
    d.labels = std::move(w.labels);
    d.stalled_frontier = std::move(w.stalled_frontier);
    d.cell_i = ci;
    d.cell_j = cj;
    d.azimuth = az;
    d.axis_i = u;
    d.axis_j = v;
    d.conflicts = w.conflicts;
    d.coincident_dropped = distinct.coincident_dropped;
    d.coincident_ambiguous = distinct.coincident_ambiguous;
    d.blocks = w.blocks;
    return d;
}

void check_nominal(std::optional<double> nominal_cell) {
    if (nominal_cell && !(std::isfinite(*nominal_cell) && *nominal_cell > 0))
        throw GeoError::geometry_inference("nominal cell must be a finite positive number");
}

// The distinct nodes and their index built together (the fast path).
template <class Points>
GridDetection detect_indexed(const Points& points, std::optional<double> nominal_cell) {
    check_nominal(nominal_cell);
    IndexedNodes in = index_distinct_nodes(points);
    cancel::check();
    // The index reads the nodes' storage, which moves into the result with them.
    return detect_from(std::move(in.distinct), *in.index, nominal_cell, false);
}

}  // namespace

GridDetection detect_grid(std::span<const Point3> points, std::optional<double> nominal_cell) {
    return detect_indexed(points, nominal_cell);
}

GridDetection detect_grid(std::span<const std::array<double, 3>> points, std::optional<double> nominal_cell) {
    return detect_indexed(points, nominal_cell);
}

GridDetection detect_grid(std::span<const Point3> points, std::optional<double> nominal_cell,
                          NodeIndex::Backend backend) {
    if (backend == NodeIndex::Backend::Automatic) return detect_indexed(points, nominal_cell);
    // The R-tree backend runs the reference seed search too, and finds the distinct
    // nodes with the hash set: the whole straightforward path.
    check_nominal(nominal_cell);
    DistinctNodes distinct = distinct_nodes(points);
    const NodeIndex index(std::span<const Node>(distinct.nodes), backend);
    return detect_from(std::move(distinct), index, nominal_cell, true);
}

TopologyReport topology_report(const GridDetection& d) {
    TopologyReport r;
    r.detected_cell_i = d.cell_i;
    r.detected_cell_j = d.cell_j;
    r.detected_azimuth_deg = d.azimuth * 57.29577951308232;
    r.distinct_nodes = d.nodes.size();
    r.assigned = static_cast<std::uint64_t>(
        std::count_if(d.labels.begin(), d.labels.end(), [](const GridLabel& l) { return l.block != kNoBlock; }));
    r.conflicts = d.conflicts;
    r.coincident_dropped = d.coincident_dropped;
    r.coincident_ambiguous = d.coincident_ambiguous;
    r.stalled_frontier = d.stalled_frontier.size();
    r.blocks = d.blocks;
    r.largest_block = d.block_sizes.empty() ? 0 : *std::max_element(d.block_sizes.begin(), d.block_sizes.end());
    return r;
}

namespace {

// Sorts the labelled node indices (ascending on entry) by row, then column, then index.
// Indices already in that order stay as they are. Label spans no wider than a few times
// the node count (every lattice) take two stable counting passes, columns then rows,
// which keep the index order within an address; wider spans (far-apart blocks) take the
// comparison sort. Returns the column span of the labels, 0 for the wide spans.
std::size_t lattice_order(std::vector<std::uint64_t>& order, std::span<const GridLabel> labels, std::int64_t min_i,
                          std::int64_t min_j) {
    std::int64_t max_i = min_i, max_j = min_j;
    bool sorted = true;  // nodes given row by row (an exported grid) are in order already
    const GridLabel* last = nullptr;
    for (const std::uint64_t k : order) {
        const GridLabel& l = labels[k];
        max_i = std::max<std::int64_t>(max_i, l.i);
        max_j = std::max<std::int64_t>(max_j, l.j);
        if (last) sorted &= last->j < l.j || (last->j == l.j && last->i <= l.i);
        last = &l;
    }
    const auto limit = static_cast<std::uint64_t>(4 * order.size() + 1024);
    const auto span_i = static_cast<std::uint64_t>(max_i - min_i) + 1;
    const auto span_j = static_cast<std::uint64_t>(max_j - min_j) + 1;
    if (span_i > limit || span_j > limit) {
        std::sort(order.begin(), order.end(), [&](std::uint64_t a, std::uint64_t b) {
            const GridLabel &la = labels[a], &lb = labels[b];
            if (la.j != lb.j) return la.j < lb.j;
            if (la.i != lb.i) return la.i < lb.i;
            return a < b;
        });
        return 0;
    }
    if (sorted) return span_i;
    std::vector<std::uint64_t> other;
    reserve_huge(other, order.size());
    other.resize(order.size(), kEmpty);  // the counting passes overwrite every entry
    if (span_i * span_j == order.size()) {
        // As many nodes as addresses in the span: when no two share an address (every
        // verified lattice) each node's place is its address, so one pass puts them there.
        // A shared address leaves another empty; the counting passes then sort as usual.
        bool unique = true;
        for (const std::uint64_t k : order) {
            const GridLabel& l = labels[k];
            std::uint64_t& slot =
                other[static_cast<std::uint64_t>(l.j - min_j) * span_i + static_cast<std::uint64_t>(l.i - min_i)];
            unique &= slot == kEmpty;
            slot = k;
        }
        if (unique) {
            order.swap(other);
            return span_i;
        }
    }
    std::vector<std::uint64_t> start;
    const auto pass = [&](std::uint64_t span, auto key) {
        start.assign(span + 1, 0);
        for (const std::uint64_t k : order) ++start[key(k) + 1];
        for (std::uint64_t b = 0; b < span; ++b) start[b + 1] += start[b];
        for (const std::uint64_t k : order) other[start[key(k)]++] = k;
        order.swap(other);
    };
    pass(span_i, [&](std::uint64_t k) { return static_cast<std::uint64_t>(labels[k].i - min_i); });
    pass(span_j, [&](std::uint64_t k) { return static_cast<std::uint64_t>(labels[k].j - min_j); });
    return span_i;
}

}  // namespace

LabelledNodes labelled_nodes(std::span<const Node> nodes, std::span<const double> z,
                             std::span<const GridLabel> labels) {
    std::vector<std::uint64_t> order;
    reserve_huge(order, labels.size());
    std::int64_t min_i = std::numeric_limits<std::int64_t>::max();
    std::int64_t min_j = std::numeric_limits<std::int64_t>::max();
    for (std::size_t k = 0; k < labels.size(); ++k) {
        if (labels[k].block == kNoBlock) continue;
        order.push_back(k);
        min_i = std::min<std::int64_t>(min_i, labels[k].i);
        min_j = std::min<std::int64_t>(min_j, labels[k].j);
    }
    if (order.empty()) throw InternalError("labelled copy needs at least one label");
    if (labels.size() > nodes.size() || labels.size() > z.size())
        throw InternalError("labelled copy: more labels than nodes");
    // Rows first, then columns; node index last so the order never depends on anything else.
    const std::size_t span_i = lattice_order(order, labels, min_i, min_j);
    LabelledNodes out;
    reserve_huge(out.points, order.size());
    reserve_huge(out.column, order.size());
    reserve_huge(out.row, order.size());
    out.points.resize(order.size());
    out.column.resize(order.size());
    out.row.resize(order.size());
    const auto put = [&](std::size_t p) {
        const std::uint64_t k = order[p];
        out.points[p] = {nodes[k][0], nodes[k][1], z[k]};
        out.column[p] = static_cast<double>(labels[k].i - min_i + 1);
        out.row[p] = static_cast<double>(labels[k].j - min_j + 1);
    };
    // A complete rectangle of addresses (every lattice the walk verifies) is gathered in
    // tiles of rows by columns: when the input runs column by column the tile's sources
    // lie close together, where a row-by-row gather would touch a new page per node.
    // The order is the same either way; only the order of the writes changes.
    constexpr std::size_t kTileRows = 32, kTileCols = 32;
    if (span_i > 0 && order.size() % span_i == 0 && order.size() / span_i >= kTileRows) {
        const std::size_t rows = order.size() / span_i;
        for (std::size_t r0 = 0; r0 < rows; r0 += kTileRows)
            for (std::size_t c0 = 0; c0 < span_i; c0 += kTileCols)
                for (std::size_t r = r0; r < std::min(rows, r0 + kTileRows); ++r)
                    for (std::size_t c = c0; c < std::min(span_i, c0 + kTileCols); ++c) put(r * span_i + c);
    } else {
        for (std::size_t p = 0; p < order.size(); ++p) put(p);
    }
    return out;
}

PointSet labelled(const PointSet& source, std::span<const Node> nodes, std::span<const double> z,
                  std::span<const GridLabel> labels) {
    LabelledNodes ln = labelled_nodes(nodes, z, labels);
    PointSet out;
    out.points = std::move(ln.points);
    out.attrs.insert({"column", std::move(ln.column)});
    out.attrs.insert({"row", std::move(ln.row)});
    out.history = source.history.with_entry("points.detect_topology()");
    return out;
}

TopologyResult detect_topology(const PointSet& set, std::optional<double> nominal_cell) {
    GridDetection d = detect_grid(set, nominal_cell);
    TopologyResult r;
    r.report = topology_report(d);
    if (r.report.verified()) r.labelled = labelled(set, d.nodes, d.z, d.labels);
    return r;
}

}  // namespace revazuv::topology
