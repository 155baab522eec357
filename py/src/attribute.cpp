// Attribute metadata as plain Python dicts, both ways. The bindings check only the
// dict's shape (which keys, which Python types) and supply the defaults; the content
// rules belong to the core constructors, whose refusals arrive as ValueError.
#include <fmt/format.h>

#include <array>
#include <utility>

#include "convert.hpp"
#include "surface_api.hpp"

namespace revazuv::py_bind::attribute {

namespace {

// These are the same keys metadata_to_dict writes, so its output passes the key check on the way
// back. A new key must be added here as well as in both conversions.
constexpr std::array<const char*, 5> kMetadataKeys{"id", "label", "kind", "units", "codes"};
constexpr std::array<const char*, 2> kCodeKeys{"label", "color"};

py::object optional_text(const std::optional<std::string>& text) { return opt_str_object(text); }

// The value under `key`, or null when the dict has no such key; a failing lookup
// (a key whose hash raises cannot occur for str, but a dict subclass may) propagates.
PyObject* lookup(py::handle dict, const char* key) {
    py::str k(key);
    // The reference is borrowed: the value stays valid only while something else, normally the
    // dict, holds it. Null can mean a missing key or an error, hence the check that follows.
    PyObject* value = PyDict_GetItemWithError(dict.ptr(), k.ptr());
    if (value == nullptr && PyErr_Occurred()) throw py::error_already_set();
    return value;
}

}  // namespace

// Sets all five keys every time, with None for codes that are not set, so callers can index the
// result without testing for a key.
py::dict metadata_to_dict(const AttributeMetadata& metadata) {
    py::dict out;
    out["id"] = py::str(metadata.id);
    out["label"] = py::str(metadata.label);
    out["kind"] = py::str(attribute_kind_name(metadata.kind));
    out["units"] = optional_text(metadata.units);
    // An unset table becomes None and an empty one becomes {}; metadata_from_dict keeps the two
    // apart in the same way.
    if (!metadata.codes) {
        out["codes"] = py::none();
    } else {
        py::dict codes;
        for (const auto& [key, record] : *metadata.codes) {
            py::dict entry;
            entry["label"] = optional_text(record.label);
            entry["color"] = optional_text(record.color);
            codes[py::str(key)] = std::move(entry);
        }
        out["codes"] = std::move(codes);
    }
    return out;
}

// Raises TypeError at the first key that is not a string or not in the allowed list; missing keys
// are fine, so an empty dict passes. The family only words the message: 'colour' in a code record
// gives "unknown attribute code record key 'colour'".
void reject_unknown_keys(py::handle dict, std::span<const char* const> allowed, const char* family) {
    PyObject* key = nullptr;
    PyObject* value = nullptr;
    Py_ssize_t pos = 0;
    while (PyDict_Next(dict.ptr(), &pos, &key, &value)) {
        if (!PyUnicode_Check(key)) raise_error(PyExc_TypeError, fmt::format("{} keys must be strings", family));
        const std::string_view text = str_view(key, nullptr);
        bool known = false;
        for (const char* name : allowed) known = known || text == name;
        if (!known) raise_error(PyExc_TypeError, fmt::format("unknown {} key '{}'", family, text));
    }
}

// A missing key and an explicit None both give nullopt, so the caller's default applies to either.
// An empty string counts as a value and is kept.
std::optional<std::string> optional_string(py::handle dict, const char* key) {
    PyObject* value = lookup(dict, key);
    if (value == nullptr || value == Py_None) return std::nullopt;
    if (!PyUnicode_Check(value))
        raise_error(PyExc_TypeError, fmt::format("attribute metadata {} must be a string or None", key));
    // Copies the text, so the result does not depend on the Python object staying alive.
    return std::string(str_view(value, nullptr));
}

// Checks the keys first, so a misspelled one raises instead of silently falling back to a default.
// With lane "por", an empty dict gives id and label "por", kind continuous, and no units or codes.
AttributeMetadata metadata_from_dict(const std::string& lane, py::handle dict) {
    reject_unknown_keys(dict, kMetadataKeys, "attribute metadata");
    std::string id = optional_string(dict, "id").value_or(lane);
    // Must follow the id, because the label falls back to the resolved id and not to the lane:
    // {"id": "phi"} on lane "por" gives the label "phi".
    std::string label = optional_string(dict, "label").value_or(id);
    const std::string kind_text = optional_string(dict, "kind").value_or("continuous");
    AttributeKind kind = AttributeKind::Continuous;
    // The match is exact, so 'Categorical' with a capital raises.
    if (kind_text == "categorical")
        kind = AttributeKind::Categorical;
    else if (kind_text != "continuous")
        raise_error(PyExc_TypeError,
                    fmt::format("attribute metadata kind must be 'continuous' or 'categorical', got '{}'", kind_text));
    std::optional<std::string> units = optional_string(dict, "units");

    std::optional<CodeMap> codes;
    PyObject* table = lookup(dict, "codes");
    if (table != nullptr && table != Py_None) {
        if (!PyDict_Check(table)) raise_error(PyExc_TypeError, "attribute metadata codes must be a dict or None");
        // Creating the map before the loop makes an empty dict yield an empty table rather than
        // none.
        codes.emplace();
        PyObject* key = nullptr;
        PyObject* record = nullptr;
        Py_ssize_t pos = 0;
        // The walk hands out borrowed references, and the dict must not gain or lose keys while it
        // runs.
        while (PyDict_Next(table, &pos, &key, &record)) {
            if (!PyUnicode_Check(key)) raise_error(PyExc_TypeError, "attribute metadata code keys must be strings");
            if (!PyDict_Check(record)) raise_error(PyExc_TypeError, "attribute metadata code records must be dicts");
            // Hold both while the record's own items are read.
            const py::object key_ref = py::reinterpret_borrow<py::object>(key);
            const py::object record_ref = py::reinterpret_borrow<py::object>(record);
            reject_unknown_keys(record_ref, kCodeKeys, "attribute code record");
            std::optional<std::string> code_label = optional_string(record_ref, "label");
            std::optional<std::string> color = optional_string(record_ref, "color");
            CodeRecord code = CodeRecord::make(std::move(code_label), std::move(color));
            codes->insert_or_assign(std::string(str_view(key_ref, nullptr)), std::move(code));
        }
    }
    // Kind and codes are not checked against each other here; a continuous kind with a code table
    // is passed on as it is.
    return AttributeMetadata::make(std::move(id), std::move(label), kind, std::move(units), std::move(codes));
}

}  // namespace revazuv::py_bind::attribute
