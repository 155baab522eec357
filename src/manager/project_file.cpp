// The project file: save, open, inspect, split and export.
//
// Saving turns every dataset into a section through its own record, adds the model
// sections and asset frames, builds the manifest and hands everything to the
// container, which compresses each section and replaces the target in one rename.
// Opening reads the manifest, checks the section names and rebuilds every dataset; a
// project is returned only when every section was read.
#include "manager/project_file.hpp"

#include <algorithm>
#include <chrono>
#include <iterator>
#include <functional>
#include <span>
#include <string_view>
#include <unordered_map>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "core/surface/surface_record.hpp"
#include "core/well/well_record.hpp"
#include "foundation/error.hpp"
#include "foundation/text.hpp"
#include "io/serial.hpp"
#include "manager/project.hpp"

namespace revazuv {

namespace project {

void migrate_gate(std::uint32_t app_version) {
    if (app_version == 0) throw GeoError::parse(".oproj element schema v0 is unsupported (reads v1 and v2)");
    if (app_version > kAppVersion)
        throw GeoError::parse(fmt::format(
            ".oproj element schema v{} is newer than this revazUV (reads \u2264 v{}) \u2014 upgrade revazUV",
            app_version, kAppVersion));
}

void refuse_newer(std::uint32_t app_version) {
    if (app_version > kAppVersion) migrate_gate(app_version);
}

std::uint64_t now_secs() {
    const auto secs =
        std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch()).count();
    return secs < 0 ? 0 : static_cast<std::uint64_t>(secs);
}

}  // namespace project

