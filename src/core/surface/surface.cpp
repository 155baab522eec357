/*
 * Builds regular grid surfaces from values, a constant or a reader's record, and carries their
 * values to single points or other lattices. Construction sets lattice and values, then starts the
 * history; the file loaders go through from_surface_data and afterwards replace the history it
 * wrote. Sampling and resampling share one toolkit routine but treat its failures differently: a
 * sample becomes empty, a resample throws.
 */
#include "core/surface/surface.hpp"

#include <fmt/format.h>

#include <cmath>

#include "foundation/error.hpp"
#include "foundation/text.hpp"
#include "io/cps3.hpp"
#include "io/irap.hpp"
#include "toolkit/gridding/grid_support.hpp"
#include "toolkit/gridding/resample.hpp"

namespace revazuv {

namespace surface {

void check_shape(std::string_view op, const Lattice& geom, const Array2D<double>& values) {
    if (values.ncol() != geom.ncol || values.nrow() != geom.nrow)
        throw GeoError::geometry_mismatch(surface_data::shape_mismatch(fmt::format("{}: values", op), geom, values));
}

Array2D<double> filled_grid(const Lattice& geom, double fill) {
    // The count is checked before the vector is allocated, so an impossible ncol * nrow fails here
    // instead of wrapping to a small size.
    const std::size_t n = gridding::checked_node_count(geom);
    return Array2D<double>(static_cast<std::size_t>(geom.ncol), static_cast<std::size_t>(geom.nrow),
                           std::vector<double>(n, fill));
}

Surface derived(const Surface& source, Array2D<double> values, std::string entry) {
    Surface s;
    s.geom = source.geom;
    s.values = std::move(values);
    s.history = source.history.with_entry(std::move(entry));
    return s;
}

}  // namespace surface

Surface Surface::make(const Lattice& geom, Array2D<double> values) {
    // Checked while `values` is still untouched, before anything is moved into the surface.
    surface::check_shape("Surface::new", geom, values);
    Surface s;
    s.geom = geom;
    s.values = std::move(values);
    s.history = OperationHistory::from_entry("surface.new");
    return s;
}

Surface Surface::constant(const Lattice& geom, double value) {
    Surface s;
    s.geom = geom;
    s.values = surface::filled_grid(geom, value);
    s.history = OperationHistory::from_entry(fmt::format("surface.constant(value={})", fmt_num(value)));
    return s;
}

Surface Surface::from_surface_data(SurfaceData data) {
    Surface s;
    s.geom = data.geometry;
    s.values = std::move(data.values);
    // Must precede the loop: set_attr appends its entries to this history, and assigning it later
    // would erase them.
    s.history = OperationHistory::from_entry("surface.import");
    for (auto it = data.attributes.begin(); it != data.attributes.end(); ++it) {
        try {
            s.set_attr(it->first, std::move(it.value()));
        } catch (const GeoError&) {
            // A refused attribute here means the record broke its own guarantee, so it is reported
            // as an internal error, not as bad input.
            throw InternalError("SurfaceData validated every attribute shape");
        }
    }
    return s;
}

Surface Surface::load_cps3_grid(const std::string& path) {
    Surface s = from_surface_data(cps3::load_cps3_grid(path));
    // Replaces the import entry and any attribute entries, leaving one entry that names the path.
    s.history = OperationHistory::from_entry(fmt::format("surface.load_cps3_grid(path={})", history_path(path)));
    return s;
}

Surface Surface::load_irap_classic(const std::string& path) {
    Surface s = from_surface_data(irap::load_irap_classic(path));
    s.history = OperationHistory::from_entry(fmt::format("surface.load_irap_classic(path={})", history_path(path)));
    return s;
}

// ---- lanes ----

void Surface::check_lane(std::string_view op, const Array2D<double>& lane_values) const {
    surface::check_shape(op, geom, lane_values);
}

Surface Surface::bare() const {
    Surface s;
    s.geom = geom;
    return s;
}

// ---- sampling and resampling ----

std::optional<double> Surface::sample(double x, double y) const {
    // A lattice of one node at (x, y) turns the point query into a resample whose single result is
    // (0, 0).
    const Lattice point{x, y, 1.0, 1.0, 1, 1, 0.0, false};
    double v;
    try {
        v = resample::resample(values, geom, point, false)(0, 0);
    } catch (const AlgoError&) {
        return std::nullopt;
    }
    // Catches NaN and infinities alike, so a returned sample is always finite.
    if (!std::isfinite(v)) return std::nullopt;
    return v;
}

Surface Surface::resample(const Lattice& target) const {
    // Without primary metadata the values count as continuous. Categorical codes must not be
    // blended: halfway between 1 and 3, bilinear would invent a 2.
    const bool categorical = primary_metadata && primary_metadata->categorical();
    Surface s;
    s.values = with_tools([&] { return resample::resample(values, geom, target, categorical); });
    s.geom = target;
    s.primary_metadata = primary_metadata;
    s.history = history.with_entry(fmt::format("surface.resample(ncol={}, nrow={})", target.ncol, target.nrow));
    return s;
}

}  // namespace revazuv
