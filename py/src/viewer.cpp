// The binding side of the optional log viewer: the view arguments, the curve
// selection, the per-bore raw log bundle (gathered without the interpreter lock), the
// bore a well shows, and the call into revazuv._viewer.render.
#include <fmt/format.h>
#include <fmt/ranges.h>

#include "analysis/raw_logs.hpp"
#include "core/well/well.hpp"
#include "intersection_api.hpp"

namespace revazuv::py_bind {

namespace {

// Only a null handle and None count as absent. False, 0 and empty containers are given values,
// which is why tops={} next to a spec is a conflict.
bool given(const py::object& obj) { return obj && !obj.is_none(); }

// Every field present: one left null (not filled by a binding) reads as None.
ViewArgs with_defaults(ViewArgs a) {
    // The pointers reach into the by-value copy, so the caller's arguments stay as they were.
    for (py::object* f : {&a.spec, &a.settings, &a.curves, &a.tops, &a.flatten_default, &a.phie_cutoff, &a.flags,
                          &a.serve, &a.save, &a.template_})
        if (!*f) *f = py::none();
    return a;
}

py::dict curve_dict(const RawCurve& c) {
    py::dict d;
    d["mnemonic"] = c.mnemonic;
    d["canonical"] = c.canonical;
    d["unit"] = c.unit;
    d["core"] = py::bool_(c.origin == LogOrigin::Core);
    d["values"] = f64_list_object(c.values);
    return d;
}

py::dict zone_dict(const RawZone& z) {
    py::dict d;
    d["name"] = z.name;
    d["top_md"] = z.top_md;
    d["base_md"] = z.base_md;
    d["top_tvd"] = z.top_tvd;
    d["base_tvd"] = z.base_tvd;
    return d;
}

// The bore a well shows: the default bore, else the only bore carrying logs, else the
// main bore.
const Sidetrack& resolve_bore(const Well& well) {
    // The optional is tested, not the string, so a selected empty label is still a selection. A
    // label without a bore raises and does not fall through to the choices below.
    if (const auto& label = well.default_bore()) {
        const Sidetrack* bore = well.sidetrack(*label);
        if (bore == nullptr)
            raise_error(PyExc_ValueError, fmt::format("well '{}': default bore '{}' not found", well.name(), *label));
        return *bore;
    }
    // The pointers refer into the well's own bores, so they hold only while the well is alive and
    // unchanged; the same goes for the reference returned.
    std::vector<const Sidetrack*> with_logs;
    for (const auto& [label, bore] : well.bores())
        if (!bore.logs().empty()) with_logs.push_back(&bore);
    if (with_logs.empty()) return well.main();
    if (with_logs.size() == 1) return *with_logs.front();
    std::vector<std::string_view> names;
    names.reserve(with_logs.size());
    for (const Sidetrack* b : with_logs) names.emplace_back(b->name());
    raise_error(PyExc_ValueError, fmt::format("well '{}' has {} bores carrying logs ({}) — view() can't pick one; call "
                                              "set_default_bore(name) first",
                                              well.name(), with_logs.size(), fmt::join(names, ", ")));
}

}  // namespace

// Conversion runs before the conflict checks, so a wrong type is reported first: spec=1 with
// curves='GR' gives the TypeError about curves, not the ValueError about mixing.
ViewOptions view_options(const ViewArgs& given_args) {
    const ViewArgs args = with_defaults(given_args);
    ViewOptions a;
    a.spec = args.spec;
    a.settings = args.settings;
    // None leaves the optional empty, while an empty list fills it. The checks below and render()
    // both depend on that difference.
    if (!args.curves.is_none()) a.curves = to_str_list(args.curves, "curves");
    a.tops = args.tops;
    a.flatten_default = to_opt_str(args.flatten_default, "flatten_default");
    a.phie_cutoff = to_opt_f64(args.phie_cutoff, "phie_cutoff");
    if (!args.flags.is_none()) a.flags = to_str_list(args.flags, "flags");
    if (!args.serve.is_none()) a.serve = to_bool(args.serve, "serve");
    a.save = to_opt_path(args.save, "save");
    a.template_ = args.template_;

    // Tests whether an argument is present, not whether it is true: phie_cutoff=0 and flags=[]
    // conflict with a spec as well. template is in neither group and combines with both.
    if (given(a.spec) && (a.curves || given(a.tops) || a.flatten_default || a.phie_cutoff || a.flags))
        raise_error(PyExc_ValueError,
                    "view(): pass EITHER spec=ViewSpec(...) OR the legacy "
                    "curves/tops/flatten_default/phie_cutoff/flags kwargs, not both");
    // serve=False fills the optional and so conflicts too.
    if (given(a.settings) && (a.serve || a.save))
        raise_error(PyExc_ValueError,
                    "view(): pass EITHER settings=ViewSettings(...) OR the legacy serve/save kwargs, not both");
    return a;
}

py::object raw_log_bore(const std::string& id, const Sidetrack& bore,
                        const std::optional<std::vector<std::string>>& curves, double x, double y, double datum) {
    RawLogBundle raw;
    {
        // No Python object may be touched in this block. raw is declared outside it so the result
        // outlives the block, and the lock is held again before the first dict is made. The caller
        // must keep the bore from changing meanwhile, as well_view does by calling through
        // with_well.
        py::gil_scoped_release unlocked;
        raw = well_tables::gather_raw_logs(bore, curves, datum);
    }
    py::list curve_list;
    for (const RawCurve& c : raw.curves) curve_list.append(curve_dict(c));
    py::list zone_list;
    for (const RawZone& z : raw.zones) zone_list.append(zone_dict(z));
    // A dict keeps insertion order, so the order of these assignments is the key order the caller
    // sees.
    py::dict bundle;
    bundle["id"] = id;
    bundle["display_name"] = id;
    bundle["x"] = x;
    bundle["y"] = y;
    bundle["datum_m"] = datum;
    bundle["md"] = f64_list_object(raw.md);
    bundle["tvd"] = f64_list_object(raw.tvd);
    bundle["curves"] = std::move(curve_list);
    bundle["zones"] = std::move(zone_list);
    return bundle;
}

namespace viewer {

// A spec replaces the curves argument entirely: a spec whose curves is None selects no subset,
// even when a list was passed beside it. A spec without that attribute raises AttributeError.
CurveSelection gather_curves(py::handle spec, const CurveSelection& curves) {
    if (spec.is_none()) return curves;
    py::object chosen = spec.attr("curves");
    if (chosen.is_none()) return std::nullopt;
    return to_str_list(chosen, "curves");
}

py::object raw_log_well(const Well& well, const CurveSelection& curves) {
    const Sidetrack& bore = resolve_bore(well);
    return raw_log_bore(well.name(), bore, curves, well.head().x, well.head().y, well.kb());
}

py::object render(py::object bundle, const ViewOptions& args) {
    py::object mod = py::reinterpret_steal<py::object>(PyImport_ImportModule("revazuv._viewer"));
    if (!mod) {
        // Takes over the pending Python error and clears it, so that a new one can be raised with
        // its text. Whatever stopped the import, including an error inside the module itself,
        // reaches the caller as ImportError.
        py::error_already_set failure;
        raise_error(PyExc_ImportError,
                    "revazuv._viewer (the WellLogBundle producer) failed to import: " + error_text(failure));
    }
    // Absent arguments are left out, not sent as None, so the defaults of the Python render apply.
    // curves is not sent, because it already took effect when the bundle was gathered.
    py::dict kwargs;
    if (given(args.spec)) kwargs["spec"] = args.spec;
    if (given(args.settings)) kwargs["settings"] = args.settings;
    if (given(args.template_)) kwargs["template"] = args.template_;
    if (given(args.tops)) kwargs["tops"] = args.tops;
    if (args.flatten_default) kwargs["flatten_default"] = *args.flatten_default;
    if (args.phie_cutoff) kwargs["phie_cutoff"] = *args.phie_cutoff;
    if (args.flags) kwargs["flags"] = str_list_object(*args.flags);
    if (args.serve) kwargs["serve"] = py::bool_(*args.serve);
    if (args.save) kwargs["save"] = *args.save;
    // An exception from render itself passes through unchanged, unlike one from the import above.
    return mod.attr("render")(bundle, **kwargs);
}

}  // namespace viewer

// Well.view: the viewer picks the bore itself (no multi-bore guard); the project is
// released before the viewer's own code runs.
py::object well_view(py::object well, const ViewArgs& args) {
    // Arguments are checked and spec.curves is read before the well is borrowed, since reading an
    // attribute may run Python code.
    const ViewOptions options = view_options(args);
    const viewer::CurveSelection selection = viewer::gather_curves(options.spec, options.curves);
    py::object bundle;
    with_well(well, [&](const Well& w) { bundle = viewer::raw_log_well(w, selection); });
    return viewer::render(std::move(bundle), options);
}

}  // namespace revazuv::py_bind
