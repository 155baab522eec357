/*
 * Reads EarthVision grid text into nodes and turns the nodes into points. The parser goes through
 * the text once: # lines can set the grid size and the null value, and other lines with at least
 * three numbers become nodes, with NaN for an undefined z. Undefined nodes stay in the grid data
 * and are dropped only when earthvision_points builds the point set. A null value affects only the
 * rows after it.
 */
#include "io/earthvision.hpp"

#include <cmath>
#include <limits>

#include "foundation/error.hpp"
#include "foundation/text.hpp"
#include "io/file_io.hpp"
#include "io/text_file.hpp"
#include "io/text_scan.hpp"

namespace revazuv::earthvision {

namespace {

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();

bool contains(std::string_view hay, std::string_view needle) noexcept {
    return hay.find(needle) != std::string_view::npos;
}

// The counts of the maximal ASCII digit runs of `s` (runs too long to fit dropped).
std::vector<std::uint64_t> digit_runs(std::string_view s) {
    std::vector<std::uint64_t> out;
    std::size_t k = 0;
    while (k < s.size()) {
        if (s[k] < '0' || s[k] > '9') {
            ++k;
            continue;
        }
        const std::size_t start = k;
        while (k < s.size() && s[k] >= '0' && s[k] <= '9') ++k;
        // Other characters merely separate the runs: "3 x 2" gives 3 and 2, and "2.5" gives 2 and
        // 5.
        const NumParse<std::uint64_t> r = parse_u64(s.substr(start, k - start));
        if (r.ok()) out.push_back(r.value);
    }
    return out;
}

// The last piece (split at white space and colons) that parses as a float.
std::optional<double> last_number(std::string_view s) {
    std::optional<double> found;
    std::size_t k = 0;
    const std::size_t n = s.size();
    while (k < n) {
        // Because a colon separates too, "Null_value:9999" yields 9999 without a blank before it.
        const std::size_t w = s[k] == ':' ? 1 : text_scan::white_len(s, k);
        if (w > 0) {
            k += w;
            continue;
        }
        const std::size_t start = k;
        while (k < n && s[k] != ':' && text_scan::white_len(s, k) == 0) ++k;
        const NumParse<double> r = parse_f64(s.substr(start, k - start));
        if (r.ok()) found = r.value;
    }
    return found;
}

}  // namespace

EarthVisionGridData load_earthvision_grid_all(const std::string& path) {
    return parse_earthvision_grid_all(file_io::read_text(path));
}

EarthVisionGridData parse_earthvision_grid_all(std::string_view text) {
    EarthVisionGridData out;
    // Holds until a # line with NULL supplies a number; such a line without one leaves it
    // unchanged.
    double null_value = 1e30;
    bool marker = false;
    LineSplitter lines(text);
    std::string_view raw;
    std::string upper;
    while (lines.next(raw)) {
        const std::string_view line = trim(raw);
        if (line.empty()) continue;
        if (line.front() == '#') {
            const std::string_view body = line.substr(1);
            upper = to_ascii_upper(body);
            if (contains(upper, "EARTHVISION") || contains(upper, "GRID_SIZE") || contains(upper, "GRID_SPACE") ||
                contains(upper, "FIELD:"))
                marker = true;
            if (contains(upper, "GRID_SIZE")) {
                const std::vector<std::uint64_t> counts = digit_runs(body);
                // A later GRID_SIZE line with two counts replaces an earlier size.
                if (counts.size() >= 2) out.grid_size = std::make_pair(counts[0], counts[1]);
            }
            if (contains(upper, "NULL")) {
                if (const auto v = last_number(body)) null_value = *v;
            }
            continue;
        }
        double nums[5];
        int n = 0;
        text_scan::Pieces pieces(line, /*commas=*/true);
        std::string_view piece;
        while (n < 5 && pieces.next(piece)) {
            const NumParse<double> r = parse_f64(piece);
            // Pieces that are not numbers take no slot, so "1 2 abc 3" gives z = 3.
            if (r.ok()) nums[n++] = r.value;
        }
        if (n < 3) continue;
        EarthVisionNode node;
        node.x = nums[0];
        node.y = nums[1];
        const double z = nums[2];
        // A magnitude of 1e29 or more is undefined whatever the header says. The tolerance is
        // relative: a null value of 9999 matches within about 1e-5. With a null value of 0 it is
        // 0, and <= still lets an exact 0 match.
        const bool undefined = std::fabs(z) >= 1e29 || std::fabs(z - null_value) <= 1e-9 * std::fabs(null_value);
        node.z = undefined ? kNaN : z;
        if (n >= 4) node.column = nums[3];
        if (n >= 5) node.row = nums[4];
        out.nodes.push_back(node);
    }
    // A marker or a single node is enough, so a header without rows gives an empty grid and bare
    // rows are accepted.
    if (!marker && out.nodes.empty()) throw GeoError::format("EarthVision grid: no header markers and no data rows");
    return out;
}

PointData earthvision_points(const EarthVisionGridData& grid) {
    // Settled before points are added, so that the columns start with the first kept point. A node
    // dropped later can still set it.
    bool indexed = false;
    for (const auto& node : grid.nodes) {
        if (node.column || node.row) {
            indexed = true;
            break;
        }
    }
    std::vector<Point3> xyz;
    std::vector<double> cols, rows;
    for (const auto& node : grid.nodes) {
        if (!std::isfinite(node.z)) continue;
        xyz.push_back(Point3{node.x, node.y, node.z});
        if (indexed) {
            // NaN stands in for a missing index, keeping both columns as long as xyz.
            cols.push_back(node.column.value_or(kNaN));
            rows.push_back(node.row.value_or(kNaN));
        }
    }
    AttrColumns attrs;
    if (indexed) {
        attrs.emplace("column", std::move(cols));
        attrs.emplace("row", std::move(rows));
    }
    return PointData::make(std::move(xyz), std::move(attrs));
}

PointData load_earthvision_grid(const std::string& path) { return earthvision_points(load_earthvision_grid_all(path)); }

}  // namespace revazuv::earthvision
