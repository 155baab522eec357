/*
 * Turns the three surface kinds into section payloads and rebuilds them from stored ones. Writing
 * runs from to_section through serial::to_bytes to an encode_record overload, which emits the
 * fields in a fixed order. Reading picks a function by schema version, takes the fields in that
 * same order, calls finish() to refuse leftover bytes, and then checks the content. The two mesh
 * kinds share templates that draw their differences from MeshKind. Refusals of content carry the
 * decoder's prefix in mesh_v2 but not in the regular readers, and mesh_v1 has it for the shell
 * alone.
 */
#include "core/surface/surface_record.hpp"

#include <fmt/format.h>

#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <vector>

#include "core/persist.hpp"
#include "foundation/error.hpp"
#include "foundation/text.hpp"

namespace revazuv {

static_assert(Persistable<Surface>);
static_assert(Persistable<StructuredMeshSurface>);
static_assert(Persistable<TriSurface>);

namespace {

using serial::Decoder;
using serial::Encoder;

// Smallest encoded size of one lane-map entry: the name's length, the metadata (two
// text lengths, the kind, two tag bytes) and then a grid array header (version byte,
// three counts) or a list count.
constexpr std::size_t kMetadataMinBytes = 8 + 8 + 4 + 1 + 1;
constexpr std::size_t kGridArrayMinBytes = 1 + 8 + 8 + 8;
// With empty texts and an empty array this is 8 + 22 + 25 = 55 bytes; the list form below is 8 +
// 22 + 8 = 38. These are lower bounds for Decoder::count, so a change to the encoded layout must
// be matched here or valid short records could be refused.
constexpr std::size_t kGridLaneEntryMinBytes = 8 + kMetadataMinBytes + kGridArrayMinBytes;
constexpr std::size_t kListLaneEntryMinBytes = 8 + kMetadataMinBytes + 8;
constexpr std::size_t kGridEntryV1MinBytes = 8 + kGridArrayMinBytes;
constexpr std::size_t kListEntryV1MinBytes = 8 + 8;

// ---- writing ----

// The decoder refuses text that is not UTF-8, so a record holding such text could be
// written but never read back. Checked once, in the counting pass of the encoder.
void check_text(const Encoder& e, std::string_view s, const char* what) {
    if (!e.writing() && !is_valid_utf8(s)) throw GeoError::parse(fmt::format("serialize: {} is not valid UTF-8", what));
}

void check_history(const Encoder& e, const OperationHistory& h, const char* what) {
    for (const auto& entry : h.entries()) check_text(e, entry, what);
}

// Covers id, label, units and the code table with its optional labels and colors. A text field
// added to the metadata needs a check here as well, or its bad text would surface on reading
// instead of writing.
void check_metadata(const Encoder& e, const AttributeMetadata& m) {
    check_text(e, m.id, "attribute metadata");
    check_text(e, m.label, "attribute metadata");
    if (m.units) check_text(e, *m.units, "attribute metadata");
    if (!m.codes) return;
    for (const auto& [key, record] : *m.codes) {
        check_text(e, key, "attribute metadata");
        if (record.label) check_text(e, *record.label, "attribute metadata");
        if (record.color) check_text(e, *record.color, "attribute metadata");
    }
}

// The edge is encoded by the shell itself, so its texts have to be checked before shell.encode is
// called.
void check_edge(const Encoder& e, const PolygonSet& edge) {
    for (const auto& [name, values] : edge.attrs) check_text(e, name, "edge polygon attribute name");
    check_history(e, edge.history, "edge polygon history entry");
}

void write_metadata(Encoder& e, const std::optional<AttributeMetadata>& m) {
    e.opt_tag(m.has_value());
    if (m) {
        check_metadata(e, *m);
        encode_record(e, *m);
    }
}

template <class Lane>
void write_lanes(Encoder& e, const OrderedMap<std::string, Lane>& lanes) {
    // The count comes first and the lanes follow in map order, which is how the lane order
    // survives. The name is stored beside the lane's metadata id, and the readers require the two
    // to agree.
    e.u64(lanes.size());
    for (const auto& [name, lane] : lanes) {
        check_text(e, name, "lane name");
        check_metadata(e, lane.metadata);
        e.text(name);
        encode_record(e, lane);
    }
}

void write_history(Encoder& e, const OperationHistory& h) {
    check_history(e, h, "history entry");
    e.history(h);
}

// ---- reading ----

// Runs f; a core error it raises becomes the decoder's parse error "deserialize: {}"
// holding the error's whole text. Errors that already are decoder errors are raised
// outside f.
template <class F>
decltype(auto) inside_decoding(F&& f) {
    try {
        return f();
    } catch (const GeoError& err) {
        // For example, "geometry mismatch: x" leaves here as "parse error: deserialize: geometry
        // mismatch: x". A decoder error raised within f would get the prefix twice.
        Decoder::fail(err.what());
    }
}

AttributeMetadata read_metadata(Decoder& d) { return decode_record(d, std::type_identity<AttributeMetadata>{}); }

std::optional<AttributeMetadata> read_opt_metadata(Decoder& d) {
    if (!d.opt_tag()) return std::nullopt;
    return read_metadata(d);
}

// A counted map of name and record; a repeated name keeps the first place and the
// last record.
template <class T, class Read>
OrderedMap<std::string, T> read_map(Decoder& d, std::size_t min_entry_bytes, Read read) {
    const std::uint64_t n = d.count(min_entry_bytes);
    OrderedMap<std::string, T> out;
    for (std::uint64_t k = 0; k < n; ++k) {
        // The name is read in its own statement because C++ leaves the evaluation order of call
        // arguments open; reading both inside the call could take the record before its name.
        std::string name = d.text();
        // Entries a=1, b=2, a=3 give the map a=3, b=2.
        out.insert_or_assign(std::move(name), read(d));
    }
    return out;
}

// Must run before validate(), which refuses untrimmed text that this step can still repair. Lane
// names are left as stored.
void migrate(std::optional<AttributeMetadata>& primary, auto& lanes) {
    if (primary) primary->migrate_persisted_text();
    for (auto it = lanes.begin(); it != lanes.end(); ++it) it.value().metadata.migrate_persisted_text();
}

// Both overloads return a view into the argument, which has to outlive it. They let the same value
// check serve grids and plain lists.
std::span<const double> flat(const Array2D<double>& a) noexcept { return a.vec(); }
std::span<const double> flat(const std::vector<double>& v) noexcept { return v; }

[[noreturn]] void unsupported_schema(const char* kind, std::uint32_t version) {
    throw GeoError::parse(fmt::format("unsupported {} element schema v{}", kind, version));
}

// ---- the regular surface ----

Surface regular_v2(std::span<const std::uint8_t> payload) {
    Decoder d(payload);
    Surface s;
    s.geom = d.grid_geometry();
    s.values = d.dense2d();
    s.primary_metadata = read_opt_metadata(d);
    s.attributes = read_map<GridLane>(d, kGridLaneEntryMinBytes,
                                      [](Decoder& dd) { return decode_record(dd, std::type_identity<GridLane>{}); });
    // The fields are filled in directly, without make or the setters, so the stored history stays
    // as it was and gains no entries from reading.
    s.history = d.history();
    // Leftover bytes are reported before any complaint about the content.
    d.finish();

    // Every operation on a surface indexes its layers by the geometry's counts: a
    // record whose arrays are shaped otherwise is refused here, never stored.
    surface::check_shape("Surface::new", s.geom, s.values);
    migrate(s.primary_metadata, s.attributes);
    if (s.primary_metadata) {
        // Metadata is validated before the values are judged by it; a categorical kind, for
        // instance, admits integers and NaN but not 0.5.
        s.primary_metadata->validate();
        attribute::check_values(*s.primary_metadata, flat(s.values));
    }
    for (const auto& [name, lane] : s.attributes) {
        // The label names the setter so that a misshapen lane gives a message in the setter's
        // name, although the lane was put in the map directly.
        surface::check_shape("Surface::set_attr_with_metadata", s.geom, lane.values);
        lane.metadata.validate();
        attribute::check_id_matches(lane.metadata, name);
        attribute::check_values(lane.metadata, flat(lane.values));
    }
    return s;
}

Surface regular_v1(std::span<const std::uint8_t> payload) {
    Decoder d(payload);
    const Lattice geom = d.grid_geometry();
    Array2D<double> values = d.dense2d();
    auto lanes = read_map<Array2D<double>>(d, kGridEntryV1MinBytes, [](Decoder& dd) { return dd.dense2d(); });
    OperationHistory history = d.history();
    d.finish();

    Surface s = Surface::make(geom, std::move(values));
    // set_attr supplies the metadata that version 1 lacks and applies its own checks; its errors
    // leave without the decoding prefix.
    for (auto it = lanes.begin(); it != lanes.end(); ++it) s.set_attr(it->first, std::move(it.value()));
    // Assigned last, because make records "surface.new" and the stored history has to replace
    // whatever rebuilding added.
    s.history = std::move(history);
    return s;
}

// ---- the mesh kinds ----

// What differs between the structured and the triangulated surface.
template <class S>
struct MeshKind;

// write_mesh_surface, mesh_v2 and mesh_v1 take their kind-specific steps from here. A member those
// templates use has to exist in both specializations.
template <>
struct MeshKind<StructuredMeshSurface> {
    using Shell = StructuredShell;
    using Values = Array2D<double>;
    using Lane = GridLane;
    static constexpr const char* kind = surface_record::kStructuredKind;
    static constexpr std::size_t lane_entry_min = kGridLaneEntryMinBytes;
    static constexpr std::size_t v1_entry_min = kGridEntryV1MinBytes;

