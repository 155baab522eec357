// The Python Trajectory class: a stand-alone well path built from a directional
// survey, owned and never changed; no well, bore or project behind it.
#include <fmt/format.h>

#include <array>
#include <cmath>
#include <limits>
#include <utility>
#include <vector>

#include "analysis/intersections.hpp"
#include "well_handles.hpp"

namespace revazuv::py_bind {

namespace {

// First and last node MD; NaN for a path without nodes (one handed in by another
// family; from_stations never builds one).
std::pair<double, double> end_mds(const Trajectory& path) {
    // front() and back() on an empty vector are undefined, so this test has to come first.
    if (path.empty()) return {std::numeric_limits<double>::quiet_NaN(), std::numeric_limits<double>::quiet_NaN()};
    return {path.nodes().front().md, path.nodes().back().md};
}

// The common part of intersections and intersection: converts the tolerance, borrows the path,
// searches the surface and labels the hits. With single set, the result holds at most one hit.
std::vector<SurfaceIntersection> path_intersections(const PyTrajectory& t, py::handle surface, py::handle tolerance_obj,
                                                    bool single) {
    // Converted first, so a bad tolerance is reported before the path is borrowed or the surface
    // argument is looked at.
    const double tolerance = to_f64(tolerance_obj, "tolerance");
    auto self_guard = borrow_self(t.flag);
    std::vector<SurfaceIntersection> hits;
    auto* dispatch = &with_intersectable_surface;
    // The callback leaves its hits in the outer vector, because the return value carries only the
    // label. That label is known only after the call, so the hits are identified in the loop below
    // and not inside the callback.
    const std::optional<std::string> label = dispatch(surface, [&](const IntersectableSurface& s) {
        hits = intersections(t.path, s, tolerance);
        if (single) {
            auto one = revazuv::intersection::single(std::move(hits));
            // A moved-from vector holds unspecified contents, so it is emptied before the one
            // remaining hit is put back.
            hits.clear();
            if (one) hits.push_back(std::move(*one));
        }
    });
    // Each hit is moved through identify and assigned back, so the MD order of the list is kept.
    // Only the label is passed on; the two arguments before it stay empty.
    for (SurfaceIntersection& hit : hits)
        hit = SurfaceIntersection::identify(std::move(hit), std::nullopt, std::nullopt, label);
    return hits;
}

// The empty handle means that no Python object is passed along with the crossing.
py::object wrap_crossing(SurfaceIntersection hit) { return wrap_surface_intersection(std::move(hit), py::handle()); }

}  // namespace

// The empty braces give the new object a fresh borrow flag, and the path is moved in, so the
// object owns it.
py::object wrap_trajectory(Trajectory trajectory) { return py::cast(PyTrajectory{{}, std::move(trajectory)}); }

void bind_trajectory(py::module_& m) {
    // Has to stay a named local: a temporary would be gone before the definitions below run.
    const RaisesScope raises = class_raises();

    py::class_<PyTrajectory> cls(m, "Trajectory", py::is_final(),
                                 "A stand-alone well path from a directional survey, positioned by the\n"
                                 "minimum-curvature method. tvd() is subsea TVD, positive down; xyz() and\n"
                                 "crossings carry z pointing up (z = -TVD). Build one with from_stations.");

    cls.def_static(
        "from_stations",
        [](py::handle stations_obj, py::handle head_obj, py::handle kb_obj) {
            // Each row is (md, inclination, azimuth), so indexes 1 and 2 in the check below pick
            // the two angles. Items count from 0: a NaN azimuth in the second station is reported
            // as item 1.
            const std::vector<std::array<double, 3>> rows = to_f64_triples(stations_obj, "stations");
            // A non-finite angle, head or KB would position every later node at NaN.
            for (std::size_t k = 0; k < rows.size(); ++k)
                for (const auto& [at, what] : {std::pair{1, "inclination"}, std::pair{2, "azimuth"}})
                    if (!std::isfinite(rows[k][at]))
                        raise_error(PyExc_ValueError,
                                    fmt::format("argument 'stations': item {}: {} must be finite, got {}", k, what,
                                                fmt_num(rows[k][at])));
            const std::array<double, 2> head = to_f64_pair(head_obj, "head");
            // Either coordinate can fail the test, so the message prints both.
            if (!std::isfinite(head[0]) || !std::isfinite(head[1]))
                raise_error(PyExc_ValueError, fmt::format("argument 'head': must be finite, got ({}, {})",
                                                          fmt_num(head[0]), fmt_num(head[1])));
            // The arguments are checked in signature order, so when several are bad the error is
            // about the first.
            const double kb = to_f64(kb_obj, "kb");
            if (!std::isfinite(kb))
                raise_error(PyExc_ValueError, fmt::format("argument 'kb': must be finite, got {}", fmt_num(kb)));
            std::vector<Station> stations;
            stations.reserve(rows.size());
            for (const auto& r : rows) stations.push_back({r[0], r[1], r[2]});
            // With kb 25 and a first station at MD 0, the path starts at subsea TVD 0 - 25 = -25,
            // which xyz() gives as z = 25.
            return wrap_trajectory(
                Trajectory::from_input(TrajectoryInput::stations(std::move(stations)), head[0], head[1], kb));
        },
        sig("(stations: list[tuple[float, float, float]], head: tuple[float, float], kb: float) -> Trajectory",
            "A path from survey stations, a sequence of (md, inclination, azimuth) tuples in\n"
            "degrees, starting at head (x, y); kb is the kelly-bushing elevation above the\n"
            "subsea datum, so the first station sits at subsea TVD md - kb.",
            {{"stations", "The survey stations (md, inclination, azimuth), angles in degrees."},
             {"head", "The well head (x, y)."},
             {"kb", "The kelly-bushing elevation above the datum."}}));
    cls.def(
        "md_range",
        [](const PyTrajectory& t) {
            auto self_guard = borrow_self(t.flag);
            // A path without nodes gives (nan, nan) here instead of an error.
            const auto [first, last] = end_mds(t.path);
            return py::make_tuple(first, last);
        },
        sig("(self) -> tuple[float, float]", "The MDs (first, last) of the path's end stations."));
    cls.def(
        "xyz",
        [](const PyTrajectory& t, py::handle md_obj) {
            // Converted before the borrow, so no borrow is held while Python code behind the
            // argument may run. tvd and md_at_tvd use the same order.
            const double md = to_f64(md_obj, "md");
            auto self_guard = borrow_self(t.flag);
            return opt_xyz(t.path.xyz(md));
        },
        sig("(self, md: float) -> tuple[float, float, float] | None",
            "The position (x, y, z) at an MD, z pointing up; None outside the path.", {{"md", "The measured depth."}}));
    cls.def(
        "tvd",
        [](const PyTrajectory& t, py::handle md_obj) {
            const double md = to_f64(md_obj, "md");
            auto self_guard = borrow_self(t.flag);
            return opt_float(t.path.tvd(md));
        },
        sig("(self, md: float) -> float | None", "The subsea TVD (positive down) at an MD; None outside the path.",
            {{"md", "The measured depth."}}));
    cls.def(
        "md_at_tvd",
        [](const PyTrajectory& t, py::handle tvd_obj) {
            const double tvd = to_f64(tvd_obj, "tvd");
            auto self_guard = borrow_self(t.flag);
            // A path that passes below a depth, climbs above it and goes down again meets that TVD
            // three times; only the first MD is returned.
            return opt_float(t.path.md_at_tvd(tvd));
        },
        sig("(self, tvd: float) -> float | None", "The MD where the path first reaches a subsea TVD, or None.",
            {{"tvd", "The subsea true vertical depth (positive down)."}}));
    cls.def(
        "intersections",
        [](const PyTrajectory& t, py::handle surface, py::handle tolerance) {
            std::vector<SurfaceIntersection> hits = path_intersections(t, surface, tolerance, false);
            // Each hit is moved out of the local vector, so an index may be asked for only once.
            return list_of(hits.size(), [&](std::size_t k) { return wrap_crossing(std::move(hits[k])); });
        },
        sig("(self, surface: Surface | StructuredMeshSurface | TriSurface, tolerance: float = 1e-3) -> "
            "list[SurfaceIntersection]",
            "Every crossing of the path with a Surface, StructuredMeshSurface or TriSurface,\n"
            "in MD order.",
            {{"surface", "A Surface, StructuredMeshSurface or TriSurface."},
             {"tolerance",
              "The geometric tolerance of the search in length units (finite and positive);\n"
              "crossings closer than about four times it are merged."}}));
    cls.def(
        "intersection",
        [](const PyTrajectory& t, py::handle surface, py::handle tolerance) -> py::object {
            std::vector<SurfaceIntersection> hits = path_intersections(t, surface, tolerance, true);
            // The search has already refused several crossings, so only none or one is left to
            // tell apart here.
            if (hits.empty()) return py::none();
            return wrap_crossing(std::move(hits.front()));
        },
        sig("(self, surface: Surface | StructuredMeshSurface | TriSurface, tolerance: float = 1e-3) -> "
            "SurfaceIntersection | None",
            "The single crossing of the path with a surface, or None; several crossings\n"
            "raise ValueError.",
            {{"surface", "A Surface, StructuredMeshSurface or TriSurface."},
             {"tolerance",
              "The geometric tolerance of the search in length units (finite and positive);\n"
              "crossings closer than about four times it are merged."}}));
    cls.def(
        "__repr__",
        [](const PyTrajectory& t) {
            auto self_guard = borrow_self(t.flag);
            // Takes its ends from the same helper as md_range, so the two agree apart from
            // rounding to one decimal: 0 and 1234.56 print as "Trajectory(md 0.0..1234.6)".
            const auto [first, last] = end_mds(t.path);
            return fmt::format("Trajectory(md {}..{})", fmt_fixed(first, 1), fmt_fixed(last, 1));
        },
        sig("(self) -> str", "\"Trajectory(md <first>..<last>)\": the MD range as text."));
}

}  // namespace revazuv::py_bind