namespace {

using json = nlohmann::json;

constexpr std::string_view kDisplayNameWhat = "display name";
constexpr std::string_view kCrsWhat = "CRS";

// The JSON library's message without its "[json.exception.<kind>.<id>] " tag.
std::string_view json_detail(const json::exception& e) {
    std::string_view text = e.what();
    if (const std::size_t close = text.find("] "); text.starts_with("[json.exception.") && close != text.npos)
        text.remove_prefix(close + 2);
    return text;
}

// ---- manifest reading ----------------------------------------------------------------

// The manifest value the container carries. The container wrote it from a parsed value,
// so it always reads; a failure would be a damaged header and is reported as such.
json parse_manifest(const std::string& app) {
    try {
        return json::parse(app);
    } catch (const json::exception& e) {
        throw GeoError::parse(fmt::format(".oproj manifest is not valid JSON: {}", json_detail(e)));
    }
}

// The member of that key, or none when it is missing or the manifest is no object.
const json* member(const json& manifest, std::string_view key) {
    if (!manifest.is_object()) return nullptr;
    auto it = manifest.find(key);
    return it == manifest.end() ? nullptr : &*it;
}

std::optional<std::string> project_text_from_json(const json& manifest, std::string_view key, std::string_view what) {
    const json* v = member(manifest, key);
    if (!v || v->is_null()) return std::nullopt;
    if (!v->is_string()) throw GeoError::parse(fmt::format(".oproj manifest {} must be a string or null", what));
    std::optional<std::string> text(std::string(trim(v->get_ref<const std::string&>())));
    project::validate_optional_project_text(text, what);
    return text;
}

std::optional<std::string> project_unit_text_from_json(const json& manifest) {
    const json* v = member(manifest, "unit");
    if (!v || v->is_null()) return std::nullopt;
    if (!v->is_string()) throw GeoError::parse(".oproj manifest unit must be a string");
    std::string text(trim(v->get_ref<const std::string&>()));
    if (text.empty()) throw GeoError::parse(".oproj manifest unit must be a non-empty, trimmed string");
    return text;
}

Unit project_unit_from_json(const json& manifest) {
    const auto text = project_unit_text_from_json(manifest);
    const auto unit = text ? unit_from_variant_name(*text) : std::nullopt;
    if (!unit) throw GeoError::parse(".oproj manifest missing/invalid unit");
    return *unit;
}

// A list of strings; any other shape reads as an empty list.
std::vector<std::string> string_list_from_json(const json& manifest, std::string_view key) {
    const json* v = member(manifest, key);
    std::vector<std::string> out;
    if (!v || !v->is_array()) return out;
    for (const auto& item : *v)
        if (!item.is_string()) return {};
    out.reserve(v->size());
    for (const auto& item : *v) out.push_back(item.get<std::string>());
    return out;
}

// A list of two-string lists; any other shape reads as an empty list.
std::vector<StratHintPair> pair_list_from_json(const json& manifest, std::string_view key) {
    const json* v = member(manifest, key);
    std::vector<StratHintPair> out;
    if (!v || !v->is_array()) return out;
    for (const auto& item : *v)
        if (!item.is_array() || item.size() != 2 || !item[0].is_string() || !item[1].is_string()) return {};
    out.reserve(v->size());
    for (const auto& item : *v) out.emplace_back(item[0].get<std::string>(), item[1].get<std::string>());
    return out;
}

// A non-negative whole number; anything else (negative, fractional, another type) is none.
std::optional<std::uint64_t> seconds_from_json(const json& manifest, std::string_view key) {
    const json* v = member(manifest, key);
    if (!v || !v->is_number_unsigned()) return std::nullopt;
    return v->get<std::uint64_t>();
}

// ---- saving --------------------------------------------------------------------------

// The word for the element family a section kind belongs to, as the save refusal names it.
std::string_view family_word(std::string_view kind) {
    if (kind == project::kKindWell) return "well";
    if (kind == project::kKindPoints) return "point set";
    if (kind == project::kKindPolygons) return "polygon set";
    if (kind == project::kKindModel) return "model section";
    if (kind == project::kKindAsset) return "asset";
    if (kind == project::kKindSurface || kind == project::kKindStructuredMesh || kind == project::kKindTriSurface)
        return "surface";
    return kind;  // a section kept from a file, of a kind this library does not know
}

// Walks keys in save order and refuses the first one that begins with the asset prefix.
template <class Map>
void check_reserved(const Map& map) {
    for (const auto& [key, value] : map)
        if (std::string_view(key).starts_with(project::kAssetPrefix))
            throw GeoError::parse(
                fmt::format("project element name '{}' uses reserved prefix '{}'", key, project::kAssetPrefix));
}

// A file whose section names repeat cannot be opened again, so a save refuses such a
// project before anything is written. Names repeat across families that are kept
// apart in memory (a well and a point set of one name, say).
class NameRegistry {
public:
    void add(const std::string& name, std::string_view kind) {
        auto [it, fresh] = seen_.try_emplace(name, kind);
        if (!fresh)
            throw GeoError::parse(fmt::format(
                "project element name '{}' is used by both a {} and a {}; a project file needs unique names, "
                "rename one before saving",
                name, family_word(it->second), family_word(kind)));
    }
    template <class Map>
    void add_all(const Map& map, std::string_view kind) {
        for (const auto& [key, value] : map) add(key, kind);
    }

private:
    std::unordered_map<std::string_view, std::string_view> seen_;
};

// The manifest keys this library reads and writes; any other is a newer writer's.
constexpr std::string_view kManifestKeys[] = {"created", "crs",         "display_name", "modified", "revazuv_version",
                                              "owner",   "strat_hints", "strat_order",  "tags",     "unit"};

bool known_manifest_key(std::string_view key) {
    return std::find(std::begin(kManifestKeys), std::end(kManifestKeys), key) != std::end(kManifestKeys);
}

// The members of a manifest this library does not know, as compact JSON of one object.
std::string unknown_members(const json& manifest) {
    json out = json::object();
    if (manifest.is_object())
        for (auto it = manifest.begin(); it != manifest.end(); ++it)
            if (!known_manifest_key(it.key())) out[it.key()] = it.value();
    return out.dump();
}

json manifest_json(const GeoData& p, std::uint64_t now) {
    auto opt_text = [](const std::optional<std::string>& s) { return s ? json(*s) : json(nullptr); };
    json hints = json::array();
    for (const auto& [above, below] : p.strat_hints()) hints.push_back(json::array({above, below}));
    json m = json::object();
    m["created"] = p.created().value_or(now);
    m["crs"] = opt_text(p.crs());
    m["display_name"] = opt_text(p.display_name());
    m["modified"] = now;
    m["revazuv_version"] = std::string(project::kLibraryVersion);
    m["owner"] = opt_text(p.owner());
    m["strat_hints"] = std::move(hints);
    m["strat_order"] = p.strat_order();
    m["tags"] = p.tags();
    m["unit"] = std::string(unit_variant_name(p.unit()));
    return m;
}

std::string manifest_text(const json& manifest) {
    try {
        return manifest.dump();
    } catch (const json::exception& e) {
        // A text of the project that is not UTF-8 cannot go into the manifest.
        throw GeoError::parse(fmt::format("project manifest cannot be written: {}", json_detail(e)));
    }
}

format::Entry entry_of(std::string_view kind, const std::string& name, const std::vector<std::string>& tags,
                       std::uint32_t version) {
    return format::Entry{std::string(kind), name, tags, version, 0, 0};
}

// The length of a dataset's payload, from the encoding's counting pass (which visits
// the record's fields, not its values).
template <class T>
std::uint64_t payload_length(const T& record) {
    serial::Encoder counter;
    encode_record(counter, record);
    return counter.size();
}

// A dataset's payload as the container takes it, written straight into a buffer of the
// length counted when the save was planned (the bytes of record.to_section(), whose
// kind and version the planned entry names).
template <class T>
format::Payload dataset_payload(const T& record, std::uint64_t length) {
    serial::Encoder writer(static_cast<std::size_t>(length));
    encode_record(writer, record);
    return format::Payload::own(writer.take());
}

// ---- opening -------------------------------------------------------------------------

void restore_element_tags(GeoData& p, const std::string& name, std::vector<std::string> tags) {
    if (!tags.empty()) p.set_element_tags(name, std::move(tags));
}

// Refuses a file whose section names repeat, whatever the kinds, before any section
// is decoded.
void check_unique_section_names(const format::Header& header) {
    std::unordered_map<std::string_view, bool> seen;
    seen.reserve(header.sections.size());
    for (const auto& e : header.sections)
        if (!seen.try_emplace(e.name, true).second)
            throw GeoError::parse(fmt::format(".oproj contains duplicate physical section name '{}'", e.name));
}

format::Reader open_container(const std::string& path) {
    return with_tools([&] { return format::open(path); });
}

}  // namespace

