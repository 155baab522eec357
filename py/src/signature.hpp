// One helper for every bound member's signature and docstring. A member is bound with
// its typed argument list written once, as Python writes it:
//
//     cls.def("z", &node_z, sig("(self, i: int, j: int) -> float",
//                               "The primary value at node (i, j), NaN when null.",
//                               {{"i", "Column index, 0-based."}, {"j", "Row index, 0-based."}}));
//     cls.def_property_readonly("ncol", getter, prop("int", "Number of lattice columns."));
//
// From that list `sig` gives pybind11 its argument names, defaults and keyword-only
// marker (so no py::arg is written beside it), and writes the docstring:
//
//     z(self, i, j)            <- the untyped signature line CPython reads as
//     --                          __text_signature__ (inspect.signature, help())
//
//     The primary value at node (i, j), NaN when null.
//
//     Parameters
//     ----------
//     i : int
//         Column index, 0-based.
//     ...
//     Returns
//     -------
//     float
//
//     Raises
//     ------
//     TypeError
//         An argument of the wrong type; the message names it.
//     ...
//
// The "Raises" section lists TypeError for a member with parameters and OverflowError
// for one with an int parameter (the strict converters of convert.hpp raise them), then
// the exceptions of the enclosing RaisesScope and the member's own (raises_also).
//
// The "Parameters" and "Returns" sections carry the types: py/tools/apiref.py reads
// them back to write the typing stub (py/revazuv/_revazuv.pyi) and the API reference
// (docs/api.md), and py/tests/test_api.py checks every member against them.
//
// Defaults are written as Python literals (None, True, 1e-3, "m") and kept verbatim
// in the signature line; their values come from ast.literal_eval. A parameter
// description names a parameter of the list or the module fails to import, as does a
// list whose length is not the bound function's.
#pragma once

#include <pybind11/pybind11.h>

#include <initializer_list>
#include <span>
#include <string>
#include <utility>
#include <vector>

namespace revazuv::py_bind {

namespace py = pybind11;

// One parameter's description in a member's docstring.
struct ParamDoc {
    const char* name;
    const char* text;
};

// One exception a member raises and when: {"ValueError", "No surface is stored under name."}.
struct RaiseDoc {
    const char* type;
    const char* text;
};

// A member's argument list, types and docstring; an attribute of cls.def / m.def /
// def_static / def_property*.
struct Signature {
    struct Param {
        std::string name;
        std::string type;             // empty for self
        std::string default_;         // as written; empty for none
        std::string text;             // the description, may be empty
        bool kw_only_marker = false;  // the bare "*"
    };
    std::vector<Param> params;
    std::string returns;
    std::string text;
    std::vector<std::pair<std::string, std::string>> raises;  // (type, when), the member's own
    bool property = false;
    mutable std::string doc;  // rendered when the member's name is known
    mutable std::vector<py::object> defaults;

    // The member's own exceptions, listed in the "Raises" section after those every
    // member of its kind raises (see RaisesScope and render):
    //     sig("(self, path: str) -> None", "...", {...}).raises({{"ValueError", "..."}})
    Signature raises_also(std::initializer_list<RaiseDoc> list) &&;
};

// While alive, every member rendered (a family's registration) also lists these
// exceptions: the failures all members of a class share, such as a view whose dataset
// is gone. Scopes nest; registration runs on one thread at import.
class RaisesScope {
public:
    RaisesScope(std::initializer_list<RaiseDoc> list);
    ~RaisesScope();
    RaisesScope(const RaisesScope&) = delete;
    RaisesScope& operator=(const RaisesScope&) = delete;

private:
    std::size_t count_;
};

// The Raises entries a whole class shares: ValueError for a call the library refuses,
// followed by `gone` (what else makes this class's calls fail, such as a view whose
// dataset left the project) when given, and RuntimeError with the text `borrowed` when
// given (a project borrowed by another call).
RaisesScope class_raises(const char* gone = nullptr, const char* borrowed = nullptr);
inline constexpr const char* kProjectBorrowed = "The project is borrowed by a call running in another thread.";
inline constexpr const char* kViewBorrowed =
    "The project behind a view is borrowed by a call running in another thread.";

// A method's or function's signature "(self, a: T, b: U = None, *, c: V = 1) -> R".
Signature sig(const char* spec, const char* text = "", std::initializer_list<ParamDoc> params = {});
// The same with the parameter descriptions in an array, for members that share them.
Signature sig(const char* spec, const char* text, std::span<const ParamDoc> params);
// A property of type `type`.
Signature prop(const char* type, const char* text);

namespace signature_detail {
// Renders the docstring of member `name` (the rendered text lives in `s.doc`).
const char* render(const Signature& s, const char* name);
// The default of parameter `k` as a Python object (kept alive by `s`).
py::handle default_value(const Signature& s, std::size_t k);
[[noreturn]] void fail_count(const Signature& s, const char* name, std::size_t got, std::size_t want);
}  // namespace signature_detail

}  // namespace revazuv::py_bind

namespace pybind11::detail {

template <>
struct process_attribute<revazuv::py_bind::Signature> : process_attribute_default<revazuv::py_bind::Signature> {
    static void init(const revazuv::py_bind::Signature& s, function_record* r) {
        namespace sd = revazuv::py_bind::signature_detail;
        r->doc = const_cast<char*>(sd::render(s, r->name));
        if (s.property || r->has_args || r->has_kwargs) return;
        if (!r->args.empty()) sd::fail_count(s, r->name, r->args.size(), 0);  // a py::arg beside sig
        std::size_t named = 0;
        for (const auto& p : s.params)
            if (!p.kw_only_marker) ++named;
        const std::size_t arity = r->nargs_pos;  // every argument, self included
        if (named != arity) sd::fail_count(s, r->name, named, arity);
        if (named == 0 || (r->is_method && named == 1)) return;  // pybind11's own default
        for (std::size_t k = 0; k < s.params.size(); ++k) {
            const auto& p = s.params[k];
            if (p.kw_only_marker) {
                process_attribute<kw_only>::init(kw_only(), r);
            } else if (k == 0 && r->is_method) {
                r->args.emplace_back("self", nullptr, handle(), true, false);
            } else if (p.default_.empty()) {
                process_attribute<arg>::init(arg(p.name.c_str()), r);
            } else {
                process_attribute<arg_v>::init(
                    arg_v(p.name.c_str(), reinterpret_borrow<object>(sd::default_value(s, k)), p.default_.c_str()), r);
            }
        }
    }
};

}  // namespace pybind11::detail
