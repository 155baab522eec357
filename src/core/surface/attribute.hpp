// Attribute lanes of surfaces: named value layers with metadata saying what the
// values mean (identifier, label, continuous or categorical, units and, for
// categorical layers, a table of codes with labels and colours).
//
// The records are plain values. The lane type does not check its values: the
// surface operations apply the shape, name and categorical rules with the helpers
// below before they store a lane.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <type_traits>
#include <vector>

#include "foundation/ordered_map.hpp"
#include "io/serial.hpp"
#include "toolkit/foundation/array2d.hpp"

namespace revazuv {

// Persisted as an unsigned 32-bit index: 0 continuous, 1 categorical.
enum class AttributeKind : std::uint32_t { Continuous = 0, Categorical = 1 };

// "continuous" or "categorical".
const char* attribute_kind_name(AttributeKind kind) noexcept;

// One code of a categorical layer.
struct CodeRecord {
    std::optional<std::string> label;  // non-empty and trimmed when present
    std::optional<std::string> color;  // "#RRGGBB" when present

    // Upper-cases the colour's ASCII letters, keeps the label as given, then
    // validates. Throws GeoError::Parse with the failing rule's message.
    static CodeRecord make(std::optional<std::string> label, std::optional<std::string> color);
    // Throws GeoError::Parse: "attribute code label must be null or a non-empty,
    // trimmed string", "attribute code color '{}' must be #RRGGBB or null".
    void validate() const;

    bool operator==(const CodeRecord&) const = default;
};

// Code key (canonical decimal text of a signed 64-bit integer) to code record.
using CodeMap = OrderedMap<std::string, CodeRecord>;

// What a lane, or a surface's primary values, hold.
struct AttributeMetadata {
    std::string id;     // equals the lane name inside a surface
    std::string label;  // display label
    AttributeKind kind = AttributeKind::Continuous;
    std::optional<std::string> units;
    std::optional<CodeMap> codes;  // categorical only

    // Takes the arguments unchanged and validates them.
    static AttributeMetadata make(std::string id, std::string label, AttributeKind kind,
                                  std::optional<std::string> units, std::optional<CodeMap> codes);
    // Continuous metadata whose id and label are both `name`; validated as make.
    static AttributeMetadata continuous(std::string name);

    // Checks, in order: id and label, units, codes on continuous metadata, then
    // each code key and record. Throws the first failure as GeoError::Parse.
    void validate() const;
    // Trims the label, the units and the code labels and upper-cases the code
    // colours of metadata read back from storage. The id and the keys stay as they are.
    void migrate_persisted_text();

    bool categorical() const noexcept { return kind == AttributeKind::Categorical; }
    bool operator==(const AttributeMetadata&) const = default;
};

// One named layer: metadata plus one value per node. V is Array2D<double> for
// lattice-shaped surfaces and std::vector<double> for triangulated ones.
template <class V>
struct AttributeLane {
    AttributeMetadata metadata;
    V values;

    // Validates the metadata (its error is thrown, the values dropped); the values
    // are not looked at.
    static AttributeLane make(AttributeMetadata metadata, V values) {
        metadata.validate();
        return AttributeLane{std::move(metadata), std::move(values)};
    }

    bool operator==(const AttributeLane&) const = default;
};

using GridLane = AttributeLane<Array2D<double>>;
using ListLane = AttributeLane<std::vector<double>>;

namespace attribute {

// True when the text has no leading and no trailing Unicode White_Space.
bool is_trimmed(std::string_view s) noexcept;

// Every finite value must be a whole number (NaN and the infinities pass); else
// throws GeoError::Parse "categorical attribute '{id}' values must be integers or NaN".
void check_categorical(std::string_view id, std::span<const double> values);

// The check above when the metadata is categorical; nothing otherwise.
inline void check_values(const AttributeMetadata& metadata, std::span<const double> values) {
    if (metadata.categorical()) check_categorical(metadata.id, values);
}

// Throws GeoError::Parse "attribute metadata id '{}' must match lane name '{}'"
// when the metadata's id is not exactly the lane name.
void check_id_matches(const AttributeMetadata& metadata, std::string_view name);

// Sets a lane's values: an existing lane keeps its metadata and place (its values
// checked against a categorical kind first); a new lane is appended with continuous
// metadata named after it. The caller has checked the values' shape.
template <class Values>
void put_values(OrderedMap<std::string, AttributeLane<Values>>& lanes, std::string name, Values values) {
    if (auto it = lanes.find(name); it != lanes.end()) {
        if constexpr (requires { values.vec(); })
            check_values(it->second.metadata, values.vec());
        else
            check_values(it->second.metadata, values);
        it.value().values = std::move(values);
    } else {
        auto lane = AttributeLane<Values>::make(AttributeMetadata::continuous(name), std::move(values));
        lanes.insert({std::move(name), std::move(lane)});
    }
}

}  // namespace attribute

// Records in the element byte encoding: metadata (id, label, kind u32, optional
// units, optional code map), code record (optional label, optional colour), lane
// (metadata, then a grid array or a u64-counted list of f64).
void encode_record(serial::Encoder& e, const CodeRecord& r);
void encode_record(serial::Encoder& e, const AttributeMetadata& m);
void encode_record(serial::Encoder& e, const GridLane& lane);
void encode_record(serial::Encoder& e, const ListLane& lane);
CodeRecord decode_record(serial::Decoder& d, std::type_identity<CodeRecord>);
AttributeMetadata decode_record(serial::Decoder& d, std::type_identity<AttributeMetadata>);
GridLane decode_record(serial::Decoder& d, std::type_identity<GridLane>);
ListLane decode_record(serial::Decoder& d, std::type_identity<ListLane>);

}  // namespace revazuv
