// The signature helper (signature.hpp): parses a typed argument list once per bound
// member at import and renders the member's docstring from it.
#include "signature.hpp"

#include <cctype>
#include <stdexcept>
#include <string_view>

namespace revazuv::py_bind {

namespace {

std::string trim_spec(std::string_view s) {
    const auto b = s.find_first_not_of(" \t\n");
    // Text of blanks only must return here: substr with npos as its start would throw.
    if (b == std::string_view::npos) return {};
    const auto e = s.find_last_not_of(" \t\n");
    return std::string(s.substr(b, e - b + 1));
}

// A logic_error, because a malformed signature is a mistake in the binding code and not in a
// caller's argument.
[[noreturn]] void bad_spec(std::string_view spec, std::string_view why) {
    throw std::logic_error("signature \"" + std::string(spec) + "\": " + std::string(why));
}

// Splits at `sep` outside brackets and quotes; at most `limit` pieces (0: any).
std::vector<std::string> split_top_level(std::string_view s, char sep, std::size_t limit = 0) {
    // At least one piece is returned, even for empty text, so callers may read element 0 without a
    // test. For "a: dict[str, int], b: int" only the second comma splits, as the first stands at
    // depth 1.
    std::vector<std::string> out;
    int depth = 0;
    char quote = 0;
    std::size_t from = 0;
    for (std::size_t k = 0; k < s.size(); ++k) {
        const char c = s[k];
        if (quote != 0) {
            // Skips the escaped character, so \" inside a string does not end it.
            if (c == '\\')
                ++k;
            else if (c == quote)
                quote = 0;
            continue;
        }
        if (c == '"' || c == '\'')
            quote = c;
        else if (c == '[' || c == '(' || c == '{')
            ++depth;
        else if (c == ']' || c == ')' || c == '}')
            --depth;
        else if (c == sep && depth == 0 && (limit == 0 || out.size() + 1 < limit)) {
            // With a limit of 2, "a=b=c" gives "a" and "b=c": once one piece is stored, later
            // separators stay in the rest.
            out.push_back(std::string(s.substr(from, k - from)));
            from = k + 1;
        }
    }
    out.push_back(std::string(s.substr(from)));
    return out;
}

// The exceptions of the RaisesScopes alive, outermost first.
std::vector<std::pair<std::string, std::string>>& scoped_raises() {
    // One list for the whole process: RaisesScope objects add to it and remove from it, and render
    // reads it.
    static std::vector<std::pair<std::string, std::string>> list;
    return list;
}

// Looks for "int" as a whole word: "list[int]" counts, "Point" and "int_x" do not. The casts to
// unsigned char are needed because isalnum is undefined for negative values.
bool has_int_param(const Signature& s) {
    for (const auto& p : s.params) {
        const std::string_view t = p.type;
        for (std::size_t at = t.find("int"); at != std::string_view::npos; at = t.find("int", at + 1)) {
            const bool start = at == 0 || !(std::isalnum(static_cast<unsigned char>(t[at - 1])) || t[at - 1] == '_');
            const bool end =
                at + 3 == t.size() || !(std::isalnum(static_cast<unsigned char>(t[at + 3])) || t[at + 3] == '_');
            if (start && end) return true;
        }
    }
    return false;
}

void append_indented(std::string& doc, std::string_view text) {
    doc += "\n    ";
    for (const char c : text) {
        doc += c;
        // Each line break is followed by the indent too, so multi-line text stays under its
        // heading.
        if (c == '\n') doc += "    ";
    }
}

}  // namespace

// Callable only on a temporary or moved Signature, so it can be chained directly onto sig(...).
Signature Signature::raises_also(std::initializer_list<RaiseDoc> list) && {
    for (const RaiseDoc& r : list) raises.emplace_back(r.type, r.text);
    return std::move(*this);
}

RaisesScope::RaisesScope(std::initializer_list<RaiseDoc> list) : count_(list.size()) {
    for (const RaiseDoc& r : list) scoped_raises().emplace_back(r.type, r.text);
}

// Removes the newest count_ entries, whoever added them, so scopes must end in the reverse order
// of their creation, as nested locals do.
RaisesScope::~RaisesScope() { scoped_raises().resize(scoped_raises().size() - count_); }

RaisesScope class_raises(const char* gone, const char* borrowed) {
    std::string refused =
        "The library refuses the call: a file it cannot read or write, data it cannot use, or a\n"
        "value out of range (the message says what and where).";
    if (gone != nullptr) refused += std::string("\n") + gone;
    if (borrowed == nullptr) return RaisesScope({{"ValueError", refused.c_str()}});
    // The result is built directly in the caller's object, so the entries are added once and
    // removed once. The constructor copies the texts, which is why pointers into the local
    // `refused` are enough.
    return RaisesScope({{"ValueError", refused.c_str()}, {"RuntimeError", borrowed}});
}

Signature sig(const char* spec_text, const char* text, std::initializer_list<ParamDoc> docs) {
    return sig(spec_text, text, std::span<const ParamDoc>(docs.begin(), docs.size()));
}

// Finds the end of the argument list, reads the return type after it, splits the list into
// parameters and finally attaches the descriptions. Any mismatch throws through bad_spec, so a
// signature with an error is never returned.
Signature sig(const char* spec_text, const char* text, std::span<const ParamDoc> docs) {
    const std::string_view spec(spec_text);
    Signature s;
    s.text = text;
    if (spec.empty() || spec.front() != '(') bad_spec(spec, "must start with '('");
    // The closing parenthesis of the argument list.
    int depth = 0;
    std::size_t close = std::string_view::npos;
    char quote = 0;
    for (std::size_t k = 0; k < spec.size() && close == std::string_view::npos; ++k) {
        const char c = spec[k];
        if (quote != 0) {
            if (c == '\\')
                ++k;
            else if (c == quote)
                quote = 0;
        } else if (c == '"' || c == '\'') {
            quote = c;
        } else if (c == '(' || c == '[') {
            ++depth;
        } else if (c == ')' || c == ']') {
            // A default such as (0, 0) raises the depth to 2 and brings it back to 1; only the
            // bracket that reaches 0 ends the list.
            if (--depth == 0) close = k;
        }
    }
    if (close == std::string_view::npos) bad_spec(spec, "unbalanced parentheses");
    const std::string rest = trim_spec(spec.substr(close + 1));
    // Tests that the rest begins with "->".
    if (rest.rfind("->", 0) != 0) bad_spec(spec, "no return type (\"-> T\")");
    s.returns = trim_spec(std::string_view(rest).substr(2));
    const std::string inner = trim_spec(spec.substr(1, close - 1));
    // Without this test "()" would yield one empty piece and be refused as a parameter without a
    // name.
    if (!inner.empty()) {
        for (const std::string& piece : split_top_level(inner, ',')) {
            Signature::Param p;
            const std::string item = trim_spec(piece);
            if (item == "*") {
                // The marker takes a place in `params` although it is no argument, so indexes into
                // the list count it.
                p.kw_only_marker = true;
                s.params.push_back(std::move(p));
                continue;
            }
            // The default is cut off before the type, so a colon inside a default cannot be taken
            // for the type separator. `unit: str = ""` gives the name unit, the type str and a
            // default of two quote characters.
            const auto eq = split_top_level(item, '=', 2);
            const auto colon = split_top_level(eq[0], ':', 2);
            p.name = trim_spec(colon[0]);
            if (colon.size() == 2) p.type = trim_spec(colon[1]);
            if (eq.size() == 2) p.default_ = trim_spec(eq[1]);
            if (p.name.empty()) bad_spec(spec, "a parameter without a name");
            // Only a leading `self` may go without a type.
            if (p.type.empty() && !(s.params.empty() && p.name == "self")) bad_spec(spec, "untyped " + p.name);
            s.params.push_back(std::move(p));
        }
    }
    for (const ParamDoc& d : docs) {
        bool found = false;
        for (auto& p : s.params)
            if (!p.kw_only_marker && p.name == d.name && p.name != "self") {
                p.text = d.text;
                found = true;
            }
        // Catches a misspelt or outdated parameter name in the descriptions; `self` cannot be
        // described.
        if (!found) bad_spec(spec, std::string("describes no parameter ") + d.name);
    }
    // One empty slot per entry of `params`, marker included, so the same index serves both lists.
    s.defaults.resize(s.params.size());
    return s;
}

Signature prop(const char* type, const char* text) {
    Signature s;
    s.returns = type;
    s.text = text;
    s.property = true;
    return s;
}

namespace signature_detail {

const char* render(const Signature& s, const char* name) {
    std::string doc;
    if (!s.property) {
        doc += name;
        doc += '(';
        bool first = true;
        for (const auto& p : s.params) {
            if (!first) doc += ", ";
            first = false;
            if (p.kw_only_marker) {
                doc += '*';
                continue;
            }
            doc += p.name;
            if (!p.default_.empty()) doc += "=" + p.default_;
        }
        // CPython recognises this ending and takes the first line as the text signature that
        // inspect.signature reads, so its form must stay exact.
        doc += ")\n--\n\n";
    }
    doc += s.text;
    // Empty when there is no text, so the first section does not start with blank lines.
    const std::string sep = s.text.empty() ? "" : "\n\n";
    bool any_param = false;
    for (const auto& p : s.params) {
        if (p.kw_only_marker || p.type.empty()) continue;
        if (!any_param) {
            doc += sep + "Parameters\n----------";
            any_param = true;
        }
        doc += "\n" + p.name + " : " + p.type;
        if (!p.default_.empty()) doc += ", default " + p.default_;
        if (!p.text.empty()) append_indented(doc, p.text);
    }
    bool any_section = any_param;
    if (std::string_view(name) != "__init__") {
        doc += (any_section ? std::string("\n\n") : sep) + "Returns\n-------\n" + s.returns;
        any_section = true;
    }
    std::vector<std::pair<std::string, std::string>> raises;
    if (any_param) raises.emplace_back("TypeError", "An argument of the wrong type; the message names it.");
    if (has_int_param(s))
        raises.emplace_back("OverflowError", "An int argument outside the range its parameter takes.");
    // Exceptions of the enclosing scopes come after the general ones and before those of the
    // member itself.
    raises.insert(raises.end(), scoped_raises().begin(), scoped_raises().end());
    raises.insert(raises.end(), s.raises.begin(), s.raises.end());
    if (!raises.empty()) {
        doc += (any_section ? std::string("\n\n") : sep) + "Raises\n------";
        for (const auto& [type, when] : raises) {
            doc += "\n" + type;
            append_indented(doc, when);
        }
    }
    // Kept in the Signature so that the returned pointer stays valid while `s` lives and is not
    // rendered again.
    s.doc = std::move(doc);
    return s.doc.c_str();
}

py::handle default_value(const Signature& s, std::size_t k) {
    // Evaluated on first use and then kept, so later calls return the same Python object.
    // literal_eval accepts literals only: "1e-3" works, a name or a call raises. The returned
    // handle borrows from the slot in `s`.
    if (!s.defaults[k]) s.defaults[k] = py::module_::import("ast").attr("literal_eval")(s.params[k].default_);
    return s.defaults[k];
}

void fail_count(const Signature& s, const char* name, std::size_t got, std::size_t want) {
    throw std::logic_error(std::string("signature of ") + name + ": " + std::to_string(got) +
                           " parameters where the bound function takes " + std::to_string(want) +
                           (s.params.empty() ? "" : " (a py::arg beside sig?)"));
}

}  // namespace signature_detail

}  // namespace revazuv::py_bind
