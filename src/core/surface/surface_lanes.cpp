/*
 * Gives surface kinds named attribute lanes through a shared base class, which reaches the
 * concrete surface's fields by way of kind(). Lookups hand out pointers into the stored lanes,
 * while the setters check first, store next and record history last. Promotion copies one lane
 * into the primary layer of a new surface.
 */
#include "core/surface/surface_lanes.hpp"

#include <fmt/format.h>

#include <span>
#include <utility>

#include "core/surface/structured_surface.hpp"
#include "core/surface/surface.hpp"
#include "core/surface/tri_surface.hpp"
#include "foundation/error.hpp"

namespace revazuv {

namespace {

// Both value containers become one span type for attribute::check_values. The span owns nothing,
// so the container must outlive it.
std::span<const double> flat(const Array2D<double>& v) noexcept { return v.vec(); }
std::span<const double> flat(const std::vector<double>& v) noexcept { return v; }

}  // namespace

template <class Kind, class Values>
auto SurfaceLanes<Kind, Values>::lane(std::optional<std::string_view> name) const -> Layer {
    // A lane that is itself called "values" gets the same label, so the label alone does not tell
    // the two apart.
    if (!name) return Layer{"values", &kind().values};
    const Values* v = attr(*name);
    if (!v) throw GeoError::not_found(fmt::format("no attribute layer '{}'", *name));
    return Layer{std::string(*name), v};
}

template <class Kind, class Values>
std::vector<std::string> SurfaceLanes<Kind, Values>::attr_names() const {
    std::vector<std::string> names;
    names.reserve(kind().attributes.size());
    for (const auto& [name, lane] : kind().attributes) names.push_back(name);
    return names;
}

template <class Kind, class Values>
const Values* SurfaceLanes<Kind, Values>::attr(std::string_view name) const {
    auto it = kind().attributes.find(std::string(name));
    return it == kind().attributes.end() ? nullptr : &it->second.values;
}

template <class Kind, class Values>
const AttributeMetadata* SurfaceLanes<Kind, Values>::attr_metadata(std::string_view name) const {
    auto it = kind().attributes.find(std::string(name));
    return it == kind().attributes.end() ? nullptr : &it->second.metadata;
}

template <class Kind, class Values>
void SurfaceLanes<Kind, Values>::set_attr(std::string name, Values values) {
    Kind& k = kind();
    k.check_lane(fmt::format("{}::set_attr", Kind::kLaneOwner), values);
    // The entry is formatted while name is still intact, since the next line moves it away.
    std::string entry = fmt::format("{}.set_attr(name={})", Kind::kLaneHistory, name);
    attribute::put_values(k.attributes, std::move(name), std::move(values));
    k.history.push(std::move(entry));
}

template <class Kind, class Values>
void SurfaceLanes<Kind, Values>::set_attr_with_metadata(std::string name, Values values, AttributeMetadata metadata) {
    Kind& k = kind();
    k.check_lane(fmt::format("{}::set_attr_with_metadata", Kind::kLaneOwner), values);
    // The three metadata checks run before anything is moved or stored, so a throw here leaves the
    // lanes and history as they were.
    metadata.validate();
    attribute::check_id_matches(metadata, name);
    attribute::check_values(metadata, flat(values));
    std::string entry = fmt::format("{}.set_attr_with_metadata(name={})", Kind::kLaneHistory, name);
    auto lane = AttributeLane<Values>::make(std::move(metadata), std::move(values));
    k.attributes.insert_or_assign(std::move(name), std::move(lane));
    k.history.push(std::move(entry));
}

template <class Kind, class Values>
std::optional<Kind> SurfaceLanes<Kind, Values>::as_attr_surface(std::string_view name) const {
    const Kind& k = kind();
    auto it = k.attributes.find(std::string(name));
    if (it == k.attributes.end()) return std::nullopt;
    // bare() brings only the lattice or shell, so the source's other lanes are not carried along.
    Kind s = k.bare();
    s.values = it->second.values;
    s.primary_metadata = it->second.metadata;
    s.history = k.history.with_entry(fmt::format("{}.as_attr_surface(name={})", Kind::kLaneHistory, name));
    return s;
}

// The member bodies live in this source file, so another kind needs its own instantiation here to
// link.
template class SurfaceLanes<Surface, Array2D<double>>;
template class SurfaceLanes<StructuredMeshSurface, Array2D<double>>;
template class SurfaceLanes<TriSurface, std::vector<double>>;

}  // namespace revazuv
