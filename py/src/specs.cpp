// The settings classes NetSettings and IngestSpec: immutable values with replace,
// to_dict and from_dict, registered last at module start-up.
#include <fmt/format.h>

#include "bindings.hpp"
#include "convert.hpp"

namespace revazuv::py_bind {

namespace {

// ---------------------------------------------------------------------------------
// NetSettings

struct PyNetSettings {
    // Held by value and reachable from Python only through read-only properties, so replace() can
    // copy it and change the copy without another object noticing.
    Cutoffs cut;
};

// Fallbacks for net_from_dict only. The constructor takes its defaults from the literals in its
// sig list, and the class docstring repeats them, so a changed default has to be changed in all
// three places.
constexpr Cutoffs kDefaultCut{};

std::string net_repr(const Cutoffs& c) {
    return fmt::format("NetSettings\n  phi_min  >=  {}\n  sw_max   <=  {}\n  vsh_max  <=  {}", fmt_fixed(c.phi_min, 3),
                       fmt_fixed(c.sw_max, 3), fmt_fixed(c.vsh_max, 3));
}

// Writes the unrounded doubles under the keys net_from_dict looks up, so a saved cutoff comes back
// as the same number. The "spec" entry only labels the dict for its reader.
py::dict net_to_dict(const Cutoffs& c) {
    py::dict d;
    d["spec"] = "NetSettings";
    d["phi_min"] = c.phi_min;
    d["sw_max"] = c.sw_max;
    d["vsh_max"] = c.vsh_max;
    return d;
}

// The value under `key` (a borrowed reference), or null when the key is missing.
py::handle dict_get(const py::dict& d, const char* key) {
    // A missing key gives null with no Python exception set, so callers just test the handle. The
    // result lives only as long as the dict keeps the entry, which is why callers convert it while
    // they still hold the dict.
    PyObject* v = PyDict_GetItemString(d.ptr(), key);
    return py::handle(v);
}

// Only a missing key falls back: {"sw_max": 0.4} gives sw_max 0.4 and takes the other two from
// kDefaultCut. A key that is present goes to to_f64 whatever its value, None included.
PyNetSettings net_from_dict(py::handle obj) {
    const py::dict d = to_dict(obj, "d");
    Cutoffs c;
    const auto field = [&](const char* key, double fallback) {
        py::handle v = dict_get(d, key);
        // The value sits inside the dict and is no argument of its own, so the converter gets null
        // in place of an argument name.
        return v ? to_f64(v, nullptr) : fallback;
    };
    c.phi_min = field("phi_min", kDefaultCut.phi_min);
    c.sw_max = field("sw_max", kDefaultCut.sw_max);
    c.vsh_max = field("vsh_max", kDefaultCut.vsh_max);
    return {c};
}

// Exact comparison of doubles with no tolerance: 0.1 + 0.2 and 0.3 count as different, and a NaN
// field would make a value unequal even to itself.
bool net_equal(const Cutoffs& a, const Cutoffs& b) {
    return a.phi_min == b.phi_min && a.sw_max == b.sw_max && a.vsh_max == b.vsh_max;
}

// ---------------------------------------------------------------------------------
// IngestSpec

struct PyIngestSpec {
    // Its unit and unit_label fields describe one setting and must change together; the functions
    // below write them only through set_unit.
    IngestSettings s;
};

// Covers a hint of the wrong kind, a name that is not a str and text that cannot be encoded; a
// wrong number of names has its own message below.
constexpr const char* kHintFormError =
    "IngestSpec.strat_hints: each hint must be a (above, below) tuple/list or an 'A < B' / 'A > B' string";
constexpr const char* kHintLengthError =
    "IngestSpec.strat_hints: a list hint must have exactly 2 elements (above, below)";

// The UTF-8 text of a str, or nothing (error cleared) when it cannot be encoded.
std::optional<std::string_view> utf8_of(py::handle obj) {
    Py_ssize_t size = 0;
    const char* data = PyUnicode_AsUTF8AndSize(obj.ptr(), &size);
    if (data == nullptr) {
        PyErr_Clear();
        return std::nullopt;
    }
    // The view points into the UTF-8 buffer cached in the str object, so it is valid only while
    // that object is alive. Passing the size keeps embedded null characters.
    return std::string_view(data, static_cast<std::size_t>(size));
}

// One hint: a str "A < B" / "A > B", or a sequence of names (exactly two).
void push_hint(StratHints& hints, py::handle item) {
    // Must come before the sequence check, because a str is a sequence too: 'AB' would otherwise
    // pass as the two names 'A' and 'B'.
    if (PyUnicode_Check(item.ptr())) {
        const auto text = utf8_of(item);
        if (!text) raise_error(PyExc_ValueError, kHintFormError);
        hints.push_spec(*text);
        return;
    }
    // Sets and generators stop here because they are not sequences; a set has no defined order, so
    // it could not say which name is above.
    if (!PySequence_Check(item.ptr()) || PyDict_Check(item.ptr())) raise_error(PyExc_ValueError, kHintFormError);
    // A list or tuple comes back as itself with a new reference, any other sequence as a new list.
    // This object keeps the elements alive, so it must outlive the views collected in names.
    py::object fast = py::reinterpret_steal<py::object>(PySequence_Fast(item.ptr(), ""));
    if (!fast) {
        PyErr_Clear();
        raise_error(PyExc_ValueError, kHintFormError);
    }
    const Py_ssize_t n = PySequence_Fast_GET_SIZE(fast.ptr());
    PyObject** items = PySequence_Fast_ITEMS(fast.ptr());
    std::vector<std::string_view> names;
    names.reserve(static_cast<std::size_t>(n));
    // Element types are checked before the count: (1, 2, 3) gets the form error, ('A', 'B', 'C')
    // the length error. An empty tuple skips the loop and fails on length.
    for (Py_ssize_t k = 0; k < n; ++k) {
        if (!PyUnicode_Check(items[k])) raise_error(PyExc_ValueError, kHintFormError);
        const auto text = utf8_of(items[k]);
        if (!text) raise_error(PyExc_ValueError, kHintFormError);
        names.push_back(*text);
    }
    if (names.size() != 2) raise_error(PyExc_ValueError, kHintLengthError);
    // Copied into owned strings, since the views die with the Python objects behind them.
    hints.push(std::string(names[0]), std::string(names[1]));
}

// Iterates the value (Python's own TypeError for a non-iterable, None included).
StratHints parse_strat_hints(py::handle value) {
    py::object it = py::reinterpret_steal<py::object>(PyObject_GetIter(value.ptr()));
    if (!it) throw py::error_already_set();
    StratHints hints;
    while (PyObject* raw = PyIter_Next(it.ptr())) {
        // PyIter_Next returns a new reference; taking it over here releases it even when push_hint
        // throws.
        py::object item = py::reinterpret_steal<py::object>(raw);
        push_hint(hints, item);
    }
    // PyIter_Next returns null both at the end and on failure. Without this check, a generator
    // that raises halfway would yield a shortened hint list, with its exception left pending.
    if (PyErr_Occurred()) throw py::error_already_set();
    return hints;
}

NameMap build_aliases(std::vector<std::pair<std::string, std::string>> pairs) {
    return NameMap::from_pairs(std::move(pairs));
}

// Keeps the parsed unit and the text it came from in step: "Feet" stores Unit::Feet and the label
// "Feet", while no label clears both. The label is parsed first because the second line moves it
// away.
void set_unit(IngestSettings& s, std::optional<std::string> label) {
    s.unit = label ? std::optional<Unit>(parse_unit(*label)) : std::nullopt;
    s.unit_label = std::move(label);
}

// The aliases and the type of unit are converted before the hints are read, and the unit's text is
// parsed last; with several bad arguments, this order decides which error the caller sees.
PyIngestSpec ingest_new(py::handle aliases, py::handle strat_hints, py::handle unit) {
    auto alias_pairs =
        aliases.is_none() ? std::vector<std::pair<std::string, std::string>>{} : to_str_map(aliases, "aliases");
    auto label = to_opt_str(unit, "unit");
    PyIngestSpec spec;
    spec.s.aliases = build_aliases(std::move(alias_pairs));
    // None has to be caught here, because parse_strat_hints would try to iterate it and raise
    // TypeError.
    if (!strat_hints.is_none()) spec.s.strat_hints = parse_strat_hints(strat_hints);
    set_unit(spec.s, std::move(label));
    return spec;
}

// None keeps a field and an empty container clears it: aliases={} empties the aliases,
// aliases=None leaves them. As unit=None also means keep, a spec without a unit has to be built
// anew.
PyIngestSpec ingest_replace(const PyIngestSpec& self, py::handle aliases, py::handle strat_hints, py::handle unit) {
    // The outer optional tells "not given" from "given but empty", which a bare vector could not.
    std::optional<std::vector<std::pair<std::string, std::string>>> alias_pairs;
    if (!aliases.is_none()) alias_pairs = to_str_map(aliases, "aliases");
    auto label = to_opt_str(unit, "unit");
    // All changes go to this copy, so self stays as it was even if a later conversion throws.
    PyIngestSpec spec{self.s};
    if (alias_pairs) spec.s.aliases = build_aliases(std::move(*alias_pairs));
    if (!strat_hints.is_none()) spec.s.strat_hints = parse_strat_hints(strat_hints);
    if (label) set_unit(spec.s, std::move(label));
    return spec;
}

// For aliases and unit, None counts as missing. A strat_hints entry of None is still iterated and
// raises TypeError; to_dict writes a list there even when there are no hints.
PyIngestSpec ingest_from_dict(py::handle obj) {
    const py::dict d = to_dict(obj, "d");
    std::vector<std::pair<std::string, std::string>> alias_pairs;
    if (py::handle v = dict_get(d, "aliases"); v && !v.is_none()) alias_pairs = to_str_map(v, nullptr);
    StratHints hints;
    if (py::handle v = dict_get(d, "strat_hints")) hints = parse_strat_hints(v);
    std::optional<std::string> label;
    if (py::handle v = dict_get(d, "unit"); v && !v.is_none()) label = to_str(v, nullptr);
    PyIngestSpec spec;
    spec.s.aliases = build_aliases(std::move(alias_pairs));
    spec.s.strat_hints = std::move(hints);
    set_unit(spec.s, std::move(label));
    return spec;
}

// Builds a new dict on each call, so a caller who edits the result does not change the spec.
py::dict aliases_dict(const NameMap& aliases) {
    py::dict d;
    for (const auto& [alias, canonical] : aliases.pairs()) d[py::str(alias)] = py::str(canonical);
    return d;
}

// Each hint comes out as an (above, below) tuple, even one given as text: 'A < B' reads back as
// ('A', 'B'), a form parse_strat_hints accepts again.
py::list hints_list(const StratHints& hints) {
    py::list out;
    for (const auto& [above, below] : hints.pairs()) out.append(py::make_tuple(py::str(above), py::str(below)));
    return out;
}

// Returns the label as the caller wrote it, not the parsed unit, so 'Feet' stays 'Feet' and
// from_dict can parse it again.
py::object unit_object(const IngestSettings& s) { return opt_str_object(s.unit_label); }

std::string ingest_repr(const IngestSettings& s) {
    return fmt::format("IngestSpec\n  aliases:  {}\n  hints:    {}\n  unit:     {}", s.aliases.to_string(),
                       s.strat_hints.to_string(), s.unit_label ? *s.unit_label : std::string("(project)"));
}

// == and != for a settings class; NotImplemented against any other type.
template <class T, class Eq>
void def_equality(py::class_<T>& cls, Eq eq) {
    // Defining __eq__ without __hash__ makes pybind11 set __hash__ to None, so instances cannot be
    // dict keys or set members.
    cls.def(
        "__eq__",
        [eq](const T& self, py::handle other) -> py::object {
            // NotImplemented lets Python try the other operand and then fall back to identity, so
            // comparing with an int gives False, not an error. The check also guards the cast
            // below, which would throw for another type.
            if (!py::isinstance<T>(other)) return not_implemented();
            return py::bool_(eq(self, other.cast<const T&>()));
        },
        sig("(self, other: object) -> bool", "Equal fields; NotImplemented against another type.",
            {{"other", "The object to compare with."}}));
    cls.def(
        "__ne__",
        [eq](const T& self, py::handle other) -> py::object {
            // Has to be returned as it is; NotImplemented is not a bool that could be negated.
            if (!py::isinstance<T>(other)) return not_implemented();
            return py::bool_(!eq(self, other.cast<const T&>()));
        },
        sig("(self, other: object) -> bool", "The negation of __eq__.", {{"other", "The object to compare with."}}));
}

void bind_net_settings(py::module_& m) {
    // Docstrings are rendered inside each def call, so this object must stay alive until the last
    // one. Its end on return keeps these entries out of the next class.
    const RaisesScope raises = class_raises();

    py::class_<PyNetSettings> cls(m, "NetSettings", py::is_final(),
                                  "NetSettings(phi_min=0.08, sw_max=0.5, vsh_max=0.5)\n--\n\n"
                                  "Reservoir net cutoffs: a sample is net when porosity >= phi_min, water\n"
                                  "saturation <= sw_max and shale volume <= vsh_max. Immutable; derive variants\n"
                                  "with replace(), save with to_dict() and rebuild with NetSettings.from_dict().");
    // Taking plain handles leaves conversion to to_f64 instead of pybind11's own casters. The
    // braced list is evaluated left to right, so with several bad values phi_min is reported
    // first.
    cls.def(py::init([](py::handle phi_min, py::handle sw_max, py::handle vsh_max) {
                return PyNetSettings{
                    Cutoffs{to_f64(phi_min, "phi_min"), to_f64(sw_max, "sw_max"), to_f64(vsh_max, "vsh_max")}};
            }),
            sig("(self, phi_min: float = 0.08, sw_max: float = 0.5, vsh_max: float = 0.5) -> None",
                "Net-pay cutoffs: a sample is net when porosity >= phi_min, water saturation <=\n"
                "sw_max and shale volume <= vsh_max.",
                {{"phi_min", "The minimum porosity."},
                 {"sw_max", "The maximum water saturation."},
                 {"vsh_max", "The maximum shale volume."}}));
    cls.def_property_readonly(
        "phi_min", [](const PyNetSettings& s) { return s.cut.phi_min; },
        prop("float", "The minimum porosity of a net sample."));
    cls.def_property_readonly(
        "sw_max", [](const PyNetSettings& s) { return s.cut.sw_max; },
        prop("float", "The maximum water saturation of a net sample."));
    cls.def_property_readonly(
        "vsh_max", [](const PyNetSettings& s) { return s.cut.vsh_max; },
        prop("float", "The maximum shale volume of a net sample."));
    cls.def(
        "replace",
        [](const PyNetSettings& self, py::handle phi_min, py::handle sw_max, py::handle vsh_max) {
            Cutoffs c = self.cut;
            // Tests whether a value was given, not whether it is nonzero: replace(phi_min=0.0)
            // does set 0.0.
            if (auto v = to_opt_f64(phi_min, "phi_min")) c.phi_min = *v;
            if (auto v = to_opt_f64(sw_max, "sw_max")) c.sw_max = *v;
            if (auto v = to_opt_f64(vsh_max, "vsh_max")) c.vsh_max = *v;
            return PyNetSettings{c};
        },
        sig("(self, phi_min: float | None = None, sw_max: float | None = None, vsh_max: float | None = None) -> "
            "NetSettings",
            "A new NetSettings; an argument left out or None keeps this object's value.",
            {{"phi_min", "The minimum porosity; None keeps it."},
             {"sw_max", "The maximum water saturation; None keeps it."},
             {"vsh_max", "The maximum shale volume; None keeps it."}}));
    cls.def(
        "to_dict", [](const PyNetSettings& s) { return net_to_dict(s.cut); },
        sig("(self) -> dict[str, Any]",
            "{\"spec\": \"NetSettings\", \"phi_min\": ..., \"sw_max\": ..., \"vsh_max\": ...}"));
    // Static, so its list has no self; the one parameter named must match the function's one
    // argument or the import fails.
    cls.def_static("from_dict", &net_from_dict,
                   sig("(d: dict[str, Any]) -> NetSettings",
                       "Rebuilds the settings from a dict; missing cutoffs take their defaults and\n"
                       "every other key (\"spec\" included) is ignored.",
                       {{"d", "The dict, as to_dict gives it."}}));
    def_equality(cls, [](const PyNetSettings& a, const PyNetSettings& b) { return net_equal(a.cut, b.cut); });
    cls.def(
        "__repr__", [](const PyNetSettings& s) { return net_repr(s.cut); },
        sig("(self) -> str", "The three cutoffs as text."));
}

void bind_ingest_spec(py::module_& m) {
    const RaisesScope raises = class_raises();

    py::class_<PyIngestSpec> cls(m, "IngestSpec", py::is_final(),
                                 "IngestSpec(aliases=None, strat_hints=None, unit=None)\n--\n\n"
                                 "How one well load takes its data in: curve aliases (raw -> canonical name),\n"
                                 "soft stratigraphic hints ((above, below) pairs, or 'A < B' / 'A > B' strings)\n"
                                 "and the length unit the load expects. Immutable; pass it as ingest=.");
    // Names are matched to ingest_new's parameters by position. All three are handles, so the
    // compiler would not notice if the list and the function disagreed on their order.
    cls.def(py::init(&ingest_new),
            sig("(self, aliases: dict[str, str] | None = None, strat_hints: list[Any] | None = None, unit: str | None "
                "= None) -> None",
                "How one well load takes its data in; see the class docstring.",
                {{"aliases", "Curve aliases {raw name: canonical name}."},
                 {"strat_hints", "Stratigraphic hints."},
                 {"unit", "The depth unit the load expects (\"m\" or \"ft\"); None for the project unit."}}));
    cls.def_property_readonly(
        "aliases", [](const PyIngestSpec& s) { return aliases_dict(s.s.aliases); },
        prop("dict[str, list[str]]", "The curve aliases as a new dict {alias: canonical name}."));
    cls.def_property_readonly(
        "strat_hints", [](const PyIngestSpec& s) { return hints_list(s.s.strat_hints); },
        prop("list[Any]", "The stratigraphic hints as a new list."));
    cls.def_property_readonly(
        "unit", [](const PyIngestSpec& s) { return unit_object(s.s); },
        prop("str | None", "The depth unit the load expects (\"m\" or \"ft\"), or None for the project unit."));
    // The order here must follow ingest_replace's parameters after self, for the same reason as in
    // the constructor.
    cls.def("replace", &ingest_replace,
            sig("(self, aliases: dict[str, str] | None = None, strat_hints: list[Any] | None = None, unit: str | None "
                "= None) -> IngestSpec",
                "A new IngestSpec; an argument left out or None keeps this object's field, a\n"
                "given one replaces that field whole.",
                {{"aliases", "Curve aliases; None keeps them."},
                 {"strat_hints", "Stratigraphic hints; None keeps them."},
                 {"unit", "The expected unit; None keeps it."}}));
    cls.def(
        "to_dict",
        [](const PyIngestSpec& s) {
            py::dict d;
            d["spec"] = "IngestSpec";
            d["aliases"] = aliases_dict(s.s.aliases);
            d["strat_hints"] = hints_list(s.s.strat_hints);
            d["unit"] = unit_object(s.s);
            return d;
        },
        sig("(self) -> dict[str, Any]",
            "{\"spec\": \"IngestSpec\", \"aliases\": {...}, \"strat_hints\": [...], \"unit\": ...}"));
    cls.def_static("from_dict", &ingest_from_dict,
                   sig("(d: dict[str, Any]) -> IngestSpec",
                       "Rebuilds a spec from a dict; missing keys give empty fields and every other\n"
                       "key (\"spec\" included) is ignored.",
                       {{"d", "The dict, as to_dict gives it."}}));
    def_equality(cls, [](const PyIngestSpec& a, const PyIngestSpec& b) { return a.s == b.s; });
    cls.def(
        "__repr__", [](const PyIngestSpec& s) { return ingest_repr(s.s); },
        sig("(self) -> str", "The three fields as text."));
}

}  // namespace

// Returns a copy, so the caller does not depend on the Python object's lifetime. None is refused
// like any other type; a caller with an optional argument must test for it first.
IngestSettings extract_ingest(py::handle obj, const char* name) {
    if (!py::isinstance<PyIngestSpec>(obj)) raise_arg_type(obj, name, "IngestSpec");
    return obj.cast<const PyIngestSpec&>().s;
}

// None becomes nullopt rather than default cutoffs, leaving the caller to decide what no cutoffs
// means.
std::optional<Cutoffs> extract_cut(py::handle obj, const char* name) {
    if (obj.is_none()) return std::nullopt;
    if (!py::isinstance<PyNetSettings>(obj)) raise_arg_type(obj, name, "NetSettings or None");
    return obj.cast<const PyNetSettings&>().cut;
}

void register_specs(py::module_& m) {
    bind_net_settings(m);
    bind_ingest_spec(m);
}

}  // namespace revazuv::py_bind
