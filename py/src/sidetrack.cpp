// The Python Sidetrack class: a handle {label, Well object} on one bore of a well,
// resolved project -> well -> bore on every call. It never consults or changes the
// well's default bore.
#include <fmt/format.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <limits>
#include <string>
#include <vector>

#include "analysis/intersections.hpp"
#include "analysis/net_pay.hpp"
#include "core/well/log.hpp"
#include "core/well/log_las.hpp"
#include "well_handles.hpp"

namespace revazuv::py_bind {

namespace {

// The reference points into the Python object, so it holds only as long as the caller keeps
// `self`.
const PySidetrack& bore_self(const py::object& self) { return self.cast<const PySidetrack&>(); }

// Runs `f` on the resolved bore under the handle's own shared borrow.
template <class F>
auto read_bore(const PySidetrack& st, F&& f) {
    // The handle is borrowed before the bore is looked up, and both are let go when this returns.
    // `f` must therefore give back values of its own: a pointer or view into the bore would
    // outlive the borrow that protects it.
    auto self_guard = borrow_self(st.flag);
    BoreRead read(st);
    return f(read.well(), read.bore());
}

// The bore for a change: the Well object shared, the project exclusive; a label that
// is no longer a bore of the well gets a new empty bore (the well's head and kb).
class BoreWrite {
public:
    // Work that can fail on bad arguments belongs before this constructor, since the project stays
    // exclusively borrowed for as long as the object exists.
    explicit BoreWrite(const PySidetrack& st) : write_(well_object(st.well), true) {}
    // The const covers this wrapper only; the bore returned is open to change. Use the reference
    // while the BoreWrite is alive and do not store it.
    Sidetrack& bore(const std::string& label) const { return write_.well().sidetrack_mut(label); }

private:
    WellWrite write_;
};

// Shared by add_top and replace_top, which differ only in `edit`. Name and value are converted
// first, then the value is checked against the well's project, and only then is the bore opened
// for change, so an argument refused on the way leaves the bore as it was.
void edit_top(const PySidetrack& st, py::handle name_obj, py::handle value_obj, TopEdit edit) {
    const std::string name = to_str(name_obj, "name");
    auto self_guard = borrow_self(st.flag);
    const TopValue value = top_value(value_obj);
    {
        // This borrow is confined to its own block: it must be gone before BoreWrite below asks
        // for the project exclusively, or the two would clash.
        const PyWell& w = well_object(st.well);
        auto well_guard = borrow_project(w.flag);
        check_crossing_project(value, w.project);
    }
    BoreWrite write(st);
    Sidetrack& bore = write.bore(st.label);
    // A TopValue carries either an MD or a crossing. The else branch dereferences `crossing`
    // without a test, so it relies on top_value filling that member whenever `md` is empty. A call
    // such as add_top("A", 1500.0) takes the first branch.
    if (value.md) {
        if (edit == TopEdit::Add)
            bore.add_top(name, *value.md);
        else
            bore.replace_top(name, *value.md);
    } else {
        const Crossing crossing = value.crossing->crossing;
        if (edit == TopEdit::Add)
            bore.add_top_from_intersection(name, crossing);
        else
            bore.replace_top_from_intersection(name, crossing);
    }
}

// An error met while the bore operation runs inside the surface dispatch travels back
// as a parse error carrying the Python rendering ("ValueError: no bore 'B'"). Borrow
// clashes (the panic exception) and other Python errors pass unchanged, and so does a
// refused tolerance (OutOfRange: the caller's argument), with its one prefix.
template <class F>
void bridged(F&& f) {
    try {
        f();
    } catch (py::error_already_set& e) {
        // The match also accepts subclasses of ValueError; a RuntimeError, for example, goes on as
        // it is.
        if (!e.matches(PyExc_ValueError)) throw;
        throw GeoError::parse(error_text(e));
    } catch (const GeoError& e) {
        // The bare throw passes on the original exception, so no second prefix is put in front of
        // its message.
        if (e.kind() == GeoKind::OutOfRange) throw;
        // A C++ error has no Python type name to show, so the prefix is written by hand: "no bore
        // 'B'" becomes "ValueError: no bore 'B'". The AlgoError branch does the same.
        throw GeoError::parse(std::string("ValueError: ") + e.what());
    } catch (const AlgoError& e) {
        throw GeoError::parse(std::string("ValueError: ") + e.what());
    }
}

// Works in three stages: copy the well id, collect the crossings inside the surface dispatch, then
// stamp and wrap them. The project is borrowed separately for each stage, while the borrow of the
// handle spans all of them. `intersection` calls this too and counts the result.
py::list bore_intersections(const py::object& self, py::handle surface, py::handle tolerance_obj) {
    const PySidetrack& st = bore_self(self);
    const double tolerance = to_f64(tolerance_obj, "tolerance");
    auto self_guard = borrow_self(st.flag);
    // Copied out because the borrow ends with the block below, while the id is needed again when
    // the hits are stamped.
    std::string well_id;
    {
        const PyWell& w = well_object(st.well);
        auto well_guard = borrow_project(w.flag);
        well_id = w.id;
    }
    std::vector<SurfaceIntersection> hits;
    auto* dispatch = &with_intersectable_surface;
    // The callback delivers the crossings through `hits`; the return value of the dispatch is kept
    // as the surface label for every hit.
    const std::optional<std::string> label = dispatch(surface, [&](const IntersectableSurface& s) {
        // The bridge wraps only the work on the bore, so errors that the dispatch raises about the
        // surface argument itself are not rewritten here. The bore is looked up inside it as well,
        // so a bore that has vanished is reported in the same form as a failed search.
        bridged([&] {
            BoreRead read(st);
            hits = intersections(read.bore(), s, tolerance);
        });
    });
    auto* wrap = &wrap_surface_intersection;
    py::list out;
    const PyWell& w = well_object(st.well);
    for (SurfaceIntersection& hit : hits) {
        // Well id and surface label must be set before the move below hands the hit to the
        // wrapper. The hits keep the order in which the search returned them.
        hit.well = well_id;
        hit.surface = label;
        // Taken afresh for each hit and held while the wrapper is given the well's project.
        auto well_guard = borrow_project(w.flag);
        out.append(wrap(std::move(hit), w.project));
    }
    return out;
}

// The three cutoffs of net_zone_stats: NetSettings (or the defaults), then each given
// override.
Cutoffs settle_cutoffs(py::handle cut, py::handle phi_min, py::handle sw_max, py::handle vsh_max) {
    // Starts from the given NetSettings or the defaults, then replaces single fields. With a `cut`
    // of phi_min 0.1 and sw_max 0.6 and a separate sw_max of 0.4, the result is phi_min 0.1,
    // sw_max 0.4 and the vsh_max of `cut`.
    Cutoffs c = extract_cut(cut, "cut").value_or(Cutoffs{});
    // Tests whether a value was given, not what it is, so an explicit 0.0 counts as an override.
    if (auto v = to_opt_f64(phi_min, "phi_min")) c.phi_min = *v;
    if (auto v = to_opt_f64(sw_max, "sw_max")) c.sw_max = *v;
    if (auto v = to_opt_f64(vsh_max, "vsh_max")) c.vsh_max = *v;
    return c;
}

// Keeps None apart from an empty list: None gives no value at all, while a list, even an empty
// one, goes through to_str_list.
std::optional<std::vector<std::string>> opt_str_list(py::handle obj, const char* name) {
    if (obj.is_none()) return std::nullopt;
    return to_str_list(obj, name);
}

}  // namespace

// ---------------------------------------------------------------------------------
// Seams

py::object wrap_sidetrack(py::object well, std::string label) {
    // Nothing is looked up here, so a label that names no bore is noticed only when a member is
    // called. The new handle starts with its own fresh borrow flag and keeps the Well object alive
    // by holding a reference to it.
    return py::cast(PySidetrack{{}, std::move(label), std::move(well)});
}

// `f` runs while handle and bore are borrowed; it must not keep either reference after it returns,
// nor start a change to the same project.
void with_sidetrack(py::handle sidetrack, const std::function<void(const Well&, const Sidetrack&)>& f) {
    const auto& st = sidetrack.cast<const PySidetrack&>();
    read_bore(st, [&](const Well& well, const Sidetrack& bore) {
        f(well, bore);
        return 0;
    });
}

// ---------------------------------------------------------------------------------
// Registration

void bind_sidetrack(py::module_& m) {
    // Has to stay a named local for the whole function. Docstrings rendered while it is alive list
    // these exceptions, and its destructor takes them off again; as an unnamed temporary it would
    // be gone before the first member is registered.
    const RaisesScope raises =
        class_raises("The well or the bore is no longer in the project (\"no well '<id>'\", \"no bore '<label>'\").",
                     kProjectBorrowed);

    // No constructor is bound, so Python code cannot create a Sidetrack itself; instances come
    // from wrap_sidetrack. Being final, the class cannot be subclassed in Python either.
    py::class_<PySidetrack> cls(m, "Sidetrack", py::is_final(),
                                "One bore of a well, by exact label (the empty label is the main bore).\n\n"
                                "A handle: every member finds the well and the bore again, so it shows\n"
                                "the project's current state; it never uses or changes the well's\n"
                                "default bore.");

    // Read from the handle alone, without looking up the bore, so it still answers after the well
    // or the bore has been removed.
    cls.def_property_readonly(
        "label", [](const PySidetrack& st) { return st.label; },
        prop("str", "The bore label (empty for the main bore)."));

    cls.def(
        "mnemonics",
        [](const PySidetrack& st) {
            // The names are copied into a vector of their own, so the Python list can be made
            // after the borrow has ended.
            std::vector<std::string> names = read_bore(st, [](const Well&, const Sidetrack& bore) {
                std::vector<std::string> out;
                out.reserve(bore.logs().size());
                for (const Log& log : bore.logs()) out.push_back(log.mnemonic());
                return out;
            });
            return str_list_object(names);
        },
        sig("(self) -> list[str]", "The mnemonic of every curve on this bore, in log order."));
    cls.def(
        "tops",
        [](const PySidetrack& st) {
            return read_bore(st, [](const Well&, const Sidetrack& bore) { return name_md_list(bore.tops()); });
        },
        sig("(self) -> list[tuple[str, float]]", "The formation tops (name, md) of this bore, sorted by MD."));
    cls.def(
        "zones",
        [](const PySidetrack& st) {
            return read_bore(st, [](const Well&, const Sidetrack& bore) {
                py::list out;
                for (const Interval& z : bore.zones()) out.append(py::make_tuple(z.name, z.top_md, z.base_md));
                return out;
            });
        },
        sig("(self) -> list[tuple[str, float, float]]",
            "One (name, top_md, base_md) per top: down to the next top, the last one to the\n"
            "end of the active trajectory (NaN without one); in stratigraphic order when the\n"
            "bore has one."));
    cls.def(
        "contacts",
        [](const PySidetrack& st) {
            return read_bore(st, [](const Well&, const Sidetrack& bore) { return name_md_list(bore.contacts()); });
        },
        sig("(self) -> list[tuple[str, float]]", "The fluid contacts (name, md) of this bore, in stored order."));
    cls.def(
        "contact",
        [](const PySidetrack& st, py::handle name_obj) -> py::object {
            const std::string name = to_str(name_obj, "name");
            auto contact = read_bore(st, [&](const Well&, const Sidetrack& bore) { return bore.contact(name); });
            if (!contact) return py::none();
            return py::make_tuple(contact->name, contact->md);
        },
        sig("(self, name: str) -> tuple[str, float] | None",
            "The first fluid contact of that name (ASCII case ignored) as (name, md), or None.",
            {{"name", "The contact name (ASCII case ignored)."}}));
    // There are three outcomes: None without an active trajectory, (nan, nan) for a trajectory
    // without nodes, and otherwise the MDs of the first and last node. Nodes at 0, 500 and 1200
    // give (0.0, 1200.0).
    cls.def(
        "md_range",
        [](const PySidetrack& st) -> py::object {
            auto range =
                read_bore(st, [](const Well&, const Sidetrack& bore) -> std::optional<std::pair<double, double>> {
                    const Trajectory* path = bore.active();
                    if (path == nullptr) return std::nullopt;
                    // Needed before front() and back() below, which are undefined on an empty
                    // sequence.
                    if (path->empty())
                        return std::pair{std::numeric_limits<double>::quiet_NaN(),
                                         std::numeric_limits<double>::quiet_NaN()};
                    return std::pair{path->nodes().front().md, path->nodes().back().md};
                });
            if (!range) return py::none();
            return py::make_tuple(range->first, range->second);
        },
        sig("(self) -> tuple[float, float] | None",
            "The MDs (first, last) of the active trajectory's end nodes; None without a\n"
            "trajectory."));
    cls.def(
        "tvd",
        [](const PySidetrack& st, py::handle md_obj) {
            // Converted before the bore is borrowed, so a bad argument raises without touching the
            // project.
            const double md = to_f64(md_obj, "md");
            return opt_float(read_bore(st, [&](const Well&, const Sidetrack& bore) { return bore.tvd(md); }));
        },
        sig("(self, md: float) -> float | None",
            "The subsea TVD (positive down) at an MD; None without a trajectory or outside it.",
            {{"md", "The measured depth."}}));
    cls.def(
        "xyz",
        [](const PySidetrack& st, py::handle md_obj) {
            const double md = to_f64(md_obj, "md");
            return opt_xyz(read_bore(st, [&](const Well&, const Sidetrack& bore) { return bore.xyz(md); }));
        },
        sig("(self, md: float) -> tuple[float, float, float] | None",
            "The position (x, y, z) at an MD, z pointing up; None without a trajectory or\n"
            "outside it.",
            {{"md", "The measured depth."}}));

    // Logs and statistics.
    cls.def(
        "assign_log",
        [](const PySidetrack& st, py::handle mnemonic_obj, py::handle md_obj, py::handle values_obj,
           py::handle unit_obj, py::handle overwrite_obj) {
            // All five arguments are converted before the project is borrowed exclusively; a bad
            // list raises while nothing is locked or changed.
            std::string mnemonic = to_str(mnemonic_obj, "mnemonic");
            std::vector<double> md = to_f64_list(md_obj, "md");
            std::vector<double> values = to_f64_list(values_obj, "values");
            std::string unit = to_str(unit_obj, "unit");
            const bool overwrite = to_bool(overwrite_obj, "overwrite");
            auto self_guard = borrow_self(st.flag);
            // The exclusive borrow lasts to the end of the call, so no other change can slip in
            // between the test for an existing curve and the adding of the new one.
            BoreWrite write(st);
            Sidetrack& bore = write.bore(st.label);
            // Without `overwrite`, a curve "GR" also blocks a new "gr", because the lookup ignores
            // ASCII case.
            if (!overwrite && bore.log(mnemonic))
                raise_value_error(fmt::format("log '{}' already exists on this bore", mnemonic));
            // Kept in ascending depth like a file's log (a descending list reversed, any
            // other order sorted stably), so lookups by depth answer right.
            const auto nan_at = std::find_if(md.begin(), md.end(), [](double d) { return std::isnan(d); });
            // NaN compares false with every depth, so no sort could give it a place. For md =
            // [100, nan, 102] the message names position 1, counted from zero.
            if (nan_at != md.end())
                raise_value_error(
                    fmt::format("md holds NaN at position {}: every sample needs a depth", nan_at - md.begin()));
            // Built completely before the old curves are dropped below: if this throws, the bore
            // still has them. The mnemonic is copied here, not moved, because the history entry
            // and the removal still need it.
            Log log = log_las::from_log_curve(LogCurveData{mnemonic, std::move(unit), std::move(values)}, md);
            // Written on the local Log, which is moved into the bore at the end.
            log.record_history(fmt::format("sidetrack.assign_log(name={})", mnemonic));
            // Drops the curves of this name and keeps all others, so the add that follows does not
            // leave two curves under one name.
            if (overwrite) bore.retain_logs_except(mnemonic);
            bore.add_log(std::move(log));
        },
        sig("(self, mnemonic: str, md: list[float], values: list[float], unit: str = \"\", overwrite: bool = False) -> "
            "None",
            "Adds a calculated curve to this bore, names and samples exactly as given. An\n"
            "existing curve of that name (ASCII case ignored) is refused unless overwrite\n"
            "is True, which replaces every such curve.",
            {{"mnemonic", "The curve name, kept as given."},
             {"md", "The sample MDs."},
             {"values", "One value per MD."},
             {"unit", "The curve unit text."},
             {"overwrite", "Whether to replace an existing curve of that name."}}));
    cls.def(
        "log_stats",
        [](const PySidetrack& st, py::handle mnemonic_obj) -> py::object {
            const std::string mnemonic = to_str(mnemonic_obj, "mnemonic");
            // The statistics are computed inside the borrow, since the view refers to the bore's
            // own log. A missing curve travels out as an empty optional and becomes None.
            auto stats = read_bore(st, [&](const Well&, const Sidetrack& bore) -> std::optional<Stats> {
                auto view = bore.log(mnemonic);
                if (!view) return std::nullopt;
                return view->stats();
            });
            if (!stats) return py::none();
            return wrap_stats(std::move(*stats));
        },
        sig("(self, mnemonic: str) -> Stats | None",
            "Statistics of the whole curve (NaN skipped), or None when the bore lacks it.",
            {{"mnemonic", "The curve mnemonic (ASCII case ignored)."}}));
    cls.def(
        "zone_stats",
        [](const PySidetrack& st, py::handle mnemonic_obj, py::handle zone_obj) -> py::object {
            const std::string mnemonic = to_str(mnemonic_obj, "mnemonic");
            const std::optional<std::string> zone = to_opt_str(zone_obj, "zone");
            // The rows of all zones are computed even when one zone is asked for; the choice is
            // made afterwards.
            auto rows = read_bore(st, [&](const Well&, const Sidetrack& bore) { return bore.zone_stats(mnemonic); });
            if (zone) {
                // Should several zones share the name, the first one wins. A name that matches
                // none gives None, not an error. Moving the Stats out of the row is fine because
                // the rows are dropped on return.
                for (auto& [name, stats] : rows)
                    if (eq_ignore_ascii_case(name, *zone)) return wrap_stats(std::move(stats));
                return py::none();
            }
            py::list out;
            for (auto& [name, stats] : rows) out.append(py::make_tuple(name, wrap_stats(std::move(stats))));
            return out;
        },
        sig("(self, mnemonic: str, zone: str | None = None) -> list[tuple[str, Stats]] | Stats | None",
            "Per zone, the statistics of the curve's samples inside it, as (zone, Stats);\n"
            "with zone=, the Stats of that zone (ASCII case ignored) or None.",
            {{"mnemonic", "The curve mnemonic (ASCII case ignored)."},
             {"zone", "One zone name (ASCII case ignored); None for every zone."}}));
    cls.def(
        "net_zone_stats",
        [](const PySidetrack& st, py::handle value_obj, py::handle phi_obj, py::handle sw_obj, py::handle vsh_obj,
           py::handle cut_obj, py::handle phi_min_obj, py::handle sw_max_obj, py::handle vsh_max_obj,
           py::handle geomean_obj) {
            const std::string value = to_str(value_obj, "value");
            const std::string phi = to_str(phi_obj, "phi");
            const std::string sw = to_str(sw_obj, "sw");
            const std::optional<std::string> vsh = to_opt_str(vsh_obj, "vsh");
            // Settled before any borrow, so a bad cutoff raises without touching the project.
            const Cutoffs cut = settle_cutoffs(cut_obj, phi_min_obj, sw_max_obj, vsh_max_obj);
            const bool geomean = to_bool(geomean_obj, "geomean");
            auto self_guard = borrow_self(st.flag);
            // Declared outside the block so that the samples survive the end of the borrow; the
            // Python results are built from them later.
            std::vector<std::pair<std::string, std::vector<double>>> zones;
            {
                BoreRead read(st);
                const Sidetrack& bore = read.bore();
                // Lets other Python threads run during the computation while the borrow keeps the
                // bore from being changed. It must be declared after `read`: locals are destroyed
                // in reverse order, so the GIL is back before the borrow is given up. No Python
                // object may be touched between here and the end of the block.
                py::gil_scoped_release unlocked;
                // A view into `vsh`, which lives until the end of the call and so outlasts its
                // use.
                const std::optional<std::string_view> vsh_name =
                    vsh ? std::optional<std::string_view>(*vsh) : std::nullopt;
                zones = well_tables::net_zone_samples(bore, value, phi, sw, vsh_name, cut);
            }
            py::list out;
            for (auto& [name, samples] : zones) {
                // The geometric mean goes into the tuple as it is, whereas full statistics are
                // wrapped as a Stats object first.
                if (geomean)
                    out.append(py::make_tuple(name, Stats::geomean(samples)));
                else
                    out.append(py::make_tuple(name, wrap_stats(Stats::of(samples))));
            }
            return out;
        },
        sig("(self, value: str, phi: str | None = \"PHIE\", sw: str | None = \"SW\", vsh: str | None = None, cut: "
            "NetSettings | None = None, phi_min: float | None = None, sw_max: float | None = None, vsh_max: float | "
            "None = None, geomean: bool = False) -> list[tuple[str, Stats]] | Stats | None",
            "Per zone, the statistics of the net samples of curve `value`: porosity >=\n"
            "phi_min, water saturation <= sw_max and shale volume <= vsh_max (defaults 0.08,\n"
            "0.5, 0.5, or those of a NetSettings given as cut; each given cutoff wins). With\n"
            "geomean=True, the geometric mean of the net samples instead.",
            {{"value", "The curve whose net samples are summarised."},
             {"phi", "The porosity curve."},
             {"sw", "The water-saturation curve."},
             {"vsh", "The shale-volume curve; None applies no shale cutoff."},
             {"cut", "A NetSettings giving the three cutoffs."},
             {"phi_min", "The porosity cutoff (wins over cut)."},
             {"sw_max", "The water-saturation cutoff (wins over cut)."},
             {"vsh_max", "The shale-volume cutoff (wins over cut)."},
             {"geomean", "Whether to give the geometric mean of the net samples instead."}}));
    cls.def(
        "_view_raw",
        [](const PySidetrack& st, py::handle curves_obj) {
            // Distinguishes None, meaning every curve, from a list that names the curves wanted.
            const std::optional<std::vector<std::string>> curves = opt_str_list(curves_obj, "curves");
            auto self_guard = borrow_self(st.flag);
            std::string name;
            double x = 0, y = 0, kb = 0;
            {
                // Name, head position and kb are copied out in a block of their own, so this read
                // has ended before the BoreRead below begins.
                WellRead read(well_object(st.well), true);
                const Well& well = read.well();
                name = well.name();
                x = well.head().x;
                y = well.head().y;
                kb = well.kb();
            }
            auto* gather = &raw_log_bore;
            // Stays alive until `gather` has returned, because the bundle is built straight from
            // the bore.
            BoreRead read(st);
            return gather(name, read.bore(), curves, x, y, kb);
        },
        sig("(self, curves: list[str] | None = None) -> dict[str, Any]",
            "The raw log bundle of this bore for the viewer.",
            {{"curves", "The curve mnemonics to include; None for every curve."}}));

    // Log view, top edits and intersections.
    cls.def(
        "log",
        [](const py::object& self, py::handle mnemonic_obj) -> py::object {
            const PySidetrack& st = bore_self(self);
            std::string mnemonic = to_str(mnemonic_obj, "mnemonic");
            // Only presence is tested here, and the borrow is over before the view is made. The
            // LogView receives the Well object, the mnemonic and the label, not the samples.
            const bool found =
                read_bore(st, [&](const Well&, const Sidetrack& bore) { return bore.log(mnemonic).has_value(); });
            if (!found) return py::none();
            return make_log_view(st.well, std::move(mnemonic), std::nullopt, st.label);
        },
        sig("(self, mnemonic: str) -> LogView | None",
            "The curve (ASCII case ignored) on this bore as a LogView, or None.",
            {{"mnemonic", "The curve mnemonic (ASCII case ignored)."}}));
    cls.def(
        "add_top",
        [](const PySidetrack& st, py::handle name, py::handle value) { edit_top(st, name, value, TopEdit::Add); },
        sig("(self, name: str, md_or_hit: float | SurfaceIntersection) -> None",
            "Adds a formation top to this bore at a finite MD or at the MD of a\n"
            "SurfaceIntersection of this bore.",
            {{"name", "The top name."}, {"md_or_hit", "A finite MD, or a SurfaceIntersection of this bore."}}));
    cls.def(
        "replace_top",
        [](const PySidetrack& st, py::handle name, py::handle value) { edit_top(st, name, value, TopEdit::Replace); },
        sig("(self, name: str, md_or_hit: float | SurfaceIntersection) -> None",
            "Moves the existing top of that name on this bore to a finite MD or to a\n"
            "matching SurfaceIntersection.",
            {{"name", "The name of the existing top."},
             {"md_or_hit", "A finite MD, or a SurfaceIntersection of this bore."}}));
    cls.def(
        "remove_top",
        [](const PySidetrack& st, py::handle name_obj) {
            // As in edit_top, the name is converted before the exclusive borrow begins.
            const std::string name = to_str(name_obj, "name");
            auto self_guard = borrow_self(st.flag);
            BoreWrite write(st);
            write.bore(st.label).remove_top(name);
        },
        sig("(self, name: str) -> None", "Removes the named top from this bore.", {{"name", "The top name."}}));
    // Bound as a plain function because `intersection` below calls the same code; `self` therefore
    // arrives as a Python object and not as a PySidetrack reference.
    cls.def("intersections", &bore_intersections,
            sig("(self, surface: Surface | StructuredMeshSurface | TriSurface, tolerance: float = 1e-3) -> "
                "list[SurfaceIntersection]",
                "Every crossing of this bore's active trajectory with a Surface,\n"
                "StructuredMeshSurface or TriSurface, in MD order (none without a trajectory).",
                {{"surface", "A Surface, StructuredMeshSurface or TriSurface."},
                 {"tolerance",
                  "The geometric tolerance of the search in length units (finite and positive);\n"
                  "crossings closer than about four times it are merged."}}));
    cls.def(
        "intersection",
        [](const py::object& self, py::handle surface, py::handle tolerance) -> py::object {
            // The tolerance is passed on unconverted, since bore_intersections reads it. All
            // crossings are found and wrapped before they are counted: none gives None, one is
            // returned, and two or more raise with the count.
            py::list hits = bore_intersections(self, surface, tolerance);
            if (hits.empty()) return py::none();
            if (hits.size() > 1) raise_crossing_count(hits.size());
            return hits[0];
        },
        sig("(self, surface: Surface | StructuredMeshSurface | TriSurface, tolerance: float = 1e-3) -> "
            "SurfaceIntersection | None",
            "The single crossing of this bore with a surface, or None; several crossings\n"
            "raise ValueError.",
            {{"surface", "A Surface, StructuredMeshSurface or TriSurface."},
             {"tolerance",
              "The geometric tolerance of the search in length units (finite and positive);\n"
              "crossings closer than about four times it are merged."}}));

    // Uses the stored label only, so a handle whose bore has been removed can still be printed.
    cls.def(
        "__repr__", [](const PySidetrack& st) { return fmt::format("Sidetrack(label={})", quoted(st.label)); },
        sig("(self) -> str", "\"Sidetrack(label=...)\"."));
}

}  // namespace revazuv::py_bind
