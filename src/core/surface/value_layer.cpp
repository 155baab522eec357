#include "core/surface/value_layer.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <utility>

#include "core/shell/mesh_components.hpp"
#include "core/shell/structured_shell.hpp"
#include "core/surface/surface.hpp"
#include "foundation/error.hpp"
#include "foundation/text.hpp"

namespace revazuv {
namespace {

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();

// A whole-number double to int64, saturating at both ends; NaN gives 0.
std::int64_t saturate_i64(double v) noexcept {
    if (std::isnan(v)) return 0;
    if (v >= 9223372036854775808.0) return std::numeric_limits<std::int64_t>::max();
    if (v < -9223372036854775808.0) return std::numeric_limits<std::int64_t>::min();
    return static_cast<std::int64_t>(v);
}

}  // namespace

std::array<double, 2> finite_range(std::span<const double> values) noexcept {
    double lo = std::numeric_limits<double>::infinity();
    double hi = -std::numeric_limits<double>::infinity();
    bool any = false;
    for (double v : values) {
        if (!std::isfinite(v)) continue;
        any = true;
        lo = std::min(lo, v);
        hi = std::max(hi, v);
    }
    if (!any) return {kNaN, kNaN};
    return {lo, hi};
}

std::vector<double> aligned_levels(double min, double max, double interval) {
    const double margin = std::max({interval, std::fabs(max), std::fabs(min)}) * 1e-9;
    const double lo_f = std::ceil((min - margin) / interval);
    const double hi_f = std::floor((max + margin) / interval);
    if (lo_f > hi_f) return {};
    const std::int64_t lo = saturate_i64(lo_f);
    const std::int64_t hi = saturate_i64(hi_f);
    // hi - lo fits in 64 unsigned bits even when both ends are saturated; an end that
    // saturated stands for more levels than any span can count.
    const std::uint64_t span = static_cast<std::uint64_t>(hi) - static_cast<std::uint64_t>(lo);
    constexpr double kI64Limit = 9223372036854775808.0;  // 2^63
    const bool saturated = !(lo_f > -kI64Limit && lo_f < kI64Limit) || !(hi_f > -kI64Limit && hi_f < kI64Limit);
    if (saturated || span >= kMaxIsoLevels)
        throw GeoError::out_of_range(fmt::format("iso-line interval {} over values {} to {} gives more than {} levels",
                                                 fmt_num(interval), fmt_num(min), fmt_num(max), kMaxIsoLevels));
    std::vector<double> out;
    out.reserve(span + 1);
    for (std::int64_t k = lo;; ++k) {
        out.push_back(static_cast<double>(k) * interval);
        if (k == hi) break;
    }
    return out;
}

std::vector<double> resolve_levels(std::span<const double> values, std::optional<double> interval,
                                   std::optional<std::vector<double>> levels) {
    if (levels) return std::move(*levels);
    if (!interval) throw GeoError::out_of_range("iso_lines: provide an interval or explicit levels");
    const auto [min, max] = finite_range(values);
    const double step = *interval;
    if (!std::isfinite(step) || !(step > 0))
        throw GeoError::out_of_range(
            fmt::format("iso-line interval must be a finite positive number, got {}", fmt_num(step)));
    if (!std::isfinite(min) || !std::isfinite(max)) return {};
    return aligned_levels(min, max, step);
}

IsoLines simplify_iso_lines(IsoLines lines, std::optional<double> tolerance) {
    if (!tolerance) return lines;
    for (IsoLevel& level : lines)
        for (Polyline& line : level.polylines) line = contour::douglas_peucker(line, *tolerance);
    return lines;
}

std::vector<double> grid_lane_on_mesh(const MeshShell& shell, const Array2D<double>& grid) {
    const auto& labels = shell.labels();
    std::vector<double> out(shell.nodes().size(), kNaN);
    for (std::size_t n = 0; n < labels.size() && n < out.size(); ++n) {
        const OptLabel& l = labels[n];
        if (!l) continue;
        if (l->i < 0 || l->j < 0 || std::uint64_t(l->i) >= grid.ncol() || std::uint64_t(l->j) >= grid.nrow())
            throw InternalError("grid_lane_on_mesh: node label outside the grid");
        out[n] = grid(std::uint64_t(l->i), std::uint64_t(l->j));
    }
    return out;
}

ValueLayer build_layer_strided(const MeshShell& shell, std::string name, std::vector<double> values,
                               std::optional<std::uint64_t> stride) {
    ValueLayer layer;
    layer.name = std::move(name);
    layer.range = finite_range(values);
    if (stride && *stride > 1) {
        CoarseLattice coarse = strided_lattice(shell, *stride);
        layer.values.reserve(coarse.source.size());
        for (std::uint64_t s : coarse.source) {
            if (s >= values.size()) throw InternalError("build_layer_strided: coarse node outside the values");
            layer.values.push_back(values[s]);
        }
        layer.nodes = std::move(coarse.nodes);
        layer.triangles = std::move(coarse.triangles);
    } else {
        layer.nodes = shell.nodes();
        layer.triangles = shell.triangles();
        layer.values = std::move(values);
    }
    return layer;
}

ValueLayer value_layer(const Surface& surface, std::optional<std::string_view> attr,
                       std::optional<std::uint64_t> stride) {
    const MeshShell shell = to_mesh_shell(surface.geom);
    Surface::Layer layer = surface.lane(attr);
    return build_layer_strided(shell, std::move(layer.label), grid_lane_on_mesh(shell, *layer.values), stride);
}

IsoLines iso_lines(const Surface& surface, std::optional<double> interval, std::optional<std::vector<double>> levels,
                   std::optional<std::string_view> attr, std::optional<double> simplify) {
    const MeshShell shell = to_mesh_shell(surface.geom);
    Surface::Layer layer = surface.lane(attr);
    const std::vector<double> values = grid_lane_on_mesh(shell, *layer.values);
    const std::vector<double> chosen = resolve_levels(values, interval, std::move(levels));
    return simplify_iso_lines(contour::contour_trimesh(shell.nodes(), shell.triangles(), values, chosen), simplify);
}

}  // namespace revazuv
