#include "io/cps3.hpp"

#include <cmath>
#include <limits>

#include <fmt/format.h>

#include "foundation/error.hpp"
#include "foundation/text.hpp"
#include "io/file_io.hpp"
#include "io/grid_bounds.hpp"
#include "io/text_file.hpp"
#include "io/text_scan.hpp"

namespace revazuv::cps3 {

namespace {

// Whether a trimmed line holds at most one character (UTF-8).
bool at_most_one_char(std::string_view line) noexcept {
    std::size_t chars = 0;
    for (char c : line) {
        if ((static_cast<unsigned char>(c) & 0xC0) != 0x80 && ++chars > 1) return false;
    }
    return true;
}

// A float count truncated toward zero: negative and NaN give 0, values beyond the
// range the largest count.
std::uint64_t to_count(double v) noexcept {
    if (!(v > 0)) return 0;
    if (v >= 18446744073709551616.0) return std::numeric_limits<std::uint64_t>::max();
    return static_cast<std::uint64_t>(v);
}

// Calls f(number) for every piece of `s` that parses as a float.
template <class F>
void for_each_number(std::string_view s, F&& f) {
    text_scan::Pieces pieces(s);
    std::string_view piece;
    while (pieces.next(piece)) {
        const NumParse<double> r = parse_f64(piece);
        if (r.ok()) f(r.value);
    }
}

// Calls f(number) for the values of a grid's data part, in order, while f returns true:
// the numbers on its lines, "->" lines and blank lines skipped.
template <class F>
void for_each_data_value(std::string_view data, F&& f) {
    LineSplitter lines(data);
    std::string_view raw;
    while (lines.next(raw)) {
        const std::string_view line = trim(raw);
        if (line.empty() || line.starts_with("->")) continue;
        text_scan::Pieces pieces(line);
        std::string_view piece;
        while (pieces.next(piece)) {
            const NumParse<double> r = parse_f64(piece);
            if (r.ok() && !f(r.value)) return;
        }
    }
}

struct Header {
    double null_value = 1e30;
    bool has_limits = false;
    double xmin = 0, xmax = 0, ymin = 0, ymax = 0;
    bool has_size = false;
    std::uint64_t nrow = 0, ncol = 0;
    bool has_inc = false;
    double xinc = 0, yinc = 0;

    void apply(std::string_view line) {
        text_scan::Pieces pieces(line);
        std::string_view key;
        if (!pieces.next(key)) return;
        const std::vector<double> nums = header_nums(line);
        if (key == "FSASCI") {
            if (!nums.empty()) null_value = nums.back();
        } else if (key == "FSLIMI") {
            if (nums.size() >= 4) {
                has_limits = true;
                xmin = nums[0];
                xmax = nums[1];
                ymin = nums[2];
                ymax = nums[3];
            }
        } else if (key == "FSNROW") {
            if (nums.size() >= 2) {
                has_size = true;
                nrow = to_count(nums[0]);
                ncol = to_count(nums[1]);
            }
        } else if (key == "FSXINC") {
            if (nums.size() >= 2) {
                has_inc = true;
                xinc = nums[0];
                yinc = nums[1];
            }
        }
    }

    // The node count, or a parse error when the header cannot describe a grid. A file
    // without a size record is likely no CPS-3 grid at all: that error names the file
    // (when there is one).
    std::uint64_t checked_nodes(std::string_view file) const {
        if (!has_size)
            throw GeoError::parse(file.empty() ? std::string("CPS-3 grid: missing FSNROW")
                                               : fmt::format("CPS-3 grid '{}': missing FSNROW", file));
        if (!has_limits) throw GeoError::parse("CPS-3 grid: missing FSLIMI");
        if (ncol == 0 || nrow == 0) throw GeoError::parse("CPS-3 grid: zero node count");
        std::uint64_t nodes = 0;
        if (__builtin_mul_overflow(nrow, ncol, &nodes)) throw GeoError::parse("CPS-3 grid: nrow*ncol overflows");
        if (nodes > grid_bounds::kMaxNodes)
            throw GeoError::parse(
                fmt::format("CPS-3 grid: {} x {} nodes exceed the limit of {}", ncol, nrow, grid_bounds::kMaxNodes));
        return nodes;
    }

    // A short file is padded with undefined nodes, but a grid that its values could
    // not plausibly describe (a header of a few bytes naming millions of nodes) is
    // refused: `values` is what the file holds, or an upper bound of it.
    template <class Describe>
    void check_padding(std::uint64_t nodes, std::uint64_t values, Describe&& counted) const {
        const std::uint64_t limit = grid_bounds::max_padded_nodes(values);
        if (nodes > limit)
            throw GeoError::parse(
                fmt::format("CPS-3 grid: {} x {} nodes exceed the limit of {} for {}", ncol, nrow, limit, counted()));
    }