void GeoData::save(const std::string& path) const {
    project::validate_optional_project_text(display_name_, kDisplayNameWhat);
    project::validate_optional_project_text(crs_, kCrsWhat);

    check_reserved(surfaces_);
    check_reserved(structured_surfaces_);
    check_reserved(tri_surfaces_);
    check_reserved(wells_);
    check_reserved(points_);
    check_reserved(polygons_);
    check_reserved(model_sections_);

    NameRegistry names;
    for (const auto& name : surface_order_) {
        if (!surface_ref(name))
            throw GeoError::not_found(fmt::format("surface order references missing surface '{}'", name));
        names.add(name, project::kKindSurface);
    }
    names.add_all(wells_, project::kKindWell);
    names.add_all(points_, project::kKindPoints);
    names.add_all(polygons_, project::kKindPolygons);
    names.add_all(model_sections_, project::kKindModel);
    for (const auto& [name, section] : opaque_sections_) names.add(name, section.kind);
    for (const auto& [name, asset] : assets_) project::validate_asset_name(name);

    // Every entry is known before anything is encoded: the container lays out the
    // header from them, then asks for one section's bytes at a time and writes them
    // before the next is encoded, so a save holds one encoded section beside the project.
    const std::size_t count = surface_order_.size() + wells_.size() + points_.size() + polygons_.size() +
                              model_sections_.size() + assets_.size() + opaque_sections_.size();
    std::vector<format::Planned> plan;
    std::vector<std::function<format::Payload()>> bytes;
    plan.reserve(count);
    bytes.reserve(count);
    auto tags_of = [this](const std::string& name) {
        auto it = element_tags_.find(name);
        return it == element_tags_.end() ? std::vector<std::string>{} : it->second;
    };
    // Payload lengths go with the entries: they let the container compress the small
    // sections first and foresee the header's length (see format::write).
    auto dataset = [&](std::string_view kind, const std::string& name, const auto& record) {
        const std::uint64_t length = payload_length(record);
        plan.push_back({entry_of(kind, name, tags_of(name), project::kElementVersion), false, length});
        bytes.push_back([&record, length] { return dataset_payload(record, length); });
    };
    for (const auto& name : surface_order_) {
        if (const Surface* s = surface(name))
            dataset(project::kKindSurface, name, *s);
        else if (const StructuredMeshSurface* m = structured_surface(name))
            dataset(project::kKindStructuredMesh, name, *m);
        else
            dataset(project::kKindTriSurface, name, *tri_surface(name));
    }
    for (const auto& [name, w] : wells_) dataset(project::kKindWell, name, w);
    for (const auto& [name, set] : points_) dataset(project::kKindPoints, name, set);
    for (const auto& [name, set] : polygons_) dataset(project::kKindPolygons, name, set);
    for (const auto& [name, m] : model_sections_) {
        plan.push_back({entry_of(project::kKindModel, name, m.tags, m.version), false, m.bytes.size()});
        bytes.push_back([&m = m] { return format::Payload::view(m.bytes); });
    }
    for (const auto& [name, asset] : assets_) {
        plan.push_back({entry_of(project::kKindAsset, name, asset.tags, asset.version), false,
                        project::asset_section_length(asset)});
        // A payload kept from a file is handed out where it lies; a new frame is built.
        bytes.push_back([&asset = asset] {
            return asset.stored_payload
                       ? format::Payload::view(*asset.stored_payload)
                       : format::Payload::own(project::encode_asset_payload(asset.envelope, asset.data));
        });
    }
    for (const auto& [name, section] : opaque_sections_) {
        plan.push_back({entry_of(section.kind, name, section.tags, section.version), true, {}});
        plan.back().entry.size = section.stored.size();
        bytes.push_back([&section = section] { return format::Payload::view(section.stored); });
    }

    const std::uint64_t now = project::now_secs();
    json members = manifest_json(*this, now);
    // What a newer writer stored in the manifest goes back as it came.
    const json unknown = parse_manifest(unknown_manifest_);
    for (auto it = unknown.begin(); it != unknown.end(); ++it)
        if (!known_manifest_key(it.key())) members[it.key()] = it.value();
    const std::string manifest = manifest_text(members);
    with_tools(
        [&] { format::write(path, manifest, project::kAppVersion, plan, [&](std::size_t k) { return bytes[k](); }); });
}

