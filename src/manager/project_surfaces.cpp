// The surface family of the project catalogue: three maps (regular, structured mesh,
// triangulated) sharing one namespace, the save order, renames, deletions and the
// in-place replacement of a stored surface by one of equal geometry and topology.
#include <algorithm>

#include <fmt/format.h>

#include "core/surface/surface_convert.hpp"
#include "foundation/error.hpp"
#include "manager/project.hpp"
#include "manager/project_family.hpp"

namespace revazuv {

namespace {

// Chooses the comparison by the pair of kinds. Two regular surfaces compare their lattices
// directly, and pairs of regular and structured compare node positions without triangulating. A
// pair with a triangulated side falls through to the signatures, which need both surfaces lifted
// to triangles, so that path can throw where the others do not.
bool same_geometry(ProjectSurfaceRef stored, ProjectSurfaceRef fresh) {
    using K = SurfaceKind;
    const K a = stored.kind(), b = fresh.kind();
    if (a == K::Regular && b == K::Regular) return stored.regular()->geom == fresh.regular()->geom;
    if (a == K::Regular && b == K::Structured)
        return surface_match::regular_matches_structured(stored.regular()->geom, fresh.structured()->mesh());
    // The helper takes the lattice first and the mesh second, so the arguments swap when the
    // stored surface is the structured one.
    if (a == K::Structured && b == K::Regular)
        return surface_match::regular_matches_structured(fresh.regular()->geom, stored.structured()->mesh());
    if (a == K::Structured && b == K::Structured)
        return surface_match::structured_matches_structured(stored.structured()->mesh(), fresh.structured()->mesh());
    // Taken in its own statement because the operands of == have no fixed evaluation order. If
    // neither surface can be lifted, the stored one's error is the one raised.
    const SurfaceGeometrySignature first = stored.geometry_signature();
    return first == fresh.geometry_signature();
}

}  // namespace

// Brings each kind to a triangle mesh before signing it, so signatures of different kinds can be
// compared. A surface that cannot be triangulated makes the lift throw, and that error reaches the
// caller.
SurfaceGeometrySignature ProjectSurfaceRef::geometry_signature() const {
    switch (kind()) {
        case SurfaceKind::Regular: return surface_match::signature_of(to_tri_surface(*regular()).mesh());
        case SurfaceKind::Structured: return surface_match::signature_of(structured()->to_tri_surface().mesh());
        case SurfaceKind::Triangulated: return surface_match::signature_of(triangulated()->mesh());
    }
    throw InternalError("surface reference of no kind");
}

const Surface* GeoData::surface(const std::string& name) const { return family::find(surfaces_, name); }
const StructuredMeshSurface* GeoData::structured_surface(const std::string& name) const {
    return family::find(structured_surfaces_, name);
}
const TriSurface* GeoData::tri_surface(const std::string& name) const { return family::find(tri_surfaces_, name); }

// At most one of the three maps holds a name, so the order of the lookups does not affect the
// result. An empty result means the name is free in the whole surface namespace, which
// rename_surface relies on.
std::optional<ProjectSurfaceRef> GeoData::surface_ref(const std::string& name) const {
    if (const Surface* s = surface(name)) return ProjectSurfaceRef(*s);
    if (const StructuredMeshSurface* s = structured_surface(name)) return ProjectSurfaceRef(*s);
    if (const TriSurface* s = tri_surface(name)) return ProjectSurfaceRef(*s);
    return std::nullopt;
}

std::vector<std::pair<std::string, const Surface*>> GeoData::surfaces_named() const { return family::named(surfaces_); }
std::vector<std::pair<std::string, const StructuredMeshSurface*>> GeoData::structured_surfaces_named() const {
    return family::named(structured_surfaces_);
}
std::vector<std::pair<std::string, const TriSurface*>> GeoData::tri_surfaces_named() const {
    return family::named(tri_surfaces_);
}

// Leaves out the map of the given kind, because a repeat within one kind is settled by the insert
// itself. For Structured, only the regular and triangulated maps are searched.
bool GeoData::surface_name_in_other_kind(const std::string& name, SurfaceKind kind) const {
    return (kind != SurfaceKind::Regular && surfaces_.count(name)) ||
           (kind != SurfaceKind::Structured && structured_surfaces_.count(name)) ||
           (kind != SurfaceKind::Triangulated && tri_surfaces_.count(name));
}

// Stores a surface only if its name is new. A name already in this map keeps its old value, and
// the returned reference is to that kept value, not to the argument. A name held by another kind
// throws before anything changes.
template <class Map, class S>
const S& GeoData::insert_surface_into(Map& map, const std::string& name, S surface, SurfaceKind kind) {
    if (surface_name_in_other_kind(name, kind))
        throw InternalError(fmt::format("surface name '{}' is held by another surface kind", name));
    auto [it, inserted] = map.insert({name, std::move(surface)});
    // Appending on a refused insert would list the name twice in the save order.
    if (inserted) surface_order_.push_back(name);
    return it->second;
}

const Surface& GeoData::insert_surface(const std::string& name, Surface surface) {
    return insert_surface_into(surfaces_, name, std::move(surface), SurfaceKind::Regular);
}
const StructuredMeshSurface& GeoData::insert_structured_surface(const std::string& name,
                                                                StructuredMeshSurface surface) {
    return insert_surface_into(structured_surfaces_, name, std::move(surface), SurfaceKind::Structured);
}
const TriSurface& GeoData::insert_tri_surface(const std::string& name, TriSurface surface) {
    return insert_surface_into(tri_surfaces_, name, std::move(surface), SurfaceKind::Triangulated);
}

void GeoData::rename_surface(const std::string& old_name, const std::string& new_name) {
    // Comes before any lookup, so renaming an absent name to itself is not an error.
    if (old_name == new_name) return;
    if (surface_ref(new_name))
        throw GeoError::parse(fmt::format("rename_surface: destination '{}' already exists", new_name));
    // The chain stops at the first map that holds the old name, and the throw is reached only when
    // none does. The destination was checked across all kinds above, so the move cannot land on
    // another surface.
    if (!family::move_to_end(surfaces_, old_name, new_name) &&
        !family::move_to_end(structured_surfaces_, old_name, new_name) &&
        !family::move_to_end(tri_surfaces_, old_name, new_name))
        throw GeoError::not_found(fmt::format("surface '{}'", old_name));
    auto at = std::find(surface_order_.begin(), surface_order_.end(), old_name);
    // Overwritten in place so the surface keeps its save position although its map entry moved to
    // the end. Renaming A to B in A, Z gives the order B, Z while the map lists Z, B.
    if (at != surface_order_.end()) *at = new_name;
    rename_element_tags(element_tags_, old_name, new_name);
}

bool GeoData::delete_surface(const std::string& name) {
    if (!family::remove(surfaces_, name) && !family::remove(structured_surfaces_, name) &&
        !family::remove(tri_surfaces_, name))
        return false;
    // Erases every occurrence, since a value removed by remove_surface_value and inserted again
    // has its name listed twice.
    std::erase(surface_order_, name);
    element_tags_.erase(name);
    return true;
}

// Throws if the name is unknown or the geometry differs, and changes nothing itself. The replace
// path calls it first, so a refused replacement leaves the project as it was.
void GeoData::check_replacement_geometry(const std::string& name, ProjectSurfaceRef replacement) const {
    const auto stored = surface_ref(name);
    if (!stored) throw GeoError::not_found(fmt::format("surface '{}'", name));
    if (!same_geometry(*stored, replacement))
        throw GeoError::geometry_mismatch(
            fmt::format("replace_surface('{}'): replacement geometry/topology differs from the stored surface", name));
}

// Drops the value only. The name stays in surface_order_ and keeps its tags, which lets a
// replacement of another kind take over both.
void GeoData::remove_surface_value(const std::string& name) {
    family::remove(surfaces_, name);
    family::remove(structured_surfaces_, name);
    family::remove(tri_surfaces_, name);
}

// Replaces within the same map by assignment, and across kinds by rebuilding the target map in
// save order. The geometry check must run before the argument is moved from.
template <class Map, class S>
const S& GeoData::replace_surface_in(Map& map, const std::string& name, S surface) {
    check_replacement_geometry(name, surface);
    if (auto it = map.find(name); it != map.end()) {
        // Assigning to the existing entry keeps its position in the map.
        it.value() = std::move(surface);
        return it->second;
    }
    // Another kind: the surface joins this kind's map where the surface order puts it,
    // the order a saved file lists the surfaces in.
    remove_surface_value(name);
    // With save order A, B, a regular map holding only B and a triangulated A, replacing A by a
    // regular surface puts A first and then moves B across, giving A, B. A plain insert would give
    // B, A.
    Map ordered;
    bool placed = false;
    for (const std::string& n : surface_order_) {
        // The placed flag matters when the name is listed twice: the surface has been moved from
        // after the first hit. The second hit falls to the lookup below, which finds nothing
        // because this map does not hold the name.
        if (n == name && !placed) {
            ordered.insert({n, std::move(surface)});
            placed = true;
        } else if (auto it = map.find(n); it != map.end()) {
            ordered.insert({n, std::move(it.value())});
        }
    }
    for (auto it = map.begin(); it != map.end(); ++it)  // none is out of the order; none lost if one were
        if (!ordered.count(it->first)) ordered.insert({it->first, std::move(it.value())});
    // Covers a name that the save order does not list; it goes last.
    if (!placed) ordered.insert({name, std::move(surface)});
    // Pointers and references taken from this map earlier do not survive the assignment, so the
    // result is looked up afresh.
    map = std::move(ordered);
    return map.find(name)->second;
}

const Surface& GeoData::replace_surface(const std::string& name, Surface surface) {
    return replace_surface_in(surfaces_, name, std::move(surface));
}
const StructuredMeshSurface& GeoData::replace_structured_surface(const std::string& name,
                                                                 StructuredMeshSurface surface) {
    return replace_surface_in(structured_surfaces_, name, std::move(surface));
}
const TriSurface& GeoData::replace_tri_surface(const std::string& name, TriSurface surface) {
    return replace_surface_in(tri_surfaces_, name, std::move(surface));
}

}  // namespace revazuv
