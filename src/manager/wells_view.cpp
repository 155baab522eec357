#include "manager/wells_view.hpp"

#include <algorithm>
#include <cmath>

#include "analysis/intersections.hpp"
#include "core/float_order.hpp"
#include "core/well/well.hpp"
#include "foundation/error.hpp"

namespace revazuv {

namespace {

// Absent before present; present labels bytewise (a prefix first).
int compare_label(const std::optional<std::string>& a, const std::optional<std::string>& b) {
    if (!a || !b) return int(bool(a)) - int(bool(b));
    int c = a->compare(*b);
    return (c > 0) - (c < 0);
}

bool hit_less(const SurfaceIntersection& a, const SurfaceIntersection& b) {
    if (int c = compare_label(a.well, b.well)) return c < 0;
    if (int c = compare_label(a.bore, b.bore)) return c < 0;
    return total_order_less(a.md, b.md);
}

std::string failure_reason(std::string_view text) {
    if (text.find("coplanar") != std::string_view::npos) return "coplanar";
    if (text.find("crosses the surface") != std::string_view::npos) return "multiple_intersections";
    return "intersection_error";
}

}  // namespace

WellIntersectionSet WellsView::evaluate(const IntersectableSurface& surface, bool all, double tolerance) const {
    // An unusable tolerance is the caller's error, refused before any work with the
    // intersection's own text, rather than one failure note per bore.
    curve_surface::check_tolerance(tolerance);

    // Proves once that the surface can be intersected at all, and does the
    // per-surface work once for every bore below.
    const PreparedSurface prepared(surface);

    WellIntersectionSet out;
    for (const Well* well : wells_) {
        bool positioned = false;
        for (const auto& [label, bore] : well->bores()) {
            if (!bore.is_positioned()) continue;
            positioned = true;
            std::vector<SurfaceIntersection> hits;
            try {
                hits = intersections(bore, prepared, tolerance);
                if (!all) {
                    auto one = intersection::single(std::move(hits));
                    hits.clear();
                    if (one) hits.push_back(std::move(*one));
                }
            } catch (const GeoError& e) {
                out.failed.push_back({well->name(), label, failure_reason(e.text()), e.text()});
                continue;
            }
            if (hits.empty()) {
                out.skipped.push_back({well->name(), label, "outside_or_no_intersection",
                                       "trajectory does not intersect the finite surface geometry"});
                continue;
            }
            for (auto& hit : hits)
                out.hits.push_back(SurfaceIntersection::identify(std::move(hit), well->name(), label, std::nullopt));
        }
        if (!positioned) out.skipped.push_back({well->name(), "", "missing_trajectory", "well has no positioned bore"});
    }
    std::stable_sort(out.hits.begin(), out.hits.end(), hit_less);
    return out;
}

}  // namespace revazuv