void GeoData::keep_opaque_section(const std::string& name, OpaqueSection section) {
    opaque_sections_.insert_or_assign(name, std::move(section));
}

GeoData GeoData::open(const std::string& path) {
    format::Reader reader = open_container(path);
    project::migrate_gate(reader.app_version());
    const json manifest = parse_manifest(reader.header().app);

    GeoData p(project_unit_from_json(manifest));
    p.set_display_name(project_text_from_json(manifest, "display_name", kDisplayNameWhat));
    p.set_crs(project_text_from_json(manifest, "crs", kCrsWhat));
    if (const json* owner = member(manifest, "owner"); owner && owner->is_string())
        p.set_owner(owner->get<std::string>());
    p.set_tags(string_list_from_json(manifest, "tags"));
    p.set_created(seconds_from_json(manifest, "created"));
    for (auto& [above, below] : pair_list_from_json(manifest, "strat_hints"))
        p.add_strat_hint(std::move(above), std::move(below));
    p.set_strat_order(string_list_from_json(manifest, "strat_order"));
    p.unknown_manifest_ = unknown_members(manifest);

    const auto& entries = reader.header().sections;
    check_unique_section_names(reader.header());
    for (std::size_t k = 0; k < entries.size(); ++k) {
        const format::Entry& e = entries[k];
        const std::string_view kind = e.kind;
        const bool known = kind == project::kKindWell || kind == project::kKindPoints ||
                           kind == project::kKindPolygons || kind == project::kKindSurface ||
                           kind == project::kKindTriSurface || kind == project::kKindStructuredMesh ||
                           kind == project::kKindModel || kind == project::kKindAsset;
        if (!known) {
            // A kind this library does not know (a newer writer's): kept as stored, to
            // be written back unchanged.
            p.keep_opaque_section(
                e.name, OpaqueSection{e.kind, e.tags, e.version, with_tools([&] { return reader.raw_at(k); })});
            continue;
        }
        format::Section s = with_tools([&] { return reader.read_at(k); });
        const std::string& name = e.name;
        if (kind == project::kKindModel) {
            p.put_model_section(name, std::move(s.tags), s.version, std::move(s.data));
        } else if (kind == project::kKindAsset) {
            p.restore_asset(name, project::asset_from_section(name, std::move(s.tags), s.version, s.data));
        } else {
            if (kind == project::kKindWell)
                p.insert_well(name, Well::from_payload(s.version, s.data));
            else if (kind == project::kKindPoints)
                p.insert_points(name, PointSet::from_payload(s.version, s.data));
            else if (kind == project::kKindPolygons)
                p.insert_polygons(name, PolygonSet::from_payload(s.version, s.data));
            else if (kind == project::kKindSurface)
                p.insert_surface(name, Surface::from_payload(s.version, s.data));
            else if (kind == project::kKindTriSurface)
                p.insert_tri_surface(name, TriSurface::from_payload(s.version, s.data));
            else
                p.insert_structured_surface(name, StructuredMeshSurface::from_payload(s.version, s.data));
            restore_element_tags(p, name, std::move(s.tags));
        }
    }
    return p;
}

