// The two private viewer transports of a regular surface. Both hand over sampled
// nodes as little-endian IEEE single floats in byte strings (rows outermost), with
// the lattice placement (origin and two step vectors) from which the viewer builds
// its mesh, so no Python object is made per node.
//
// _view_regular_grid: the elevations and one value lane, each with a mask byte per
// node; a finite value beyond the single range travels as an infinity.
// _view_shared_regular_grid: any number of lanes in one pass, one all-ones mask;
// a value a single cannot carry faithfully is refused instead.
#include <fmt/format.h>

#include <algorithm>
#include <array>
#include <bit>
#include <cmath>
#include <cstdint>
#include <limits>
#include <string>
#include <vector>

#include "convert.hpp"
#include "surface_handle.hpp"

namespace revazuv::py_bind {

namespace surface {

// Doubles from here up round to infinity as singles (FLT_MAX plus half an ulp, the
// tie going to the even infinity).
constexpr double kSingleOverflow = 0x1.ffffffp127;
// One fixed bit pattern stands for every missing value, so the bytes sent do not depend on the
// sign or payload of the NaN found in the grid.
constexpr std::uint32_t kQuietNaN = 0x7FC00000u;

// The nearest single (ties to even), an infinity of its sign beyond the range.
float to_single(double v) noexcept {
    // The range tests come before the cast because C++ leaves the conversion of a double beyond
    // the float range undefined. 1e39 returns infinity here and -1e39 on the next line; a NaN
    // fails both comparisons and passes through the cast as a NaN.
    if (v >= kSingleOverflow) return std::numeric_limits<float>::infinity();
    if (v <= -kSingleOverflow) return -std::numeric_limits<float>::infinity();
    return static_cast<float>(v);
}

// The transport bits of a value: the quiet NaN for NaN and the infinities.
std::uint32_t single_bits(double v) noexcept {
    // The test is on the double, before rounding. A source infinity therefore becomes NaN, while a
    // finite 1e39 gets past it and leaves as the bits of infinity.
    if (!std::isfinite(v)) return kQuietNaN;
    return std::bit_cast<std::uint32_t>(to_single(v));
}

// One value of a shared-transport lane; ValueError when a single cannot carry it.
float encode_shared_value(bool categorical, std::string_view lane, double value) {
    // Missing values leave before the checks below, so they are not refused. It also means that an
    // infinite f after this line can come from nothing but a finite value that overflowed.
    if (!std::isfinite(value)) return std::bit_cast<float>(kQuietNaN);
    const float f = to_single(value);
    if (std::isinf(f))
        raise_error(PyExc_ValueError, fmt::format("shared surface lane '{}' contains finite value {} outside the f32 "
                                                  "transport range",
                                                  lane, fmt_num(value)));
    // The single is widened back and compared, because a rounded code would name a different
    // category. Code 3 survives the round trip; 16777217 (2^24 + 1) becomes 16777216 and is
    // refused. A continuous lane skips this test, so 0.1 is accepted with its rounding.
    if (categorical && static_cast<double>(f) != value)
        raise_error(PyExc_ValueError,
                    fmt::format("shared categorical surface lane '{}' value {} is not exactly representable as f32",
                                lane, fmt_num(value)));
    return f;
}

}  // namespace surface

namespace {

void put_bits(std::string& out, std::uint32_t bits) {
    // Shifting out the low byte first fixes the order as little-endian whatever the host's own
    // byte order. 1.0f has the bits 0x3F800000 and is appended as 00 00 80 3F.
    const char b[4] = {static_cast<char>(bits & 0xFF), static_cast<char>((bits >> 8) & 0xFF),
                       static_cast<char>((bits >> 16) & 0xFF), static_cast<char>((bits >> 24) & 0xFF)};
    out.append(b, 4);
}

// Source index of sample k of n spread evenly over m nodes (ties to the higher index).
std::uint64_t sample_index(std::uint64_t k, std::uint64_t n, std::uint64_t m) {
    // A lone sample is node 0; returning early also avoids dividing by n - 1 = 0. Otherwise k = 0
    // gives 0 and k = n - 1 gives m - 1, so both ends are kept. For m = 10, n = 4 the indices are
    // 0, 3, 6, 9; for m = 6, n = 3 the middle one is (5 + 1) / 2 = 3, where 2.5 was rounded up.
    if (n <= 1) return 0;
    return (k * (m - 1) + (n - 1) / 2) / (n - 1);
}

// This is (m - 1) / s rounded up, plus one, so the average gap between samples is at most s. For m
// = 10, strides 3 and 4 both give 8 / s + 2 = 4 samples. The m <= 1 case keeps the unsigned m - 2
// from wrapping, and s must not be zero, which the bindings check.
std::uint64_t sample_count(std::uint64_t m, std::uint64_t s) { return m <= 1 ? 1 : (m - 2) / s + 2; }

py::list pair_list(double a, double b) {
    py::list out(2);
    // PyList_SET_ITEM takes over the reference, hence release(). It does not drop an old item, so
    // it fits only a freshly made list whose slots are still empty.
    PyList_SET_ITEM(out.ptr(), 0, py::float_(a).release().ptr());
    PyList_SET_ITEM(out.ptr(), 1, py::float_(b).release().ptr());
    return out;
}

// The same filling as pair_list, but with Python ints, so that counts do not reach the viewer as
// floats.
py::list count_pair(std::uint64_t a, std::uint64_t b) {
    py::list out(2);
    PyList_SET_ITEM(out.ptr(), 0, py::int_(a).release().ptr());
    PyList_SET_ITEM(out.ptr(), 1, py::int_(b).release().ptr());
    return out;
}

// The size is passed explicitly because the buffers contain zero bytes, at which a plain C string
// would end.
py::bytes as_bytes(const std::string& buffer) { return py::bytes(buffer.data(), buffer.size()); }

// Smallest and largest finite value, or nothing.
std::optional<std::array<double, 2>> finite_bounds(const Array2D<double>& grid) {
    // Starting from +infinity and -infinity lets the first finite value replace both bounds. If
    // none is found, the flag turns these inverted limits into an empty result, as it does for an
    // empty grid.
    double lo = std::numeric_limits<double>::infinity();
    double hi = -lo;
    bool any = false;
    const double* v = grid.data();
    for (std::size_t k = 0; k < grid.size(); ++k) {
        if (!std::isfinite(v[k])) continue;
        any = true;
        lo = std::min(lo, v[k]);
        hi = std::max(hi, v[k]);
    }
    if (!any) return std::nullopt;
    return std::array<double, 2>{lo, hi};
}

// World origin and the step vectors that spread n_i x n_j samples from the first to
// the last node of the lattice.
struct Placement {
    // Sample (a, b) is placed at origin + a * step_i + b * step_j, where i runs along the columns
    // and j along the rows. The steps are per sample sent, not per lattice node.
    std::pair<double, double> origin, step_i, step_j;
};

Placement placement(const Lattice& g, std::uint64_t n_i, std::uint64_t n_j) {
    const auto origin = g.node_xy(0, 0);
    const auto step = [&](std::pair<double, double> end, std::uint64_t n, std::pair<double, double> next) {
        // The span from first to last node is divided by the number of gaps between samples: 10
        // columns 5 apart span 45, so 4 samples get a step of 15. Placement is even even where
        // sample_index had to round: with 6 columns sent as 3 samples, the middle one carries
        // column 3 and is placed at 2.5.
        if (n > 1) {
            const double d = static_cast<double>(n - 1);
            return std::pair<double, double>((end.first - origin.first) / d, (end.second - origin.second) / d);
        }
        // A single sample has no span to divide, so the step is the vector from node 0 to node 1.
        // On an axis with one node, node_xy is thus asked for an index just past the lattice.
        return std::pair<double, double>(next.first - origin.first, next.second - origin.second);
    };
    return {origin, step(g.node_xy(g.ncol - 1, 0), n_i, g.node_xy(1, 0)),
            step(g.node_xy(0, g.nrow - 1), n_j, g.node_xy(0, 1))};
}

void put_placement(py::dict& out, const Placement& p) {
    out["origin"] = pair_list(p.origin.first, p.origin.second);
    out["step_i"] = pair_list(p.step_i.first, p.step_i.second);
    out["step_j"] = pair_list(p.step_j.first, p.step_j.second);
}

py::dict regular_grid(const Surface& s, const std::optional<std::string>& attr, std::uint64_t stride) {
    // The lane is a pointer into the surface, not a copy, so it is valid just as long as s is.
    // Without an attribute name it is the elevation grid itself, which then goes out twice.
    const Array2D<double>* lane = &s.values;
    if (attr) {
        lane = s.attr(*attr);
        if (lane == nullptr) raise_error(PyExc_ValueError, fmt::format("no attribute layer '{}'", *attr));
    }
    const std::uint64_t ncol = s.geom.ncol;
    const std::uint64_t nrow = s.geom.nrow;
    // This has to precede the stride clamp: the counts are unsigned, and ncol - 1 would wrap
    // around for an empty surface.
    if (ncol == 0 || nrow == 0)
        raise_error(PyExc_ValueError,
                    fmt::format("Surface._view_regular_grid: surface has no nodes (ncol={}, nrow={})", ncol, nrow));
    // The stride is capped at the longer side, and the extra 1 keeps it above zero for a 1x1
    // surface. A 10x4 surface with stride 100 gets 9, which leaves 2x2 samples, the four corners.
    // The capped value is what the result reports.
    const std::uint64_t st = std::min(stride, std::max<std::uint64_t>({ncol - 1, nrow - 1, 1}));
    const std::uint64_t n_i = sample_count(ncol, st);
    const std::uint64_t n_j = sample_count(nrow, st);

    std::vector<std::uint64_t> cols(n_i), rows(n_j);
    for (std::uint64_t k = 0; k < n_i; ++k) cols[k] = sample_index(k, n_i, ncol);
    for (std::uint64_t k = 0; k < n_j; ++k) rows[k] = sample_index(k, n_j, nrow);

    const std::size_t n = n_i * n_j;
    std::string elevations, values, elevation_mask(n, '\0'), value_mask(n, '\0');
    elevations.reserve(4 * n);
    values.reserve(4 * n);
    std::size_t at = 0;
    // Rows are the outer loop, so sample (a, b) lands at b * n_i + a in all four buffers; the cell
    // count below depends on this layout.
    for (std::uint64_t j : rows) {
        for (std::uint64_t i : cols) {
            const double e = s.values(i, j);
            const double v = (*lane)(i, j);
            put_bits(elevations, surface::single_bits(e));
            put_bits(values, surface::single_bits(v));
            // The masks test the source doubles, so a finite value that was sent as an infinity is
            // still marked 1.
            elevation_mask[at] = std::isfinite(e) ? 1 : 0;
            value_mask[at] = std::isfinite(v) ? 1 : 0;
            ++at;
        }
    }
    std::uint64_t cells = 0;
    // A cell counts when its four corners have an elevation; the value lane plays no part. A full
    // 3x3 sampling has 4 cells, or 8 triangles, and none if the centre is missing. Writing b + 1 <
    // n_j rather than b < n_j - 1 avoids unsigned subtraction.
    for (std::uint64_t b = 0; b + 1 < n_j; ++b)
        for (std::uint64_t a = 0; a + 1 < n_i; ++a) {
            const std::size_t k = b * n_i + a;
            if (elevation_mask[k] && elevation_mask[k + 1] && elevation_mask[k + n_i] && elevation_mask[k + n_i + 1])
                ++cells;
        }

    // The ranges come from the whole grid, not from the samples, so they stay the same at every
    // stride. A grid without finite values reports 0 to 1.
    const auto bounds = [](const Array2D<double>& grid) {
        const auto b = finite_bounds(grid);
        return b ? pair_list((*b)[0], (*b)[1]) : pair_list(0.0, 1.0);
    };
    py::dict out;
    out["name"] = py::str(attr ? *attr : std::string("values"));
    out["dimensions"] = count_pair(n_i, n_j);
    put_placement(out, placement(s.geom, n_i, n_j));
    out["elevations"] = as_bytes(elevations);
    out["values"] = as_bytes(values);
    out["elevation_mask"] = as_bytes(elevation_mask);
    out["value_mask"] = as_bytes(value_mask);
    out["elevation_range"] = bounds(s.values);
    out["range"] = bounds(*lane);
    out["triangle_count"] = py::int_(2 * cells);
    out["stride"] = py::int_(st);
    return out;
}

// One lane of the shared transport.
struct SharedLane {
    // Points into the surface being sent, which must outlive the lane.
    const Array2D<double>* grid = nullptr;
    bool categorical = false;
    std::string name;
    std::string buffer;
    // Bounds over all nodes, sampled or not, after rounding to single; empty while no finite value
    // has been met.
    std::optional<std::array<double, 2>> range;
    // Set once a sampled node had a finite value. Together with range it decides whether the
    // sampling has to be given up.
    bool sent_finite = false;
};

py::dict shared_regular_grid(const Surface& s, const std::vector<std::optional<std::string>>& attrs,
                             std::uint64_t stride) {
    std::vector<SharedLane> lanes;
    lanes.reserve(attrs.size());
    for (const auto& attr : attrs) {
        SharedLane lane;
        if (!attr) {
            lane.grid = &s.values;
            // A primary layer without metadata is treated as continuous.
            lane.categorical = s.primary_metadata && s.primary_metadata->categorical();
            lane.name = "primary";
        } else {
            lane.grid = s.attr(*attr);
            // An unknown name must raise here, before its metadata is dereferenced below.
            if (lane.grid == nullptr) raise_error(PyExc_ValueError, fmt::format("no attribute layer '{}'", *attr));
            lane.categorical = s.attr_metadata(*attr)->categorical();
            lane.name = *attr;
        }
        lanes.push_back(std::move(lane));
    }
    const std::uint64_t ncol = s.geom.ncol;
    const std::uint64_t nrow = s.geom.nrow;
    // With two nodes on each axis, ncol - 1 and nrow - 1 are at least 1, so the stride below
    // cannot become zero and both sample counts are at least 2.
    if (ncol < 2 || nrow < 2)
        raise_error(PyExc_ValueError,
                    "Surface._view_shared_regular_grid: affine shared transport requires at least 2x2 nodes");
    // Capped at the shorter side, unlike the longer one in regular_grid: 10x4 nodes with stride
    // 100 give 3, hence 4x2 samples.
    const std::uint64_t st = std::min({stride, ncol - 1, nrow - 1});
    std::uint64_t n_i = sample_count(ncol, st);
    std::uint64_t n_j = sample_count(nrow, st);

    // Flags replace index lists because the loop below visits every node. The buffer size relies
    // on the samples of an axis having distinct indices, which holds since there are never more
    // samples than nodes.
    std::vector<char> col_sent(ncol, 0), row_sent(nrow, 0);
    for (std::uint64_t k = 0; k < n_i; ++k) col_sent[sample_index(k, n_i, ncol)] = 1;
    for (std::uint64_t k = 0; k < n_j; ++k) row_sent[sample_index(k, n_j, nrow)] = 1;

    for (SharedLane& lane : lanes) lane.buffer.reserve(4 * n_i * n_j);
    for (std::uint64_t j = 0; j < nrow; ++j) {
        for (std::uint64_t i = 0; i < ncol; ++i) {
            const bool sent = row_sent[j] && col_sent[i];
            for (SharedLane& lane : lanes) {
                // Encoding happens before the sent test, so a value that a single cannot carry is
                // refused even if the stride would have skipped its node. Acceptance thus does not
                // depend on the stride.
                const float f = surface::encode_shared_value(lane.categorical, lane.name, (*lane.grid)(i, j));
                const bool finite = std::isfinite(f);
                if (finite) {
                    // The range is taken from the rounded single, so its ends match values as the
                    // viewer can receive them.
                    const double d = f;
                    if (!lane.range)
                        lane.range = std::array<double, 2>{d, d};
                    else
                        lane.range =
                            std::array<double, 2>{std::min((*lane.range)[0], d), std::max((*lane.range)[1], d)};
                }
                if (sent) {
                    put_bits(lane.buffer, std::bit_cast<std::uint32_t>(f));
                    lane.sent_finite = lane.sent_finite || finite;
                }
            }
        }
    }

    // A lane whose finite values all fell between the samples would show nothing:
    // send every node instead.
    std::uint64_t reported = st;
    // A lane with no finite value at all has no range and does not trigger this, since more nodes
    // would not help. At stride 1 every node has already been sent.
    const bool rebuild = st > 1 && std::any_of(lanes.begin(), lanes.end(),
                                               [](const SharedLane& l) { return l.range && !l.sent_finite; });
    if (rebuild) {
        // One such lane makes every lane go out in full, because they share dimensions, placement
        // and mask. Encoding cannot raise now, as each value passed in the first pass, and the
        // ranges already cover all nodes.
        for (SharedLane& lane : lanes) {
            lane.buffer.clear();
            lane.buffer.reserve(4 * ncol * nrow);
            for (std::uint64_t j = 0; j < nrow; ++j)
                for (std::uint64_t i = 0; i < ncol; ++i)
                    put_bits(lane.buffer, std::bit_cast<std::uint32_t>(surface::encode_shared_value(
                                              lane.categorical, lane.name, (*lane.grid)(i, j))));
        }
        // The counts must change before the placement, mask and triangle count are derived from
        // them below.
        n_i = ncol;
        n_j = nrow;
        reported = 1;
    }

    py::list lane_dicts(lanes.size());
    for (std::size_t k = 0; k < lanes.size(); ++k) {
        py::dict d;
        d["values"] = as_bytes(lanes[k].buffer);
        d["range"] =
            lanes[k].range ? py::object(pair_list((*lanes[k].range)[0], (*lanes[k].range)[1])) : py::object(py::none());
        PyList_SET_ITEM(lane_dicts.ptr(), static_cast<Py_ssize_t>(k), d.release().ptr());
    }
    py::dict out;
    out["dimensions"] = count_pair(n_i, n_j);
    put_placement(out, placement(s.geom, n_i, n_j));
    out["lanes"] = std::move(lane_dicts);
    // The mask is 1 even at nodes without a value; those show up just as NaN in their lane. The
    // triangle count likewise includes every cell: 3x3 samples give 8.
    out["mask"] = as_bytes(std::string(n_i * n_j, '\1'));
    out["triangle_count"] = py::int_(2 * (n_i - 1) * (n_j - 1));
    out["stride"] = py::int_(reported);
    return out;
}

}  // namespace

void def_surface_transports(py::class_<PySurface>& cls) {
    cls.def(
        "_view_regular_grid",
        [](const PySurface& self, py::handle attr, py::handle stride) {
            auto guard = borrow_self(self.flag);
            const std::optional<std::string> lane = to_opt_str(attr, "attr");
            const std::uint64_t step = to_u64(stride, "stride");
            // Zero is refused here because sample_count divides by the stride.
            if (step == 0) raise_error(PyExc_ValueError, "Surface._view_regular_grid: stride must be at least 1");
            // The dict is built inside the callback, while the surface that the lane pointer
            // refers to is available. It creates Python objects, so the GIL must stay held
            // throughout.
            return with_surface(self.backing, [&](const Surface& s) { return regular_grid(s, lane, step); });
        },
        sig("(self, attr: str | None = None, stride: int = 1) -> dict[str, Any]",
            "Viewer transport: the elevations and one value lane at the sampled nodes as\n"
            "little-endian float32 bytes with per-node masks, and the lattice placement.",
            {{"attr", "The lane; None for the primary values."}, {"stride", "Keep every stride-th node."}}));
    cls.def(
        "_view_shared_regular_grid",
        [](const PySurface& self, py::handle attrs, py::handle stride) {
            auto guard = borrow_self(self.flag);
            std::vector<std::optional<std::string>> names;
            // None becomes an empty optional, which shared_regular_grid reads as the primary
            // layer. The order of the list is the order of the lanes in the result, and a name
            // given twice yields two lanes.
            each_item(attrs, "attrs", [&](py::handle item, std::size_t) {
                if (item.is_none())
                    names.emplace_back();
                else if (PyUnicode_Check(item.ptr()))
                    names.emplace_back(to_str(item, "attrs"));
                else
                    raise_arg_type(item, "attrs", "a sequence of str or None");
            });
            const std::uint64_t step = to_u64(stride, "stride");
            if (step == 0)
                raise_error(PyExc_ValueError, "Surface._view_shared_regular_grid: stride must be at least 1");
            if (names.empty())
                raise_error(PyExc_ValueError, "Surface._view_shared_regular_grid: at least one lane is required");
            return with_surface(self.backing, [&](const Surface& s) { return shared_regular_grid(s, names, step); });
        },
        sig("(self, attrs: list[str], stride: int = 1) -> dict[str, Any]",
            "Viewer transport: the listed lanes (None for the primary layer) at the same\n"
            "sampled nodes as little-endian float32 bytes, one shared mask and the lattice\n"
            "placement. Values a float32 cannot carry faithfully are refused.",
            {{"attrs", "The lanes (None in the list for the primary values)."},
             {"stride", "Keep every stride-th node."}}));
}

}  // namespace revazuv::py_bind
