// The Python GeoData class: construction, the project-file operations (open, inspect,
// split, export, merge, save), the metadata, assets and model sections, and the seams
// by which views and handles reach the core project.
//
// Every method here borrows its own object (shared to read, exclusive to change; a
// clash is RuntimeError), then converts its arguments, runs one core operation and
// converts the result. The project-file operations run with the interpreter lock
// released and the borrow held.
#include "geodata.hpp"

#include <fmt/format.h>

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include "bindings.hpp"
#include "convert.hpp"
#include "geodata_api.hpp"
#include "manager/project_file.hpp"

namespace revazuv::py_bind {

namespace {

// CPython splits this text at the "--" line: the part before it becomes the class's
// __text_signature__, the part after it __doc__. That works only while the text starts with the
// Python class name and an opening bracket, so a renamed class needs this line changed too.
constexpr const char* kClassDoc =
    "GeoData(unit=\"m\")\n--\n\n"
    "A load-once subsurface project under one declared length unit.\n\n"
    "It holds every well, surface, point set and polygon set under its name, with\n"
    "the project metadata, element tags, opaque model sections and provider-owned\n"
    "assets, and saves all of it into one project file.";

// Copies the span into a new Python bytes object, so the result does not depend on the project's
// memory afterwards. The length is passed explicitly, which keeps zero bytes inside a payload; an
// empty span gives b"". Needs the interpreter lock.
py::bytes bytes_object(std::span<const std::uint8_t> data) {
    return py::bytes(reinterpret_cast<const char*>(data.data()), data.size());
}

// An absent value becomes None and a present 0 stays the int 0, so a caller can tell the two
// apart.
py::object opt_u64_object(const std::optional<std::uint64_t>& v) {
    if (!v) return py::none();
    return py::int_(*v);
}

// Takes the bytes over one by one without decoding them or checking that they are text; zero bytes
// are kept.
std::string bytes_text(const std::vector<std::uint8_t>& bytes) { return std::string(bytes.begin(), bytes.end()); }

// ---------------------------------------------------------------------------------
// Project files

py::object open_project(py::handle path) {
    // Converted before the lock is released, because reading a Python object needs the lock; the
    // code below works on the C++ string alone.
    const std::string p = to_path(path, "path");
    // The optional is declared outside the block and filled inside it: the project is built
    // without the lock and is still there once the block has ended.
    std::optional<GeoData> project;
    {
        // The end of this block takes the lock back, also when open throws, so the exception is
        // turned into a Python one with the lock held.
        py::gil_scoped_release nogil;
        project.emplace(GeoData::open(p));
    }
    // Creating the Python object needs the lock again. The project is moved into its wrapper, and
    // no borrow is needed since no other code can reach it yet.
    return py::cast(PyGeoData(std::move(*project)));
}

// Reads the summary without the lock, then builds the dict with it. The keys are set on every
// call; a file without a created time gives None under "created", not a missing key.
py::dict inspect_project(py::handle path) {
    const std::string p = to_path(path, "path");
    std::optional<ProjectSummary> summary;
    {
        py::gil_scoped_release nogil;
        summary.emplace(GeoData::inspect(p));
    }
    py::dict d;
    d["owner"] = opt_str_object(summary->owner);
    d["display_name"] = opt_str_object(summary->display_name);
    d["crs"] = opt_str_object(summary->crs);
    d["tags"] = str_list_object(summary->tags);
    d["created"] = opt_u64_object(summary->created);
    d["modified"] = opt_u64_object(summary->modified);
    d["unit"] = opt_str_object(summary->unit);
    // A list made with a size starts with empty slots, which must all be filled before Python code
    // sees it. The loop below fills slots 0 to size - 1 and the list goes into the dict only after
    // that.
    py::list elements(summary->elements.size());
    for (std::size_t k = 0; k < summary->elements.size(); ++k) {
        const auto& [kind, name] = summary->elements[k];
        // PyList_SET_ITEM takes over the reference it is given, hence release(): without it the
        // tuple would be freed while the list still points to it. The macro does no bounds check,
        // so k must stay below the size given above.
        PyList_SET_ITEM(elements.ptr(), static_cast<Py_ssize_t>(k), py::make_tuple(kind, name).release().ptr());
    }
    d["elements"] = std::move(elements);
    return d;
}

// Works on files only, so there is no project object to borrow. The arguments are converted in
// order before the lock goes, so a bad src is reported ahead of a bad dst, and either one before
// any file is touched.
void split_project(py::handle src, py::handle dst, py::handle names) {
    const std::string s = to_path(src, "src");
    const std::string d = to_path(dst, "dst");
    const std::vector<std::string> n = to_str_list(names, "names");
    // Stays released until the function returns; the destructor takes the lock back on the normal
    // path and on an exception alike.
    py::gil_scoped_release nogil;
    GeoData::split(s, d, n);
}

// Same order of steps as split_project, but sections are chosen by tag instead of by name. The
// core function ends in an underscore because export is a C++ keyword.
void export_project(py::handle src, py::handle dst, py::handle tags) {
    const std::string s = to_path(src, "src");
    const std::string d = to_path(dst, "dst");
    const std::vector<std::string> t = to_str_list(tags, "tags");
    py::gil_scoped_release nogil;
    GeoData::export_(s, d, t);
}

// Two project files combined at the container level: a's manifest and application
// version, a's sections that b does not replace (same kind and name), then b's.
void merge_projects(py::handle a, py::handle b, py::handle dst) {
    // All three paths are turned into C++ strings while the lock is still held; nothing after the
    // release may use the handles a, b and dst.
    const std::string pa = to_path(a, "a");
    const std::string pb = to_path(b, "b");
    const std::string pd = to_path(dst, "dst");
    py::gil_scoped_release nogil;
    GeoData::merge(pa, pb, pd);
}

void save_project(const PyGeoData& self, py::handle path) {
    // A shared borrow is enough because saving only reads. Other readers can go on during a long
    // save, while a setter called from another thread needs the exclusive borrow and gets
    // RuntimeError.
    auto guard = borrow_self(self.flag);
    const std::string p = to_path(path, "path");
    // Declared after the guard, so it is destroyed first: the lock is back before the borrow is
    // given up. Swapping the two declarations would change the borrow flag without the lock.
    py::gil_scoped_release nogil;
    self.project.save(p);
}

// ---------------------------------------------------------------------------------
// Metadata

// A property whose deletion raises AttributeError "property has no deleter".
template <class Get, class Set>
void assignable_property(py::class_<PyGeoData>& cls, const char* name, Get get, Set set, const Signature& doc) {
    // The property is put together by hand from a getter, a setter and a deleter, because
    // pybind11's def_property has no place for a deleter.
    py::cpp_function fget(std::move(get), py::is_method(cls));
    py::cpp_function fset(std::move(set), py::is_method(cls));
    py::cpp_function fdel([](py::handle) { raise_error(PyExc_AttributeError, "property has no deleter"); },
                          py::is_method(cls));
    // PyProperty_Type is a static object that this code does not own, so the wrapper must add its
    // own reference (borrow); stealing one would leave the count one too low when the wrapper
    // dies.
    auto property = py::reinterpret_borrow<py::object>(reinterpret_cast<PyObject*>(&PyProperty_Type));
    // Calls Python's built-in property(fget, fset, fdel, doc) and stores the result as a class
    // attribute, where it acts as a descriptor for the instances.
    cls.attr(name) = property(fget, fset, fdel, signature_detail::render(doc, name));
}

template <class F>
auto shared_getter(F f) {
    // Turns a function of the core project into a getter of the Python class. The guard lives
    // until the result of f has been built, so f must return something that owns its data: a view
    // into the project would outlive the borrow.
    return [f](const PyGeoData& self) {
        auto guard = borrow_self(self.flag);
        return f(self.project);
    };
}

// ---------------------------------------------------------------------------------
// Assets and model sections

struct AssetArgs {
    // Converted copies, independent of the Python arguments, so that the core call can move them
    // out. The envelope is held as raw bytes in a string.
    std::string name, kind, envelope;
    std::vector<std::string> tags;
    std::uint32_t version = 0;
    Bytes data;
};

// One conversion for add_asset and replace_asset, so both accept the same arguments and report
// errors alike. The order of the lines decides which error wins: with a bad kind and a bad
// version, the kind is reported. A throw here comes before the core call, so the project is
// unchanged.
AssetArgs asset_args(py::handle name, py::handle kind, py::handle envelope, py::handle tags, py::handle version,
                     py::handle data) {
    AssetArgs a;
    a.name = to_str(name, "name");
    a.kind = to_str(kind, "kind");
    // The envelope is taken as bytes, not str, so its exact bytes reach the core without an
    // encoding step.
    a.envelope = bytes_text(to_bytes(envelope, "envelope"));
    a.tags = to_str_list(tags, "tags");
    a.version = to_u32(version, "version");
    a.data = to_bytes(data, "data");
    return a;
}

// Builds a dict of copies; changing it in Python does not change the project. The payload is under
// "bytes" here, although add_asset calls the same thing data.
py::object asset_dict(const ProjectAsset& asset) {
    py::dict d;
    d["kind"] = asset.kind;
    // Handed back as bytes, the type add_asset takes, so an envelope that was read can be passed
    // in again as it is.
    d["envelope"] = py::bytes(asset.envelope);
    d["version"] = py::int_(asset.version);
    d["tags"] = str_list_object(asset.tags);
    d["bytes"] = bytes_object(asset.data);
    return d;
}

}  // namespace

// ---------------------------------------------------------------------------------
// Shared with the catalogue file

PyGeoData& geodata_self(py::handle self) {
    // A wrong type is reported as a bad argument named self, before the cast is tried.
    if (!py::isinstance<PyGeoData>(self)) raise_arg_type(self, "self", "GeoData");
    // The reference points into the Python object, so the caller must keep that object alive while
    // using it. No borrow is taken here; the caller has to take one before touching the project.
    return self.cast<PyGeoData&>();
}

// ---------------------------------------------------------------------------------
// Seams for views and handles

bool is_geodata(py::handle obj) { return py::isinstance<PyGeoData>(obj); }

GeoData& core_project(py::handle project) {
    // The handle comes from other C++ code, not directly from a Python argument, so a wrong type
    // is an InternalError and not an argument error.
    if (!py::isinstance<PyGeoData>(project)) throw InternalError("a project reference is not a GeoData");
    // Bare access without a borrow: the caller must already hold one that fits what it does,
    // shared to read or exclusive to change. read_project and write_project take the borrow
    // themselves.
    return project.cast<PyGeoData&>().project;
}

// Gives the flag itself and leaves its state alone, for callers that manage the borrow on their
// own.
const BorrowFlag& project_flag(py::handle project) {
    if (!py::isinstance<PyGeoData>(project)) throw InternalError("a project reference is not a GeoData");
    return project.cast<PyGeoData&>().flag;
}

// Pairs a shared borrow with a pointer to the core project. The pointer may be used only as long
// as the guard lives; this is why resolve_backing moves the guard into the Resolved it returns.
ProjectRead read_project(py::handle geodata) {
    // The lambda runs at once; it lets the reference be initialised only after the type check has
    // passed.
    PyGeoData& g = [&]() -> PyGeoData& {
        if (!py::isinstance<PyGeoData>(geodata)) throw InternalError("a project reference is not a GeoData");
        return geodata.cast<PyGeoData&>();
    }();
    // Braces evaluate from left to right, so the borrow is taken before the pointer is formed;
    // when the borrow throws, the caller gets no pointer at all.
    return ProjectRead{borrow_project(g.flag), &g.project};
}

// The exclusive counterpart of read_project. Keep the result only as long as the change takes,
// since other borrows of the same project clash with it meanwhile.
ProjectWrite write_project(py::handle geodata) {
    PyGeoData& g = [&]() -> PyGeoData& {
        if (!py::isinstance<PyGeoData>(geodata)) throw InternalError("a project reference is not a GeoData");
        return geodata.cast<PyGeoData&>();
    }();
    return ProjectWrite{borrow_project_mut(g.flag), &g.project};
}

// ---------------------------------------------------------------------------------
// Registration

void bind_geodata(py::module_& m) {
    // Held in a named local so that it lives to the end of this function and also spans the call
    // to bind_geodata_catalogue; an unnamed temporary would end on this line.
    const RaisesScope raises = class_raises(
        nullptr, "The project is borrowed by a call running in another thread (a save, a view's\nlong operation).");

    // is_final makes Python refuse subclasses, so an object that passes the isinstance checks
    // above is a plain GeoData.
    py::class_<PyGeoData> cls(m, "GeoData", py::is_final(), kClassDoc);
    // The unit comes in as a raw handle, so a value of the wrong type reaches str_view, which
    // knows the argument's name, and does not fail earlier in pybind11's overload matching. The
    // other methods take handles with the same effect.
    cls.def(py::init([](py::handle unit) { return PyGeoData(GeoData(parse_unit(str_view(unit, "unit")))); }),
            sig("(self, unit: str = \"m\") -> None", "A new, empty project in the given length unit.",
                {{"unit", "The length unit of the project: \"m\" or \"ft\"."}}));

    // ---- project files ------------------------------------------------------------
    cls.def_static("open", &open_project,
                   sig("(path: str) -> GeoData",
                       "Reads a project file into a new, independent project. Every section is\n"
                       "read or the call fails; nothing links the project to the file afterwards.",
                       {{"path", "The file to read."}}));
    cls.def_static("inspect", &inspect_project,
                   sig("(path: str) -> dict[str, Any]",
                       "The manifest and the section list of a project file, without reading any\n"
                       "section: a dict with the keys owner, display_name, crs, tags, created,\n"
                       "modified, unit (the manifest's text) and elements ((kind, name) tuples in\n"
                       "file order).",
                       {{"path", "The file to read."}}));
    cls.def_static("split", &split_project,
                   sig("(src: str, dst: str, names: list[str]) -> None",
                       "Writes to dst the sections of src named in names (an asset also by its\n"
                       "name without the \"@asset/\" prefix), compressed bytes unchanged, with the\n"
                       "source's manifest.",
                       {{"src", "The project file to read."},
                        {"dst", "The project file to write."},
                        {"names", "The section names to keep."}}));
    cls.def_static("export", &export_project,
                   sig("(src: str, dst: str, tags: list[str]) -> None",
                       "Writes to dst the sections of src that carry at least one of tags,\n"
                       "compressed bytes unchanged, with the source's manifest.",
                       {{"src", "The project file to read."},
                        {"dst", "The project file to write."},
                        {"tags", "The tags that select sections."}}));
    cls.def_static("merge", &merge_projects,
                   sig("(a: str, b: str, dst: str) -> None",
                       "Combines two project files into dst at the container level: a's manifest,\n"
                       "a's sections except those b has under the same kind and name, then every\n"
                       "section of b. No section is decoded. A merge that would give one name to\n"
                       "sections of two kinds is refused: the result could not be opened.",
                       {{"a", "The first project file."},
                        {"b", "The second project file; its sections win."},
                        {"dst", "The project file to write."}}));
    // The only project-file operation here that is an instance method; the others are static and
    // work from paths alone.
    cls.def("save", &save_project,
            sig("(self, path: str) -> None",
                "Writes the whole project into one project file, replacing path atomically.\n"
                "The project does not change; a failed save leaves the old file in place.",
                {{"path", "The file to write (replaced when it exists)."}}));

    // ---- metadata -----------------------------------------------------------------
    cls.def_property_readonly("unit", shared_getter([](const GeoData& p) { return std::string(unit_label(p.unit())); }),
                              prop("str", "The project's length unit: \"ft\" or \"m\"."));
    assignable_property(
        cls, "display_name", shared_getter([](const GeoData& p) { return opt_str_object(p.display_name()); }),
        [](PyGeoData& self, py::handle value) {
            auto guard = borrow_self_mut(self.flag);
            // The value is converted before set_display_name is entered, so a conversion that
            // throws leaves the old name in place.
            self.project.set_display_name(to_opt_str(value, "value"));
        },
        prop("str | None", "The project's display name (str or None); a set text must be non-empty and trimmed."));
    assignable_property(
        cls, "crs", shared_getter([](const GeoData& p) { return opt_str_object(p.crs()); }),
        [](PyGeoData& self, py::handle value) {
            // Taken before the value is converted, so on a borrowed project the caller sees the
            // borrow error even when the value is bad too.
            auto guard = borrow_self_mut(self.flag);
            self.project.set_crs(to_opt_str(value, "value"));
        },
        prop("str | None",
             "The project's coordinate reference system label (str or None); a set text\n"
             "must be non-empty and trimmed."));
    // Read-only as a property: assigning to it raises AttributeError. The change goes through
    // set_owner, which converts with to_str and not with to_opt_str as display_name and crs do.
    cls.def_property_readonly("owner", shared_getter([](const GeoData& p) { return opt_str_object(p.owner()); }),
                              prop("str | None", "The project's owner (str or None); set with set_owner."));
    cls.def(
        "set_owner",
        [](PyGeoData& self, py::handle owner) {
            auto guard = borrow_self_mut(self.flag);
            self.project.set_owner(to_str(owner, "owner"));
        },
        sig("(self, owner: str) -> None", "Stores the owner text as given.", {{"owner", "The owner text."}}));
    // Appending to the returned list does not reach the project; set_tags has to be called with
    // the whole new list.
    cls.def_property_readonly("tags", shared_getter([](const GeoData& p) { return str_list_object(p.tags()); }),
                              prop("list[str]", "A new list of the project tags."));
    cls.def(
        "set_tags",
        [](PyGeoData& self, py::handle tags) {
            auto guard = borrow_self_mut(self.flag);
            self.project.set_tags(to_str_list(tags, "tags"));
        },
        sig("(self, tags: list[str]) -> None", "Replaces the project tags.", {{"tags", "The new project tags."}}));
    cls.def_property_readonly(
        "strat_order", shared_getter([](const GeoData& p) { return str_list_object(p.strat_order()); }),
        prop("list[str]", "A new list of the project's stratigraphic order of top names, shallow to deep."));
    cls.def(
        "set_element_tags",
        [](PyGeoData& self, py::handle name, py::handle tags) {
            auto guard = borrow_self_mut(self.flag);
            // Converted in its own statement because C++ does not fix the order in which call
            // arguments are evaluated. With both conversions inside the call, two bad arguments
            // could be reported in either order; this way the name comes first.
            std::string n = to_str(name, "name");
            self.project.set_element_tags(n, to_str_list(tags, "tags"));
        },
        sig("(self, name: str, tags: list[str]) -> None",
            "Stores the tags of the element saved under name (the element need not exist\n"
            "yet); export selects sections by these tags.",
            {{"name", "The element name."}, {"tags", "Its tags."}}));

    // ---- assets -------------------------------------------------------------------
    cls.def(
        "add_asset",
        [](PyGeoData& self, py::handle name, py::handle kind, py::handle envelope, py::handle tags, py::handle version,
           py::handle data) {
            auto guard = borrow_self_mut(self.flag);
            // All six arguments are converted before the core is called, so a bad one cannot leave
            // a half-added asset.
            AssetArgs a = asset_args(name, kind, envelope, tags, version, data);
            // The name is passed as it is and the larger parts are moved, since a is not used
            // again; a payload of many megabytes need not be copied once more here.
            self.project.add_asset(a.name, std::move(a.kind), std::move(a.envelope), std::move(a.tags), a.version,
                                   std::move(a.data));
        },
        sig("(self, name: str, kind: str, envelope: bytes, tags: list[str], version: int, data: bytes) -> None",
            "Adds a provider-owned asset under an \"@asset/<collection>/<name>\" path. The\n"
            "envelope (bytes) must be a canonical compact JSON object whose asset_type is\n"
            "kind; an existing name is never overwritten.",
            {{"name", "The asset path \"@asset/<collection>/<name>\"."},
             {"kind", "The asset type."},
             {"envelope", "The JSON envelope, canonical and compact, as bytes."},
             {"tags", "The asset tags."},
             {"version", "The payload version."},
             {"data", "The payload."}}));
    cls.def(
        "replace_asset",
        [](PyGeoData& self, py::handle name, py::handle kind, py::handle envelope, py::handle tags, py::handle version,
           py::handle data) {
            // Exclusive from before the conversions until the core call returns, so no reader can
            // see the asset partly replaced.
            auto guard = borrow_self_mut(self.flag);
            AssetArgs a = asset_args(name, kind, envelope, tags, version, data);
            self.project.replace_asset(a.name, std::move(a.kind), std::move(a.envelope), std::move(a.tags), a.version,
                                       std::move(a.data));
        },
        sig("(self, name: str, kind: str, envelope: bytes, tags: list[str], version: int, data: bytes) -> None",
            "Replaces an existing asset in place, with the checks of add_asset.",
            {{"name", "The asset path \"@asset/<collection>/<name>\"."},
             {"kind", "The asset type."},
             {"envelope", "The JSON envelope, canonical and compact, as bytes."},
             {"tags", "The asset tags."},
             {"version", "The payload version."},
             {"data", "The payload."}}));
    cls.def(
        "asset",
        [](const PyGeoData& self, py::handle name) -> py::object {
            auto guard = borrow_self(self.flag);
            // The optional is a local value, from which asset_dict then makes Python copies. An
            // unknown name is an ordinary result and becomes None, not an exception.
            const std::optional<ProjectAsset> asset = self.project.asset(to_str(name, "name"));
            if (!asset) return py::none();
            return asset_dict(*asset);
        },
        sig("(self, name: str) -> dict[str, Any] | None",
            "The asset as a dict (kind, envelope, version, tags, bytes), or None.", {{"name", "The name."}}));
    cls.def(
        "asset_names",
        [](const PyGeoData& self) {
            auto guard = borrow_self(self.flag);
            return str_list_object(self.project.asset_names());
        },
        sig("(self) -> list[str]", "A new list of the asset names in insertion order."));
    cls.def(
        "delete_asset",
        [](PyGeoData& self, py::handle name) {
            // Exclusive even when the name turns out to be unknown and nothing is removed.
            auto guard = borrow_self_mut(self.flag);
            return self.project.delete_asset(to_str(name, "name"));
        },
        sig("(self, name: str) -> bool", "Whether an asset of that name was removed.", {{"name", "The name."}}));
    cls.def(
        "rename_asset",
        [](PyGeoData& self, py::handle old_name, py::handle new_name) {
            auto guard = borrow_self_mut(self.flag);
            // Errors name the arguments "old" and "new" as the Python signature does, not by the
            // C++ parameter names. The separate statement makes the old name the first one
            // checked.
            const std::string o = to_str(old_name, "old");
            self.project.rename_asset(o, to_str(new_name, "new"));
        },
        sig("(self, old: str, new: str) -> None", "Moves an asset to a new name at the end of the list.",
            {{"old", "The current name."}, {"new", "The new name."}}));

    // ---- model sections -----------------------------------------------------------
    cls.def(
        "put_model_section",
        [](PyGeoData& self, py::handle name, py::handle tags, py::handle version, py::handle data) {
            auto guard = borrow_self_mut(self.flag);
            // Name, tags and version are converted one after the other, and data is the only
            // conversion left inside the call, so the order of checks is fixed. The section is
            // stored only after all four have passed.
            std::string n = to_str(name, "name");
            std::vector<std::string> t = to_str_list(tags, "tags");
            // The version is held in 32 unsigned bits, so 4294967295 is the largest one that fits.
            const std::uint32_t v = to_u32(version, "version");
            self.project.put_model_section(n, std::move(t), v, to_bytes(data, "data"));
        },
        sig("(self, name: str, tags: list[str], version: int, data: bytes) -> None",
            "Stores an opaque model section (bytes), replacing one of the same name in place.",
            {{"name", "The section name."},
             {"tags", "The section tags."},
             {"version", "The payload version."},
             {"data", "The payload."}}));
    cls.def(
        "model_section",
        [](const PyGeoData& self, py::handle name) -> py::object {
            auto guard = borrow_self(self.flag);
            // The bytes go from the project straight into the Python object: one copy.
            const auto& sections = self.project.model_sections();
            // The iterator points into the project's own container, so it is valid only while the
            // guard keeps writers out; the tuple is finished before the guard is released.
            const auto it = sections.find(to_str(name, "name"));
            // The lambda names py::object as its return type because its two returns, None and a
            // tuple, have different C++ types.
            if (it == sections.end()) return py::none();
            return py::make_tuple(py::int_(it->second.version), bytes_object(it->second.bytes));
        },
        sig("(self, name: str) -> tuple[int, bytes] | None", "The tuple (version, data), or None.",
            {{"name", "The name."}}));
    cls.def(
        "model_section_names",
        [](const PyGeoData& self) {
            auto guard = borrow_self(self.flag);
            return str_list_object(self.project.model_section_names());
        },
        sig("(self) -> list[str]", "A new list of the model section names in insertion order."));

    // Adds further methods to the same class object, so it must run while cls is alive and after
    // the class has been created above.
    bind_geodata_catalogue(cls);
}

}  // namespace revazuv::py_bind