    Lattice geometry() const {
        Lattice g;
        g.xori = xmin;
        g.yori = ymin;
        g.xinc = has_inc && xinc > 0 ? xinc : ncol < 2 ? 1.0 : (xmax - xmin) / static_cast<double>(ncol - 1);
        g.yinc = has_inc && yinc > 0 ? yinc : nrow < 2 ? 1.0 : (ymax - ymin) / static_cast<double>(nrow - 1);
        g.ncol = ncol;
        g.nrow = nrow;
        return g;
    }
};

}  // namespace

std::vector<double> header_nums(std::string_view line) {
    std::vector<double> out;
    text_scan::Pieces pieces(line);
    std::string_view piece;
    if (!pieces.next(piece)) return out;
    while (pieces.next(piece)) {
        const NumParse<double> r = parse_f64(piece);
        if (r.ok()) out.push_back(r.value);
    }
    return out;
}

namespace {
SurfaceData parse_grid(std::string_view text, std::string_view file);
}  // namespace

SurfaceData load_cps3_grid(const std::string& path) { return parse_grid(file_io::read_text(path), path); }

SurfaceData parse_cps3_grid(std::string_view text) { return parse_grid(text, {}); }

namespace {
SurfaceData parse_grid(std::string_view text, std::string_view file) {
    LineSplitter lines(text);
    std::string_view raw;
    Header h;
    bool data_mode = false;
    while (lines.next(raw)) {
        const std::string_view line = trim(raw);
        if (line.empty() || at_most_one_char(line)) continue;
        if (line.starts_with("->")) {
            data_mode = true;
            break;
        }
        if (line.starts_with("FS") || line.starts_with("FF")) h.apply(line);
    }

    // Header records end at the first "->" line, so the header is complete here;
    // the data part cannot fail, so refusing now is the same as refusing at the end.
    const std::uint64_t nodes = h.checked_nodes(file);
    const std::string_view data_part = data_mode ? lines.rest() : std::string_view();
    // Before allocating, the values are counted up to the first that make the node count
    // plausible: a few bytes of header over a data part of blanks or words allocate
    // nothing. A full grid is counted only in its first 1/kPadFactor.
    const std::uint64_t enough = nodes <= grid_bounds::kPadFloor ? 0 : (nodes - 1) / grid_bounds::kPadFactor + 1;
    std::uint64_t counted = 0;
    if (enough > 0) for_each_data_value(data_part, [&](double) { return ++counted < enough; });
    h.check_padding(nodes, counted, [&] { return fmt::format("{} values", counted); });
    const Lattice g = h.geometry();
    const std::size_t ncol = static_cast<std::size_t>(g.ncol), nrow = static_cast<std::size_t>(g.nrow);
    // Nodes without a value in the file take the null value, which is undefined.
    Array2D<double> values(ncol, nrow, std::numeric_limits<double>::quiet_NaN());
    std::uint64_t k = 0;  // values read
    double* data = values.data();
    const double null_value = h.null_value;
    const double null_tol = 1e-9 * std::fabs(null_value);
    std::size_t i = 0, j = 0;  // node of value k: (k mod ncol, k div ncol)
    // Surplus values have no node.
    for_each_data_value(data_part, [&](double v) {
        if (k >= nodes) return false;
        const bool undefined = std::isnan(v) || std::fabs(v) >= 1e29 || std::fabs(v - null_value) <= null_tol;
        if (!undefined) data[i * nrow + j] = v;
        ++k;
        if (++i == ncol) {
            i = 0;
            ++j;
        }
        return true;
    });
    h.check_padding(nodes, k, [&] { return fmt::format("{} values", k); });
    return SurfaceData::make(g, std::move(values));
}
}  // namespace

RingList load_cps3_lines(const std::string& path) { return parse_cps3_lines(file_io::read_text(path)); }

RingList parse_cps3_lines(std::string_view text) {
    RingList out;
    Ring current;
    bool open = false;
    LineSplitter lines(text);
    std::string_view raw;
    while (lines.next(raw)) {
        const std::string_view line = trim(raw);
        if (line.empty()) continue;
        if (line.starts_with("->")) {
            if (open) out.push_back(std::move(current));
            current.clear();
            open = true;
            continue;
        }
        if (line.starts_with("FF") || line.starts_with("FS") || line.starts_with("#") || !open) continue;
        double xyz[3];
        int n = 0;
        for_each_number(line, [&](double v) {
            if (n < 3) xyz[n] = v;
            ++n;
        });
        if (n >= 3) current.push_back(Point3{xyz[0], xyz[1], xyz[2]});
    }
    if (open) out.push_back(std::move(current));
    return out;
}

}  // namespace revazuv::cps3