    static void write_shell(Encoder& e, const StructuredShell& shell) {
        check_edge(e, shell.edge());
        shell.encode(e);
    }
    static void write_values(Encoder& e, const Values& v) { e.dense2d(v); }
    static std::shared_ptr<const StructuredShell> read_shell(Decoder& d) {
        // Decoding stays outside inside_decoding because its errors already carry the prefix; the
        // wrapper is for try_from, which checks the decoded data.
        StructuredShellData data = StructuredShellData::decode(d);
        return inside_decoding(
            [&] { return std::make_shared<const StructuredShell>(StructuredShell::try_from(std::move(data))); });
    }
    static Values read_values(Decoder& d) { return d.dense2d(); }
};

// Values and lanes are flat lists with one entry per shell node, so from_shell refuses 5 values
// for 6 nodes.
template <>
struct MeshKind<TriSurface> {
    using Shell = MeshShell;
    using Values = std::vector<double>;
    using Lane = ListLane;
    static constexpr const char* kind = surface_record::kTriKind;
    static constexpr std::size_t lane_entry_min = kListLaneEntryMinBytes;
    static constexpr std::size_t v1_entry_min = kListEntryV1MinBytes;

    static void write_shell(Encoder& e, const MeshShell& shell) {
        check_edge(e, shell.edge());
        shell.encode(e);
    }
    static void write_values(Encoder& e, const Values& v) { e.f64_list(v); }
    static std::shared_ptr<const MeshShell> read_shell(Decoder& d) {
        MeshShellData data = MeshShellData::decode(d);
        return inside_decoding([&] { return std::make_shared<const MeshShell>(MeshShell::try_from(std::move(data))); });
    }
    static Values read_values(Decoder& d) { return d.f64_list(); }
};

template <class S>
void write_mesh_surface(Encoder& e, const S& s) {
    using K = MeshKind<S>;
    // Checked before the shell is dereferenced; a surface with a null shell has no record.
    if (!s.shell) throw InternalError(fmt::format("{} surface without a shell", K::kind));
    K::write_shell(e, *s.shell);
    K::write_values(e, s.values);
    write_metadata(e, s.primary_metadata);
    write_lanes(e, s.attributes);
    write_history(e, s.history);
}

template <class S>
S mesh_v2(std::span<const std::uint8_t> payload) {
    using K = MeshKind<S>;
    Decoder d(payload);
    // The shell is rebuilt and checked before the next field is read, so a bad shell is reported
    // even when later parts are damaged too.
    auto shell = K::read_shell(d);
    typename K::Values values = K::read_values(d);
    std::optional<AttributeMetadata> primary = read_opt_metadata(d);
    auto lanes = read_map<typename K::Lane>(
        d, K::lane_entry_min, [](Decoder& dd) { return decode_record(dd, std::type_identity<typename K::Lane>{}); });
    OperationHistory history = d.history();
    d.finish();

    // The surface is rebuilt through its own checks while the record is read, so every
    // refusal arrives as a decoding failure.
    return inside_decoding([&] {
        migrate(primary, lanes);
        S s = S::from_shell(std::move(shell), std::move(values));
        if (primary) {
            primary->validate();
            // The check reads s.values because the local values were moved into the surface above.
            // The metadata is attached once it has passed.
            attribute::check_values(*primary, flat(s.values));
            s.primary_metadata = std::move(primary);
        }
        // The setter repeats the shape, id and value checks for each lane, and going in map order
        // keeps the stored lane order.
        for (auto it = lanes.begin(); it != lanes.end(); ++it)
            s.set_attr_with_metadata(it->first, std::move(it.value().values), std::move(it.value().metadata));
        // Comes after the setters so that the stored entries replace any that rebuilding left.
        s.history = std::move(history);
        return s;
    });
}

// Lanes are bare values here, and set_attr gives them their metadata. Rebuilding is not wrapped,
// so its errors keep their own text, while a refused shell still gets the prefix from read_shell.
template <class S>
S mesh_v1(std::span<const std::uint8_t> payload) {
    using K = MeshKind<S>;
    Decoder d(payload);
    auto shell = K::read_shell(d);
    typename K::Values values = K::read_values(d);
    auto lanes = read_map<typename K::Values>(d, K::v1_entry_min, [](Decoder& dd) { return K::read_values(dd); });
    OperationHistory history = d.history();
    d.finish();

    S s = S::from_shell(std::move(shell), std::move(values));
    for (auto it = lanes.begin(); it != lanes.end(); ++it) s.set_attr(it->first, std::move(it.value()));
    s.history = std::move(history);
    return s;
}

template <class S>
S mesh_from_payload(std::uint32_t version, std::span<const std::uint8_t> payload) {
    if (version == 2) return mesh_v2<S>(payload);
    if (version == 1) return mesh_v1<S>(payload);
    unsupported_schema(MeshKind<S>::kind, version);
}

// The kind is passed twice because it also serves as the section's name; the empty braces are the
// tags.
format::Section section(const char* kind, Bytes data) {
    return format::Section{kind, kind, {}, std::move(data), surface_record::kSchemaVersion};
}

}  // namespace

// ---- records ----

void encode_record(serial::Encoder& e, const Surface& s) {
    // This order is the format: regular_v2 reads the same sequence, so a field moved or added here
    // needs a new schema version and a reader for it.
    e.grid_geometry(s.geom);
    e.dense2d(s.values);
    write_metadata(e, s.primary_metadata);
    write_lanes(e, s.attributes);
    write_history(e, s.history);
}

void encode_record(serial::Encoder& e, const StructuredMeshSurface& s) { write_mesh_surface(e, s); }

void encode_record(serial::Encoder& e, const TriSurface& s) { write_mesh_surface(e, s); }

// ---- Persistable ----

std::string Surface::element_name() const { return surface_record::kSurfaceKind; }

format::Section Surface::to_section() const { return section(surface_record::kSurfaceKind, serial::to_bytes(*this)); }

Surface Surface::from_payload(std::uint32_t version, std::span<const std::uint8_t> payload) {
    // The version is settled before the payload is touched, so an unknown version gives the same
    // error whatever the bytes are.
    if (version == 2) return regular_v2(payload);
    if (version == 1) return regular_v1(payload);
    unsupported_schema(surface_record::kSurfaceKind, version);
}

std::string StructuredMeshSurface::element_name() const { return surface_record::kStructuredKind; }

format::Section StructuredMeshSurface::to_section() const {
    return section(surface_record::kStructuredKind, serial::to_bytes(*this));
}

StructuredMeshSurface StructuredMeshSurface::from_payload(std::uint32_t version,
                                                          std::span<const std::uint8_t> payload) {
    return mesh_from_payload<StructuredMeshSurface>(version, payload);
}

std::string TriSurface::element_name() const { return surface_record::kTriKind; }

format::Section TriSurface::to_section() const { return section(surface_record::kTriKind, serial::to_bytes(*this)); }

TriSurface TriSurface::from_payload(std::uint32_t version, std::span<const std::uint8_t> payload) {
    return mesh_from_payload<TriSurface>(version, payload);
}

}  // namespace revazuv
