// The signatures and docstrings of the members the three surface kinds share
// (surface_members.hpp).
#include "surface_members.hpp"

#include <array>
#include <stdexcept>
#include <string_view>

namespace revazuv::py_bind {

namespace {

// One row of documentation that several surface classes share. The rows are filled positionally,
// so the field order is part of the table's format. A method with more than four documented
// parameters needs a larger array here.
struct SharedSurfaceMember {
    std::string_view name;
    bool property;
    const char* spec;  // for a property its type; "{S}" stands for the class name
    const char* text;  // "{kind}" stands for the class's kind label
    std::array<ParamDoc, 4> params;
};

// Padding for unused parameter slots. The null name ends the list, so padding may only follow the
// real parameters: an entry placed after it would be dropped from the signature.
constexpr ParamDoc kNoParam{nullptr, nullptr};

// Names must stay unique, because lookup returns the first match. A return type written as "{S}"
// follows the class, as in attr, while resample names Surface outright and so reads the same for
// all three kinds.
const SharedSurfaceMember kSharedSurfaceMembers[] = {
    {"kind", true, "str", "The kind label \"{kind}\", for telling the dataset kinds apart without imports.", {}},
    {"name",
     true,
     "str | None",
     "The dataset name (for a project view, its name in the project), or None for an\n"
     "anonymous surface.",
     {}},
    {"edge", true, "PolygonSet", "The outline of the surface's defined area as a new, owned PolygonSet.", {}},
    {"primary_metadata",
     true,
     "dict[str, Any] | None",
     "The metadata dict of the primary values (id, label, kind, units and codes), or\n"
     "None when they carry none.",
     {}},
    {"history", false, "(self) -> list[str]", "The operation history, oldest entry first.", {}},
    {"attr_names", false, "(self) -> list[str]", "The attribute lane names in insertion order.", {}},
    {"attr_metadata",
     false,
     "(self, name: str) -> dict[str, Any]",
     "The metadata dict of a lane: id, label, kind, units and codes. KeyError when\n"
     "no lane has that name.",
     {{{"name", "The lane name (exact)."}, kNoParam, kNoParam, kNoParam}}},
    {"stats", false, "(self) -> Stats", "Summary statistics of the primary values, NaN left out.", {}},
    {"iso_lines",
     false,
     "(self, interval: float | None = None, levels: list[float] | None = None, attr: str | None = None, "
     "simplify: float | None = None) -> list[tuple[float, list[list[tuple[float, float]]]]]",
     "Contour lines of a lane as [(level, [[(x, y), ...], ...]), ...]: per level its\n"
     "lines, each a list of points.",
     {{{"interval",
        "Contour every multiple of this step across the lane's finite range;\n"
        "ignored when levels are given."},
       {"levels", "The contour levels; they win over interval."},
       {"attr", "The lane to contour; None for the primary values."},
       {"simplify",
        "Thin each line by Douglas-Peucker at this tolerance, in world units;\n"
        "None keeps every vertex."}}}},
    {"value_layer",
     false,
     "(self, attr: str | None = None, stride: int | None = None) -> dict[str, Any]",
     "A lane as the viewer's trimesh dict: kind, name, nodes, triangles, values and\n"
     "the lane's full-resolution range. Display only.",
     {{{"attr", "The lane; None for the primary values."},
       {"stride",
        "Keep every stride-th node (2 or more gives a coarse level of detail);\n"
        "None or 1 keeps every node."},
       kNoParam,
       kNoParam}}},
    {"attr",
     false,
     "(self, name: str) -> {S}",
     "The lane promoted to a standalone surface on the same shared shell; KeyError\n"
     "when no lane has that name.",
     {{{"name", "The lane name (exact)."}, kNoParam, kNoParam, kNoParam}}},
    {"resample",
     false,
     "(self, target: GridGeometry, method: str = \"min_curvature\") -> Surface",
     "The primary values and every lane gridded onto the target GridGeometry, as\n"
     "a new regular Surface (lossy).",
     {{{"target", "The lattice to grid onto."},
       {"method",
        "The gridding method: \"nearest\", \"idw\" (inverse distance) or\n"
        "\"min_curvature\"."},
       kNoParam,
       kNoParam}}},
    {"infer_grid",
     false,
     "(self, tolerance: float = 1e-3) -> GridGeometry",
     "The regular lattice fitted to the shell: a lossy downward conversion that\n"
     "fails when the shell is not a regular lattice.",
     {{{"tolerance",
        "How far a node may lie off the fitted lattice, in the coordinates'\n"
        "length unit (a planar distance)."},
       kNoParam,
       kNoParam,
       kNoParam}}},
};

// Exact, case-sensitive linear search. The returned reference points into the static table, so it
// stays valid after the call.
const SharedSurfaceMember& find_shared(const std::string& member) {
    for (const SharedSurfaceMember& m : kSharedSurfaceMembers)
        if (m.name == member) return m;
    // An unknown name throws rather than yielding an empty entry, so callers need no null check.
    throw std::logic_error("no shared surface member '" + member + "'");
}

// Works on its own copy of the text, leaving the table's strings untouched. The key must not be
// empty, or the search would match forever.
std::string replace_all(std::string text, std::string_view key, const std::string& value) {
    // The search resumes after the inserted value, so a value that contains the key is not
    // expanded again. With "(self, name: str) -> {S}" and TriSurface, the key is found at 21 and
    // the next search starts at 31, the end of the new text.
    for (auto at = text.find(key); at != std::string::npos; at = text.find(key, at + value.size()))
        text.replace(at, key.size(), value);
    return text;
}

std::string surface_kind_label(const std::string& cls_name) {
    if (cls_name == "Surface") return "surface";
    if (cls_name == "StructuredMeshSurface") return "structured_mesh";
    if (cls_name == "TriSurface") return "tri_surface";
    throw std::logic_error("not a surface class: " + cls_name);
}

}  // namespace

bool shared_surface_member_is_property(const std::string& member) { return find_shared(member).property; }

// Looks the row up, fills in both placeholders for the class, then builds a property or method
// signature. The kind label is computed even when the text has no "{kind}", so an unknown class
// name throws for every member.
Signature shared_surface_member(const std::string& member, const std::string& cls_name) {
    const SharedSurfaceMember& m = find_shared(member);
    const std::string spec = replace_all(m.spec, "{S}", cls_name);
    const std::string text = replace_all(m.text, "{kind}", surface_kind_label(cls_name));
    // For a property the spec is a bare type, so it takes no parameter list.
    if (m.property) return prop(spec.c_str(), text.c_str());
    // Counts the leading named slots: 0 for stats, 2 for value_layer, 4 for iso_lines. In the last
    // case no null name ends the loop, so the size test must come before the element is read.
    std::size_t n = 0;
    while (n < m.params.size() && m.params[n].name != nullptr) ++n;
    // The span refers to the static table, whereas the two character pointers refer to local
    // strings that end with this call.
    return sig(spec.c_str(), text.c_str(), std::span<const ParamDoc>(m.params.data(), n));
}

}  // namespace revazuv::py_bind
