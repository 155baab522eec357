/*
 * Validates attribute metadata and converts metadata, code records and lanes to and from bytes.
 * The make functions build a record and then validate it, whereas decoding only fills the fields.
 * For stored text, migrate_persisted_text therefore has to run before validate; in the other
 * order, text that trimming would repair is refused. The bytes carry no field names, so each
 * encoder and its decoder must handle the fields in the same order.
 */
#include "core/surface/attribute.hpp"

#include <fmt/format.h>

#include <cmath>

#include "foundation/error.hpp"
#include "foundation/text.hpp"

namespace revazuv {

const char* attribute_kind_name(AttributeKind kind) noexcept {
    return kind == AttributeKind::Categorical ? "categorical" : "continuous";
}

namespace attribute {

// Trimming only removes characters, so equal sizes mean there was nothing to remove. Empty text
// passes, which is why non_empty_trimmed tests for it separately.
bool is_trimmed(std::string_view s) noexcept { return trim(s).size() == s.size(); }

void check_categorical(std::string_view id, std::span<const double> values) {
    for (const double v : values) {
        // The finite test keeps NaN out of the comparison: NaN is unequal to itself, so it would
        // otherwise be refused. 2.5 differs from its truncated 2 and throws.
        if (std::isfinite(v) && v != std::trunc(v))
            throw GeoError::parse(fmt::format("categorical attribute '{}' values must be integers or NaN", id));
    }
}

void check_id_matches(const AttributeMetadata& metadata, std::string_view name) {
    if (metadata.id != name)
        throw GeoError::parse(fmt::format("attribute metadata id '{}' must match lane name '{}'", metadata.id, name));
}

}  // namespace attribute

namespace {

bool non_empty_trimmed(std::string_view s) noexcept { return !s.empty() && attribute::is_trimmed(s); }

bool is_hex_digit(char c) noexcept {
    return (c >= '0' && c <= '9') || (c >= 'A' && c <= 'F') || (c >= 'a' && c <= 'f');
}

bool is_rgb_color(std::string_view c) noexcept {
    // The size is tested before c[0] is read, so empty text is refused without an access. It
    // counts bytes, not characters.
    if (c.size() != 7 || c[0] != '#') return false;
    for (std::size_t k = 1; k < 7; ++k)
        if (!is_hex_digit(c[k])) return false;
    return true;
}

// A code key must read as a signed 64-bit integer and print back as itself.
void check_code_key(const std::string& key) {
    const auto parsed = parse_i64(key);
    if (!parsed.ok())
        throw GeoError::parse(fmt::format("attribute code key '{}' must be a canonical integer string", key));
    // Parsing alone would let several spellings stand for one number: "007" parses as 7 and prints
    // as "7", which differs from the key and is refused. Each number thus has a single key.
    const std::string canonical = std::to_string(parsed.value);
    if (canonical != key)
        throw GeoError::parse(
            fmt::format("attribute code key '{}' must be canonical integer string '{}'", key, canonical));
}

void trim_in_place(std::string& s) {
    const std::string_view t = trim(s);
    // t views the characters of s, so the shortened text is built as a separate string before s is
    // overwritten.
    if (t.size() != s.size()) s = std::string(t);
}

}  // namespace

CodeRecord CodeRecord::make(std::optional<std::string> label, std::optional<std::string> color) {
    // Done before validation, so a refused colour appears in the message with its letters already
    // upper-cased.
    if (color) *color = to_ascii_upper(*color);
    CodeRecord r{std::move(label), std::move(color)};
    r.validate();
    return r;
}

void CodeRecord::validate() const {
    if (label && !non_empty_trimmed(*label))
        throw GeoError::parse("attribute code label must be null or a non-empty, trimmed string");
    if (color && !is_rgb_color(*color))
        throw GeoError::parse(fmt::format("attribute code color '{}' must be #RRGGBB or null", *color));
}

AttributeMetadata AttributeMetadata::make(std::string id, std::string label, AttributeKind kind,
                                          std::optional<std::string> units, std::optional<CodeMap> codes) {
    AttributeMetadata m{std::move(id), std::move(label), kind, std::move(units), std::move(codes)};
    m.validate();
    return m;
}

AttributeMetadata AttributeMetadata::continuous(std::string name) {
    // The copy must be made first, because the next line moves name into the id.
    std::string label = name;
    return make(std::move(name), std::move(label), AttributeKind::Continuous, std::nullopt, std::nullopt);
}

void AttributeMetadata::validate() const {
    if (!non_empty_trimmed(id) || !non_empty_trimmed(label))
        throw GeoError::parse("attribute metadata id and label must be non-empty, trimmed strings");
    if (units && !non_empty_trimmed(*units))
        throw GeoError::parse("attribute metadata units must be null or a non-empty, trimmed string");
    if (!codes) return;
    // What counts is that the optional is set, so an empty table is refused here as well.
    if (kind == AttributeKind::Continuous) throw GeoError::parse("continuous attribute metadata must use codes=null");
    // Each entry is checked completely before the next: a bad record in the first entry is
    // reported ahead of a bad key in the second.
    for (const auto& [key, record] : *codes) {
        check_code_key(key);
        record.validate();
    }
}

void AttributeMetadata::migrate_persisted_text() {
    trim_in_place(label);
    if (units) trim_in_place(*units);
    if (!codes) return;
    for (auto it = codes->begin(); it != codes->end(); ++it) {
        // Only the record is changed in place; the key stays fixed, so lookups by key keep
        // working.
        CodeRecord& r = it.value();
        if (r.label) trim_in_place(*r.label);
        if (r.color) *r.color = to_ascii_upper(*r.color);
    }
}

// ---- records ----

void encode_record(serial::Encoder& e, const CodeRecord& r) {
    e.opt_text(r.label);
    e.opt_text(r.color);
}

void encode_record(serial::Encoder& e, const AttributeMetadata& m) {
    e.text(m.id);
    e.text(m.label);
    e.u32(static_cast<std::uint32_t>(m.kind));
    e.opt_text(m.units);
    // The tag keeps an absent table apart from an empty one, which is written as a set tag
    // followed by a count of 0.
    e.opt_tag(m.codes.has_value());
    if (m.codes) {
        e.u64(m.codes->size());
        for (const auto& [key, record] : *m.codes) {
            e.text(key);
            encode_record(e, record);
        }
    }
}

void encode_record(serial::Encoder& e, const GridLane& lane) {
    encode_record(e, lane.metadata);
    e.dense2d(lane.values);
}

void encode_record(serial::Encoder& e, const ListLane& lane) {
    encode_record(e, lane.metadata);
    e.f64_list(lane.values);
}

// The unnamed second argument selects the overload, since functions cannot be overloaded on their
// return type alone.
CodeRecord decode_record(serial::Decoder& d, std::type_identity<CodeRecord>) {
    CodeRecord r;
    r.label = d.opt_text();
    r.color = d.opt_text();
    return r;
}

AttributeMetadata decode_record(serial::Decoder& d, std::type_identity<AttributeMetadata>) {
    AttributeMetadata m;
    m.id = d.text();
    m.label = d.text();
    // An index of 2 or more is refused before the cast, so kind ends up as one of the two declared
    // values.
    m.kind = static_cast<AttributeKind>(d.variant(2));
    m.units = d.opt_text();
    if (d.opt_tag()) {
        // An entry takes at least its key's length and the record's two tag bytes.
        const std::uint64_t n = d.count(10);
        CodeMap codes;
        // This is room only; repeated keys leave the map with fewer than n entries.
        codes.reserve(serial::reserve_hint<CodeMap::value_type>(n));
        for (std::uint64_t k = 0; k < n; ++k) {
            std::string key = d.text();
            // A repeated key keeps its first place and takes the last value.
            codes.insert_or_assign(std::move(key), decode_record(d, std::type_identity<CodeRecord>{}));
        }
        // Assigned even when n is 0, so a stored empty table does not come back as an absent one.
        m.codes = std::move(codes);
    }
    return m;
}

// Neither the metadata rules nor the whole-number rule for categorical values is applied while
// reading a lane.
GridLane decode_record(serial::Decoder& d, std::type_identity<GridLane>) {
    GridLane lane;
    lane.metadata = decode_record(d, std::type_identity<AttributeMetadata>{});
    lane.values = d.dense2d();
    return lane;
}

ListLane decode_record(serial::Decoder& d, std::type_identity<ListLane>) {
    ListLane lane;
    lane.metadata = decode_record(d, std::type_identity<AttributeMetadata>{});
    lane.values = d.f64_list();
    return lane;
}

}  // namespace revazuv
