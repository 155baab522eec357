/*
 * Implements the metadata setters, the element tags and the storage of wells, point sets and
 * polygon sets. The public methods pass their own map to shared helpers, which change the map
 * first and touch the tags only once that has succeeded. All three families use the one tag map,
 * keyed by name alone. Wells need one step more than the others, because a stored well also
 * carries its key as its name.
 */
#include "manager/project.hpp"

#include <fmt/format.h>

#include "foundation/error.hpp"
#include "foundation/text.hpp"
#include "manager/project_family.hpp"

namespace revazuv {

namespace {

// Moves one dataset to a new name within its family; see GeoData::rename_well.
template <class Map>
void rename_in(Map& map, ElementTags& tags, std::string_view family_word, const std::string& old_name,
               const std::string& new_name) {
    // Must come before the destination check, which would otherwise find the dataset itself and
    // report its own name as taken.
    if (old_name == new_name) return;
    // Checked before anything moves, so a refused rename leaves map and tags as they were. When
    // the old name is also unknown, this error is the one reported.
    if (map.find(new_name) != map.end())
        throw GeoError::parse(fmt::format("rename_{}: destination '{}' already exists", family_word, new_name));
    if (!family::move_to_end(map, old_name, new_name))
        throw GeoError::not_found(fmt::format("{} '{}'", family_word, old_name));
    rename_element_tags(tags, old_name, new_name);
}

template <class Map>
bool delete_in(Map& map, ElementTags& tags, const std::string& name) {
    // Tags may be stored for a name without a dataset, so they stay when nothing was removed.
    if (!family::remove(map, name)) return false;
    tags.erase(name);
    return true;
}

}  // namespace

void rename_element_tags(ElementTags& tags, const std::string& old_name, const std::string& new_name) {
    // Without this, the entry would be erased and appended again, losing its place in the order.
    if (old_name == new_name) return;
    auto it = tags.find(old_name);
    if (it == tags.end()) return;
    // The list is moved out first because erasing the entry destroys it.
    auto list = std::move(it.value());
    tags.erase(it);
    // Replaces tags the new name already had: with a: [x] and b: [y], renaming a to b leaves b:
    // [x].
    tags.insert_or_assign(new_name, std::move(list));
}

namespace project {

void validate_optional_project_text(const std::optional<std::string>& value, std::string_view what) {
    if (!value) return;
    // Trimming shortens a text with outer white space, so " ab" gives 2 against 3 and is refused,
    // as is a text of spaces only. An empty text keeps its size, hence the separate test.
    if (value->empty() || trim(*value).size() != value->size())
        throw GeoError::parse(fmt::format("project {} must be null or a non-empty, trimmed string", what));
}

}  // namespace project

void GeoData::set_display_name(std::optional<std::string> name) {
    // Validation throws before the assignment, so a refused text leaves the old value in place.
    project::validate_optional_project_text(name, "display name");
    display_name_ = std::move(name);
}

void GeoData::set_crs(std::optional<std::string> crs) {
    project::validate_optional_project_text(crs, "CRS");
    crs_ = std::move(crs);
}

void GeoData::set_element_tags(const std::string& name, std::vector<std::string> tags) {
    element_tags_.insert_or_assign(name, std::move(tags));
}

const Well* GeoData::well(const std::string& name) const { return family::find(wells_, name); }
// Callers must not change the well's name through this pointer, since it has to stay equal to the
// key.
Well* GeoData::well_mut(const std::string& name) { return family::find(wells_, name); }
const PointSet* GeoData::points(const std::string& name) const { return family::find(points_, name); }
const PolygonSet* GeoData::polygons(const std::string& name) const { return family::find(polygons_, name); }

WellsView GeoData::wells() const {
    std::vector<const Well*> refs;
    refs.reserve(wells_.size());
    // Bound by reference so that the pointers lead to the stored wells, not to copies; the view
    // must not outlive the project.
    for (const auto& [name, w] : wells_) refs.push_back(&w);
    return WellsView(std::move(refs));
}

WellsView GeoData::wells_by_ids(std::span<const std::string> ids) const {
    std::vector<const Well*> refs;
    // An upper bound: with only A stored, the ids A, X, A give two entries.
    refs.reserve(ids.size());
    for (const auto& id : ids)
        if (const Well* w = well(id)) refs.push_back(w);
    return WellsView(std::move(refs));
}

const Well& GeoData::insert_well(const std::string& name, Well well) {
    // A stored well carries its key as its name: crossings and notes are labelled with
    // the well's own name and looked up again by key.
    well.set_name(name);
    return family::insert_or_keep(wells_, name, std::move(well));
}
const PointSet& GeoData::insert_points(const std::string& name, PointSet points) {
    return family::insert_or_keep(points_, name, std::move(points));
}
const PolygonSet& GeoData::insert_polygons(const std::string& name, PolygonSet polygons) {
    return family::insert_or_keep(polygons_, name, std::move(polygons));
}

void GeoData::rename_well(const std::string& old_name, const std::string& new_name) {
    rename_in(wells_, element_tags_, "well", old_name, new_name);
    // Reached only if rename_in did not throw. The null test covers equal names with no such well,
    // which rename_in accepts without looking.
    if (Well* moved = well_mut(new_name)) moved->set_name(new_name);
}
void GeoData::rename_points(const std::string& old_name, const std::string& new_name) {
    rename_in(points_, element_tags_, "point set", old_name, new_name);
}
void GeoData::rename_polygons(const std::string& old_name, const std::string& new_name) {
    rename_in(polygons_, element_tags_, "polygon set", old_name, new_name);
}

bool GeoData::delete_well(const std::string& name) { return delete_in(wells_, element_tags_, name); }
bool GeoData::delete_points(const std::string& name) { return delete_in(points_, element_tags_, name); }
bool GeoData::delete_polygons(const std::string& name) { return delete_in(polygons_, element_tags_, name); }

}  // namespace revazuv
