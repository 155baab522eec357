// Developer builds only (REVAZUV_PY_TESTING): a minimal project object for the well
// handle tests, so the handles can be exercised without the project bindings. It holds
// a core GeoData and a borrow flag like the Python project does, and builds wells,
// bores, trajectories, logs, tops and contacts directly. It lives in its own module
// object, "revazuv._well_testing", placed in sys.modules and never among the
// attributes of the extension module. Wheels are built without it: there no object
// is a test project and no module is registered.
#ifdef REVAZUV_PY_TESTING

#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "core/log.hpp"
#include "core/tops.hpp"
#include "manager/project.hpp"
#include "well_handles.hpp"

namespace revazuv::py_bind {

namespace {

struct PyTestProject {
    BorrowFlag flag;
    GeoData geo{Unit::Metres};
};

// A borrow of a test project held from Python, to provoke borrow clashes.
struct PyHold {
    // Keeps the project, and with it the borrowed flag, alive as long as the hold. It is declared
    // before the borrows because members are destroyed in reverse order, so the borrows go first.
    py::object project;
    // At most one of the two borrows is filled, chosen by the argument of Project.hold.
    std::optional<SharedBorrow> shared;
    std::optional<ExclusiveBorrow> exclusive;
    // Ends the borrow without waiting for Python to collect the object. A second call finds both
    // optionals empty and does nothing; the reference to the project stays.
    void release() {
        shared.reset();
        exclusive.reset();
    }
};

// An unknown id raises ValueError and adds no well. The reference points into the project's own
// data, so edits through it are seen by every handle on that well.
Well& well_in(PyTestProject& p, const std::string& id) {
    Well* well = p.geo.well_mut(id);
    if (well == nullptr) raise_no_well(id);
    return *well;
}

// Row must be brace-constructible from a name and then an MD, which lets tops and contacts share
// this reader.
template <class Row>
std::vector<Row> name_md_rows(py::handle obj, const char* name) {
    std::vector<Row> rows;
    each_item(obj, name, [&](py::handle item, std::size_t) {
        // The cast accepts any sequence, so ["A", 1200.0] reads like ("A", 1200.0). Fewer than two
        // elements raise IndexError; extra ones are ignored.
        auto t = item.cast<py::tuple>();
        rows.push_back(Row{to_str(t[0], name), to_f64(t[1], name)});
    });
    return rows;
}

}  // namespace

// The pointers refer into the Python object and own nothing, so the caller must keep the project
// alive while using them.
std::optional<TestingProject> testing_project(py::handle project) {
    if (!py::isinstance<PyTestProject>(project)) return std::nullopt;
    auto& p = project.cast<PyTestProject&>();
    return TestingProject{&p.geo, &p.flag};
}

void register_testing_module(py::module_&) {
    // Static because Python keeps a pointer to the definition for the life of the module.
    static PyModuleDef def{PyModuleDef_HEAD_INIT, "revazuv._well_testing", nullptr, -1, nullptr,
                           nullptr,               nullptr,                 nullptr, nullptr};
    // PyModule_Create returns a new reference, which is taken over without another increment; null
    // means a Python error is already set.
    auto t = py::reinterpret_steal<py::module_>(PyModule_Create(&def));
    if (!t) throw py::error_already_set();

    // Registered before Project so that the signature of hold can show the Python type name. It
    // has no constructor, so Python gets one only from hold.
    py::class_<PyHold>(t, "Hold").def("release", &PyHold::release);

    py::class_<PyTestProject> cls(t, "Project");
    cls.def(py::init([](py::handle unit) { return PyTestProject{{}, GeoData(parse_unit(str_view(unit, "unit")))}; }),
            py::arg("unit") = "m");
    cls.def(
        "add_well",
        [](PyTestProject& p, py::handle id, py::handle x, py::handle y, py::handle kb, py::handle crs) {
            const std::string name = to_str(id, "id");
            // The name serves both as the project's key and as the well's own name, so the two
            // start out equal.
            p.geo.insert_well(name, Well(name, WellHead{to_f64(x, "x"), to_f64(y, "y")}, to_f64(kb, "kb"),
                                         to_opt_str(crs, "crs")));
        },
        py::arg("id"), py::arg("x") = 0.0, py::arg("y") = 0.0, py::arg("kb") = 0.0, py::arg("crs") = py::none());
    cls.def(
        "add_bore",
        [](PyTestProject& p, const std::string& id, const std::string& label) {
            well_in(p, id).sidetrack_mut(label);
        },
        py::arg("id"), py::arg("label"));
    cls.def(
        "add_stations",
        [](PyTestProject& p, const std::string& id, const std::string& label, py::handle stations) {
            std::vector<Station> rows;
            // Stations are converted before the well is looked up, so a bad triple raises before
            // any bore is touched.
            for (const auto& r : to_f64_triples(stations, "stations")) rows.push_back({r[0], r[1], r[2]});
            well_in(p, id).sidetrack_mut(label).add_trajectory(TrajectoryInput::stations(std::move(rows)));
        },
        py::arg("id"), py::arg("label"), py::arg("stations"));
    cls.def(
        "add_log",
        [](PyTestProject& p, const std::string& id, const std::string& label, const std::string& mnemonic,
           py::handle md, py::handle values, const std::string& unit) {
            // Here the well and bore are resolved first, so an unknown id is reported before md or
            // values are converted.
            well_in(p, id).sidetrack_mut(label).add_log(
                Log::create(mnemonic, unit, to_f64_list(md, "md"), to_f64_list(values, "values")));
        },
        py::arg("id"), py::arg("label"), py::arg("mnemonic"), py::arg("md"), py::arg("values"),
        py::arg("unit") = "");
    cls.def(
        "add_tops",
        [](PyTestProject& p, const std::string& id, const std::string& label, py::handle tops) {
            well_in(p, id).sidetrack_mut(label).add_tops(name_md_rows<Top>(tops, "tops"));
        },
        py::arg("id"), py::arg("label"), py::arg("tops"));
    cls.def(
        "add_contacts",
        [](PyTestProject& p, const std::string& id, const std::string& label, py::handle contacts) {
            well_in(p, id).sidetrack_mut(label).add_contacts(name_md_rows<FluidContact>(contacts, "contacts"));
        },
        py::arg("id"), py::arg("label"), py::arg("contacts"));
    cls.def(
        "set_strat_order",
        [](PyTestProject& p, const std::string& id, const std::string& label, py::handle names) {
            well_in(p, id).sidetrack_mut(label).set_strat_order(to_str_list(names, "names"));
        },
        py::arg("id"), py::arg("label"), py::arg("names"));
    cls.def(
        "remove_bore",
        [](PyTestProject& p, const std::string& id, const std::string& label) {
            Well& well = well_in(p, id);
            Well::BoreMap bores;
            // Copies the bores except the named one: with A and B, removing A leaves B. An unknown
            // label leaves the set as it was.
            for (const auto& [key, bore] : well.bores())
                if (key != label) bores.insert({key, bore});
            // Assigning in place keeps the well under its key, so existing handles still find it.
            // The default bore is passed on as it was, even when it names the removed label.
            well = Well::restore(well.name(), well.head(), well.kb(), well.crs(), std::move(bores),
                                 well.default_bore());
        },
        py::arg("id"), py::arg("label"));
    cls.def(
        "delete_well", [](PyTestProject& p, const std::string& id) { return p.geo.delete_well(id); },
        py::arg("id"));
    // Existing Well handles keep the old id, since they store it as text and look it up on each
    // call.
    cls.def(
        "rename_well",
        [](PyTestProject& p, const std::string& old_name, const std::string& new_name) {
            p.geo.rename_well(old_name, new_name);
        },
        py::arg("old"), py::arg("new"));
    cls.def(
        "load_well",
        [](PyTestProject& p, const std::string& id, const std::string& files, double x, double y, double kb) {
            p.geo.load_well(id, files, WellHead{x, y}, kb);
        },
        py::arg("id"), py::arg("files"), py::arg("x") = 0.0, py::arg("y") = 0.0, py::arg("kb") = 0.0);
    // Takes the Python object itself because the handle must hold a reference to it. The id is not
    // checked here, so a handle on an absent well can be made.
    cls.def(
        "well", [](py::object self, const std::string& id) { return wrap_well(std::move(self), id); },
        py::arg("id"));
    cls.def(
        "hold",
        [](py::object self, bool exclusive) {
            auto& p = self.cast<PyTestProject&>();
            PyHold hold{self, std::nullopt, std::nullopt};
            if (exclusive)
                hold.exclusive = ExclusiveBorrow::try_take(p.flag);
            else
                hold.shared = SharedBorrow::try_take(p.flag);
            return hold;
        },
        py::arg("exclusive"));

    // This entry keeps the module alive after t goes out of scope and lets tests import it by
    // name.
    py::module_::import("sys").attr("modules")["revazuv._well_testing"] = t;
}

}  // namespace revazuv::py_bind

#else

#include "well_handles.hpp"

namespace revazuv::py_bind {

// With no test project type in this build, callers get the same answer as for any foreign object
// and need no conditional code.
std::optional<TestingProject> testing_project(py::handle) { return std::nullopt; }
void register_testing_module(py::module_&) {}

}  // namespace revazuv::py_bind

#endif
