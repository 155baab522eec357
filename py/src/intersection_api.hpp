// Seams of the intersection family: the surface-kind dispatch every intersection entry
// point goes through, the crossing and wells-view result classes, the zone-table driver,
// the viewer bundle and render hook, and the WellsView class.
#pragma once

#include <pybind11/pybind11.h>

#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <type_traits>
#include <utility>
#include <vector>

#include "analysis/net_pay.hpp"
#include "signature.hpp"
#include "bindings.hpp"
#include "borrow.hpp"
#include "convert.hpp"
#include "core/surface/intersection.hpp"
#include "manager/wells_view.hpp"
#include "mesh_api.hpp"
#include "well_api.hpp"

namespace revazuv {
class GeoData;
class Sidetrack;
class Well;
}  // namespace revazuv

namespace revazuv::py_bind {

// =================================================================================
// Needed from other families. The project is reached through read_project and
// write_project (bindings.hpp); well handles, the crossing class seams and the
// StructuredMeshSurface / TriSurface arms through well_api.hpp and mesh_api.hpp.

// The Surface arm of the dispatch (surface family), in the form of the mesh family's
// try_with_structured_surface: runs `op` on the core surface behind `obj` and returns
// true when `obj` is a Surface whose shared borrow can be taken (a project view is
// looked up under the project's shared borrow, held while `op` runs; a view whose
// surface left the project raises ValueError "no surface '{}'"); `label` receives its
// display name. False, running nothing, for any other object.
bool try_with_surface(py::handle obj, std::optional<std::string>& label, const std::function<void(const Surface&)>& op);

// =================================================================================
// Defined by this family, beyond the bodies and seams well_api.hpp declares
// (well_intersections, well_intersection, well_zone_table, well_view,
// with_intersectable_surface, wrap_surface_intersection, surface_intersection_arg,
// raw_log_bore).

// The identity a crossing records for its project: the address of the Python project
// object (no reference is held).
std::uintptr_t project_identity(py::handle project);

// ---- WellIntersectionSet --------------------------------------------------------

// A new Python WellIntersectionSet holding the core result (hits already carrying their
// surface label), a counted reference to the project and the completeness flag.
py::object wrap_well_intersection_set(WellIntersectionSet set, py::object project, bool complete);

// ---- WellsView ------------------------------------------------------------------

// A view over every well of the project, in insertion order, without a remembered top
// (what GeoData.wells returns).
py::object wells_view(py::object project);
// A view over the given ids (not checked) with an optional remembered top.
py::object wells_view_of(py::object project, std::vector<std::string> ids, std::optional<std::string> top);

// ---- Surface-kind dispatch ------------------------------------------------------

namespace intersection {

// The typed form of with_intersectable_surface: (the operation's result, the surface
// object's name). The first class that matches decides: Surface, StructuredMeshSurface,
// then TriSurface.
template <class Op>
auto with_surface(py::handle surface, Op&& op)
    -> std::pair<std::invoke_result_t<Op&, const IntersectableSurface&>, std::optional<std::string>> {
    using R = std::invoke_result_t<Op&, const IntersectableSurface&>;
    std::optional<R> result;
    auto label = with_intersectable_surface(surface, [&](const IntersectableSurface& s) { result.emplace(op(s)); });
    return {std::move(*result), std::move(label)};
}

// The error bridge of operations that report Python errors (the Well and Sidetrack
// arms): runs `f`; a Python error, or a core error (taken as the ValueError it would
// become), is rethrown as GeoError::Parse holding "{type}: {message}", so Python sees
// "parse error: ValueError: ...". A refused tolerance (OutOfRange) is the caller's
// argument, not the operation's failure: it passes unchanged, with its one prefix.
std::string bridged_text(const GeoError& error);
template <class F>
decltype(auto) bridge_errors(F&& f) {
    try {
        return f();
    } catch (py::error_already_set& e) {
        throw GeoError::parse(error_text(e));
    } catch (const GeoError& e) {
        if (e.kind() == GeoKind::OutOfRange) throw;
        throw GeoError::parse(bridged_text(e));
    } catch (const AlgoError& e) {
        throw GeoError::parse(std::string("ValueError: ") + e.what());
    }
}

}  // namespace intersection

// ---- Zone tables ----------------------------------------------------------------

// The arguments of zone_table(curve, stats=None, zones=None, include_empty=False,
// pivot=False, aggregate=False, weighted=True, decimals=None, cut=None, phi="PHIE",
// sw="SW", vsh=None), converted.
struct ZoneTableOptions {
    std::string curve;
    std::vector<std::string> stats;  // ["mean"] when None was given
    std::optional<std::vector<std::string>> zones;
    bool include_empty = false;
    bool pivot = false;
    bool aggregate = false;
    bool weighted = true;
    std::optional<std::int64_t> decimals;
    std::optional<Cutoffs> cut;
    std::string phi = "PHIE";
    std::string sw = "SW";
    std::optional<std::string> vsh;
};

// Converts the arguments as given (an omitted one arrives as its default) in parameter
// order; the binding layer's TypeError names the argument.
ZoneTableOptions zone_table_options(const ZoneTableArgs& args);

// The typed argument list and the parameter descriptions both zone_table methods share.
inline constexpr const char* kZoneTableSpec =
    "(self, curve: str, stats: list[str] | None = None, zones: list[str] | None = None, include_empty: bool = False, "
    "pivot: bool = False, aggregate: bool = False, weighted: bool = True, decimals: int | None = None, "
    "cut: NetSettings | None = None, phi: str = \"PHIE\", sw: str = \"SW\", vsh: str | None = None) -> Any";
inline constexpr ParamDoc kZoneTableParams[] = {
    {"curve", "The curve mnemonic to tabulate (ASCII case ignored)."},
    {"stats",
     "The statistics, one column each, in this order: \"mean\", \"sum\", \"count\", \"min\",\n"
     "\"max\", \"std\", \"p10\", \"p50\", \"p90\", \"samples\" (the count as a float) and \"gross\"\n"
     "(the zone thickness, base minus top MD). None gives [\"mean\"]; another name is a\n"
     "ValueError."},
    {"zones", "Only the zones of these names (ASCII case ignored); None keeps every zone."},
    {"include_empty",
     "Also a row for a zone without a sample of the curve (its statistics NaN);\n"
     "by default such rows are left out."},
    {"pivot",
     "One row per zone and one column per bore (per statistic and bore when\n"
     "several statistics are asked for) instead of the tidy zone/bore rows."},
    {"aggregate",
     "Rows indexed by (zone, bore), each zone led by a pooled row whose bore is\n"
     "\"all\" (the samples of every bore together). Not together with pivot."},
    {"weighted",
     "Weight each sample by the MD span it represents (half the distance to each\n"
     "neighbouring sample, the full distance to the one neighbour at either end), so\n"
     "densely sampled stretches do not dominate: the mean is then a thickness-weighted\n"
     "mean, and the percentiles weighted percentiles. False gives plain statistics\n"
     "where every sample counts once."},
    {"decimals", "Round the frame to this many decimals; None leaves the values as computed."},
    {"cut",
     "Net-pay cutoffs (a NetSettings): only net samples count, those where phi >=\n"
     "phi_min, sw <= sw_max and (when vsh is given) vsh <= vsh_max. None counts every\n"
     "sample and ignores phi, sw and vsh."},
    {"phi", "The porosity curve the cut reads."},
    {"sw", "The water-saturation curve the cut reads."},
    {"vsh", "The shale-volume curve the cut reads; None applies no shale cutoff."},
};

namespace well {
// The pandas zone table of `curve` over the (row label, bore) pairs. Checks the
// statistic names and the layout flags, computes with the interpreter lock released
// (the caller keeps the bores alive and borrowed), imports pandas and builds the frame.
py::object build_zone_table(std::span<const std::pair<std::string, const Sidetrack*>> bores,
                            const ZoneTableOptions& options);
}  // namespace well

// ---- Viewer ---------------------------------------------------------------------

// The arguments of view(spec=None, settings=None, curves=None, tops=None,
// flatten_default=None, phie_cutoff=None, flags=None, serve=None, save=None, *,
// template=None), converted; None means not given.
struct ViewOptions {
    py::object spec, settings;
    std::optional<std::vector<std::string>> curves;
    py::object tops;
    std::optional<std::string> flatten_default;
    std::optional<double> phie_cutoff;
    std::optional<std::vector<std::string>> flags;
    std::optional<bool> serve;
    std::optional<std::string> save;
    py::object template_;
};

// Converts in parameter order, then refuses a spec together with a legacy display
// argument and settings together with serve or save (ValueError, the first conflict).
ViewOptions view_options(const ViewArgs& args);

// The typed argument list and the parameter descriptions both view methods share.
inline constexpr const char* kViewSpec =
    "(self, spec: Any = None, settings: Any = None, curves: list[str] | None = None, tops: Any = None, "
    "flatten_default: str | None = None, phie_cutoff: float | None = None, flags: list[str] | None = None, "
    "serve: bool | None = None, save: str | None = None, *, template: Any = None) -> Any";
inline constexpr ParamDoc kViewParams[] = {
    {"spec",
     "A ViewSpec of the viewer module saying what to show; its `curves` select the\n"
     "curves (None: every curve). Not together with curves, tops, flatten_default,\n"
     "phie_cutoff or flags."},
    {"settings",
     "A ViewSettings of the viewer module saying how to show it. Not together\n"
     "with serve or save."},
    {"curves", "Legacy: the curve mnemonics to show; None shows every curve."},
    {"tops", "Legacy: the tops to show, passed to the viewer as given."},
    {"flatten_default", "Legacy: the top name the viewer flattens the display on."},
    {"phie_cutoff", "Legacy: the porosity cutoff the viewer marks."},
    {"flags", "Legacy: display flags, passed to the viewer as a list of str."},
    {"serve", "Legacy: whether the viewer serves the result."},
    {"save", "Legacy: the path the viewer saves the result to."},
    {"template", "Keyword only: the viewer template, passed as given."},
};

namespace viewer {
using CurveSelection = std::optional<std::vector<std::string>>;
// The curve selection: from `spec.curves` when a spec is given (None: every curve; a
// str refused), else the legacy list.
CurveSelection gather_curves(py::handle spec, const CurveSelection& curves);
// The bundle of the bore a well shows: its default bore, else the only bore carrying
// logs, else the main bore. ValueError when the default bore is gone or several bores
// carry logs.
py::object raw_log_well(const Well& well, const CurveSelection& curves);
// Imports revazuv._viewer and calls its render(bundle, **only the given arguments).
py::object render(py::object bundle, const ViewOptions& options);
}  // namespace viewer

}  // namespace revazuv::py_bind
