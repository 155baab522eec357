// The attribute lane API every surface kind shares: lookups, the two setters and the
// promotion of a lane to a surface of its own, written once for Surface,
// StructuredMeshSurface and TriSurface.
//
// A kind derives from SurfaceLanes<Kind, Values> (Values: Array2D<double> for the
// lattice-shaped kinds, std::vector<double> for the triangulated one) and provides:
// - the fields `values`, `primary_metadata`, `attributes` (an OrderedMap of lane name
//   to AttributeLane<Values>) and `history`;
// - kLaneHistory ("surface", "structured_surface", "tri_surface"), the prefix of
//   the history entries, and kLaneOwner ("Surface", ...), the prefix of the errors;
// - check_lane(op, values): throws the kind's shape refusal naming `op`;
// - bare(): a surface on the same lattice or shell with nothing else set.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/surface/attribute.hpp"

namespace revazuv {

template <class Kind, class Values>
class SurfaceLanes {
public:
    // A layer picked by optional lane name: no name is the primary values under the
    // label "values". A missing lane throws GeoError::NotFound "no attribute layer '{}'".
    struct Layer {
        std::string label;
        const Values* values;
    };
    Layer lane(std::optional<std::string_view> name) const;
    // The lane names in insertion order.
    std::vector<std::string> attr_names() const;
    // The lane's values / metadata, or null when no lane has exactly that name.
    const Values* attr(std::string_view name) const;
    const AttributeMetadata* attr_metadata(std::string_view name) const;

    // Replaces the values of an existing lane (keeping its metadata and place; a
    // categorical lane's new values must be whole where finite) or appends a new
    // continuous lane named `name`, then records "{kind}.set_attr(name={})". The
    // kind's shape refusal names "{Kind}::set_attr". On failure nothing changes.
    void set_attr(std::string name, Values values);
    // Stores a lane with the given metadata (validated, id equal to the name, values
    // checked when categorical) in place of a lane of that name or at the end;
    // records "{kind}.set_attr_with_metadata(name={})". On failure nothing changes.
    void set_attr_with_metadata(std::string name, Values values, AttributeMetadata metadata);
    // A surface on the same lattice or shell whose primary layer is a copy of the lane
    // (values and metadata), no lanes, history + "{kind}.as_attr_surface(name={})";
    // none when no lane has that name.
    std::optional<Kind> as_attr_surface(std::string_view name) const;

    // No state of its own: the kind's defaulted comparison stays the kind's.
    bool operator==(const SurfaceLanes&) const = default;

private:
    const Kind& kind() const noexcept { return static_cast<const Kind&>(*this); }
    Kind& kind() noexcept { return static_cast<Kind&>(*this); }
};

}  // namespace revazuv