ProjectSummary GeoData::inspect(const std::string& path) {
    format::Reader reader = open_container(path);
    const json manifest = parse_manifest(reader.header().app);
    ProjectSummary out;
    out.display_name = project_text_from_json(manifest, "display_name", kDisplayNameWhat);
    out.crs = project_text_from_json(manifest, "crs", kCrsWhat);
    if (const json* owner = member(manifest, "owner"); owner && owner->is_string())
        out.owner = owner->get<std::string>();
    out.tags = string_list_from_json(manifest, "tags");
    out.created = seconds_from_json(manifest, "created");
    out.modified = seconds_from_json(manifest, "modified");
    out.unit = project_unit_text_from_json(manifest);
    out.elements.reserve(reader.header().sections.size());
    for (const auto& e : reader.header().sections) out.elements.emplace_back(e.kind, e.name);
    return out;
}

namespace {

bool contains(std::span<const std::string> list, std::string_view value) {
    for (const auto& item : list)
        if (item == value) return true;
    return false;
}

// Copies the sections that pass the test, each entry's own stored bytes, so a file
// holding two sections of one name still gets each one's payload.
void copy_sections(const std::string& src, const std::string& dst,
                   const std::function<bool(const format::Entry&)>& keep) {
    project::refuse_newer(open_container(src).app_version());
    with_tools([&] { format::filter_to(src, dst, keep); });
}

}  // namespace

void GeoData::split(const std::string& src, const std::string& dst, std::span<const std::string> names) {
    copy_sections(src, dst, [&](const format::Entry& e) {
        if (contains(names, e.name)) return true;
        const std::string_view name = e.name;
        return e.kind == project::kKindAsset && name.starts_with(project::kAssetPrefix) &&
               contains(names, name.substr(project::kAssetPrefix.size()));
    });
}

void GeoData::export_(const std::string& src, const std::string& dst, std::span<const std::string> tags) {
    copy_sections(src, dst, [&](const format::Entry& e) {
        for (const auto& tag : e.tags)
            if (contains(tags, tag)) return true;
        return false;
    });
}

}  // namespace revazuv
