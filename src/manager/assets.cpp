/*
 * Checks, frames and stores project assets, each a JSON envelope plus raw data bytes under a
 * slash-separated name. New assets pass strict checks before they enter the map, while assets read
 * from a section are checked more loosely and keep their original bytes. When a section is
 * written, those kept bytes are used if present, and otherwise a frame is built from the envelope
 * and data. The GeoData methods apply these rules around its asset map and also keep model
 * sections, which are stored without such checks.
 */
#include "manager/assets.hpp"

#include <cstring>
#include <limits>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "foundation/error.hpp"
#include "manager/project.hpp"
#include "manager/project_family.hpp"

namespace revazuv::project {

namespace {

using json = nlohmann::json;

// The array has exactly eight characters and no terminating zero, so sizeof gives the number of
// bytes to copy and compare.
constexpr char kMagic[8] = {'O', 'I', 'O', 'A', 'S', 'S', 'E', 'T'};
// Eight magic bytes plus the four-byte envelope length.
constexpr std::size_t kFrameHeader = 12;
constexpr std::size_t kMinNameBytes = 7;
// Both name limits count bytes, so a non-ASCII character in UTF-8 uses up more than one.
constexpr std::size_t kMaxNameBytes = 1024;
// Writing a value back is recursive; an envelope nested deeper than this is refused
// before it is written (a metadata object never comes near it).
constexpr std::size_t kMaxCanonicalDepth = 1000;

// The JSON reader's message without its "[json.exception....] " tag.
std::string reader_message(const json::exception& e) {
    // The view points into the exception's own text, so the result is copied out before it is
    // returned.
    std::string_view text = e.what();
    if (text.starts_with('[')) {
        std::size_t close = text.find("] ");
        if (close != std::string_view::npos) text.remove_prefix(close + 2);
    }
    return std::string(text);
}

// Turns the JSON library's exceptions into GeoError, so callers have one error type to handle.
json parse_envelope(std::string_view envelope) {
    try {
        return json::parse(envelope.begin(), envelope.end());
    } catch (const json::exception& e) {
        throw GeoError::parse(fmt::format("invalid asset envelope JSON: {}", reader_message(e)));
    }
}

// The raw token of the top-level member "schema_version" when the reader stored it as
// a floating value (the last occurrence, as in the parsed value). Lets a whole number
// too large for 64 bits be told apart from one written with a fraction or exponent.
class SchemaVersionToken : public nlohmann::json_sax<json> {
public:
    // Stays empty unless a floating value was seen for the member; the caller reads an empty token
    // as not a whole number.
    std::string raw;

    bool null() override { return value(); }
    bool boolean(bool) override { return value(); }
    bool number_integer(number_integer_t) override { return value(); }
    bool number_unsigned(number_unsigned_t) override { return value(); }
    bool number_float(number_float_t, const string_t& s) override {
        // The flag must be read before value() clears it.
        if (at_member_) raw = s;
        return value();
    }
    bool string(string_t&) override { return value(); }
    bool binary(binary_t&) override { return value(); }
    bool start_object(std::size_t) override {
        // The object itself is the value of the pending key, so the flag is cleared before going
        // deeper. Otherwise a number inside it could be taken for the member's own.
        value();
        ++depth_;
        return true;
    }
    bool key(string_t& k) override {
        // Depth 1 is the inside of the outermost object, so a key of the same name in a nested
        // object is ignored. Each key sets the flag anew.
        at_member_ = depth_ == 1 && k == "schema_version";
        return true;
    }
    bool end_object() override {
        --depth_;
        return true;
    }
    bool start_array(std::size_t) override {
        value();
        ++depth_;
        return true;
    }
    bool end_array() override {
        --depth_;
        return true;
    }
    bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception&) override { return false; }

private:
    // Called for each value so that the flag covers only the one directly after its key.
    bool value() {
        at_member_ = false;
        return true;
    }
    std::size_t depth_ = 0;
    bool at_member_ = false;
};

bool all_digits(std::string_view s) {
    // An empty token is no number; without this line the loop would pass over it and report
    // success.
    if (s.empty()) return false;
    for (char c : s)
        if (c < '0' || c > '9') return false;
    return true;
}

// Whether the whole number the member holds lies in 1..=u32::MAX; throws when the
// member is not a non-negative integer at all.
void check_schema_version(const json& doc, std::string_view envelope) {
    static constexpr const char* kMissing = "asset envelope missing positive integer 'schema_version'";
    static constexpr const char* kRange = "asset envelope schema_version is out of range";
    auto it = doc.find("schema_version");
    if (it == doc.end()) throw GeoError::parse(kMissing);
    // The reader stores integers without a minus sign as unsigned. So 0 and 4294967296 are
    // reported as out of range here, while -1 falls through to the missing-integer error.
    if (it->is_number_unsigned()) {
        const auto v = it->get<std::uint64_t>();
        if (v == 0 || v > std::numeric_limits<std::uint32_t>::max()) throw GeoError::parse(kRange);
        return;
    }
    if (it->is_number_float()) {
        // Only a whole number beyond 64 bits reaches the reader as a floating value
        // while written without fraction, exponent or sign.
        SchemaVersionToken token;
        // Parses the text a second time, because the parsed value no longer holds the digits as
        // written. 18446744073709551616 is all digits and so out of range, while 1.5 or 1e3 gets
        // the missing-integer error.
        json::sax_parse(envelope.begin(), envelope.end(), &token);
        if (all_digits(token.raw)) throw GeoError::parse(kRange);
    }
    throw GeoError::parse(kMissing);
}

std::string check_envelope(const json& doc, std::string_view envelope) {
    if (!doc.is_object()) throw GeoError::parse("asset envelope must be a JSON object");
    std::string asset_type;
    for (const char* key : {"asset_type", "provider", "codec"}) {
        auto it = doc.find(key);
        if (it == doc.end() || !it->is_string() || it->get_ref<const std::string&>().empty())
            throw GeoError::parse(fmt::format("asset envelope missing non-empty '{}'", key));
        // The first key is "asset_type" and its value has just been found non-empty, so the later
        // keys cannot overwrite it. Changing the key order would change what is returned.
        if (asset_type.empty()) asset_type = it->get<std::string>();
    }
    check_schema_version(doc, envelope);
    return asset_type;
}

std::size_t nesting_depth(const json& doc) {
    std::size_t deepest = 0;
    // Uses its own stack instead of recursion, so a very deep document cannot exhaust the call
    // stack here. The root counts as 1 and plain values count too: {"a":[1]} has depth 3.
    std::vector<std::pair<const json*, std::size_t>> stack{{&doc, 1}};
    while (!stack.empty()) {
        auto [v, d] = stack.back();
        stack.pop_back();
        deepest = std::max(deepest, d);
        if (v->is_structured())
            for (const auto& child : *v) stack.emplace_back(&child, d + 1);
    }
    return deepest;
}

}  // namespace

// Checks in two stages with separate messages: first the length, prefix and forbidden characters,
// then the segments between slashes.
void validate_asset_name(std::string_view name) {
    const bool shape_ok = name.size() >= kMinNameBytes && name.size() <= kMaxNameBytes &&
                          name.starts_with(kAssetPrefix) && name.find('\\') == std::string_view::npos &&
                          name.find('\0') == std::string_view::npos;
    if (!shape_ok)
        throw GeoError::parse(
            fmt::format("invalid asset name '{}': expected '{}<collection>/<name>'", name, kAssetPrefix));
    std::size_t segments = 0;
    bool bad_segment = false;
    std::string_view rest = name;
    for (;;) {
        std::size_t slash = rest.find('/');
        // When no slash is left, substr takes the whole remainder, so the last segment is checked
        // before the loop ends.
        std::string_view seg = rest.substr(0, slash);
        ++segments;
        // A doubled or trailing slash shows up here as an empty segment.
        if (seg.empty() || seg == "." || seg == "..") bad_segment = true;
        if (slash == std::string_view::npos) break;
        rest.remove_prefix(slash + 1);
    }
    if (segments < 3 || bad_segment)
        throw GeoError::parse(
            fmt::format("invalid asset name '{}': empty and traversal path segments are forbidden", name));
}

// Returns the asset_type, which callers use as the kind. It does not ask for canonical form, so an
// envelope with extra white space passes here but not for a new asset.
std::string validate_envelope(std::string_view envelope) { return check_envelope(parse_envelope(envelope), envelope); }

void validate_new_asset(std::string_view kind, std::string_view envelope, std::uint32_t version) {
    if (version != kAssetFrameVersion)
        throw GeoError::parse(
            fmt::format("cannot create asset frame v{}; supported version is {}", version, kAssetFrameVersion));
    json doc = parse_envelope(envelope);
    std::string asset_type = check_envelope(doc, envelope);
    // The kind is passed beside the envelope that also states it, so the two must agree before
    // both are stored.
    if (kind != asset_type)
        throw GeoError::parse(fmt::format("asset kind '{}' disagrees with envelope asset_type '{}'", kind, asset_type));
    // The depth test comes first so that dump(), which recurses, does not run on a deeper
    // document. The comparison is byte for byte: {"a": 1} is refused because it is written back
    // without the blank, and so are keys out of sorted order.
    if (nesting_depth(doc) > kMaxCanonicalDepth || doc.dump() != envelope)
        throw GeoError::parse("asset envelope must be canonical compact UTF-8 JSON");
}

// Lays out the magic, the envelope length, the envelope and then the data. The data has no length
// of its own: it runs to the end of the frame.
Bytes encode_asset_payload(std::string_view envelope, std::span<const std::uint8_t> data) {
    // The length field has four bytes, so the size is checked before the cast could cut it short.
    if (envelope.size() > std::numeric_limits<std::uint32_t>::max())
        throw GeoError::parse("asset envelope is too large");
    const auto e = static_cast<std::uint32_t>(envelope.size());
    Bytes out(kFrameHeader + envelope.size() + data.size());
    std::memcpy(out.data(), kMagic, sizeof kMagic);
    // Writes the lowest byte first on any machine: a length of 300 becomes 2C 01 00 00.
    for (int k = 0; k < 4; ++k) out[8 + k] = static_cast<std::uint8_t>(e >> (8 * k));
    // An empty view may hold a null pointer, which memcpy must not be given even for zero bytes.
    if (!envelope.empty()) std::memcpy(out.data() + kFrameHeader, envelope.data(), envelope.size());
    if (!data.empty()) std::memcpy(out.data() + kFrameHeader + envelope.size(), data.data(), data.size());
    return out;
}

std::pair<std::string, Bytes> decode_asset_payload(std::span<const std::uint8_t> frame) {
    // The size is tested first, so the comparison and the length bytes read below stay inside the
    // frame.
    if (frame.size() < kFrameHeader || std::memcmp(frame.data(), kMagic, sizeof kMagic) != 0)
        throw GeoError::parse("invalid asset frame magic/length");
    std::uint64_t e = 0;
    for (int k = 0; k < 4; ++k) e |= std::uint64_t{frame[8 + k]} << (8 * k);
    // Compares with the bytes left after the header instead of adding to e. The subtraction cannot
    // wrap, because the frame is known to hold a full header.
    if (frame.size() - kFrameHeader < e) throw GeoError::parse("invalid asset envelope length");
    auto envelope = frame.subspan(kFrameHeader, e);
    auto data = frame.subspan(kFrameHeader + e);
    return {std::string(envelope.begin(), envelope.end()), Bytes(data.begin(), data.end())};
}

ProjectAsset asset_from_section(std::string_view name, std::vector<std::string> tags, std::uint32_t version,
                                std::span<const std::uint8_t> payload) {
    // The name is checked for older versions as well, before any of the payload is read.
    validate_asset_name(name);
    ProjectAsset asset;
    asset.tags = std::move(tags);
    asset.version = version;
    if (version == kAssetFrameVersion) {
        auto [envelope, data] = decode_asset_payload(payload);
        // Must run before the envelope is moved from on the next line.
        asset.kind = validate_envelope(envelope);
        asset.envelope = std::move(envelope);
        asset.data = std::move(data);
    } else {
        // A legacy asset: kept as stored; its kind is the collection segment.
        std::string_view rest = name.substr(kAssetPrefix.size());
        asset.kind = std::string(rest.substr(0, rest.find('/')));
    }
    // Kept for both kinds, so an asset that is not replaced is written back byte for byte, even if
    // its envelope is not in canonical form.
    asset.stored_payload = Bytes(payload.begin(), payload.end());
    return asset;
}

Bytes asset_section_payload(const ProjectAsset& asset) {
    // The stored bytes win over the envelope and data fields, so changing those fields has no
    // effect on the output unless stored_payload is reset.
    if (asset.stored_payload) return *asset.stored_payload;
    return encode_asset_payload(asset.envelope, asset.data);
}

// Gives the size of asset_section_payload's result without building it. The two must be changed
// together, or a length taken here no longer fits the bytes.
std::uint64_t asset_section_length(const ProjectAsset& asset) {
    if (asset.stored_payload) return asset.stored_payload->size();
    return kFrameHeader + asset.envelope.size() + asset.data.size();
}

}  // namespace revazuv::project

namespace revazuv {

void GeoData::put_model_section(const std::string& name, std::vector<std::string> tags, std::uint32_t version,
                                Bytes bytes) {
    // An existing section of the same name is overwritten, tags and version included.
    model_sections_.insert_or_assign(name, ModelSection{std::move(tags), version, std::move(bytes)});
}

std::optional<std::pair<std::uint32_t, Bytes>> GeoData::model_section(const std::string& name) const {
    const ModelSection* section = family::find(model_sections_, name);
    if (!section) return std::nullopt;
    // Hands out a copy of the bytes, without the tags, so the caller cannot alter the stored
    // section.
    return std::pair{section->version, section->bytes};
}

std::vector<std::string> GeoData::model_section_names() const { return family::names(model_sections_); }

void GeoData::add_asset(const std::string& name, std::string kind, std::string envelope, std::vector<std::string> tags,
                        std::uint32_t version, Bytes data) {
    project::validate_asset_name(name);
    // All checks come before the insert, so a refused asset leaves the map as it was. They must
    // also precede the moves, which empty the kind and envelope.
    project::validate_new_asset(kind, envelope, version);
    if (assets_.find(name) != assets_.end()) throw GeoError::parse(fmt::format("asset '{}' already exists", name));
    assets_.insert({name, ProjectAsset{std::move(kind), std::move(envelope), std::move(tags), version, std::move(data),
                                       std::nullopt}});
}

void GeoData::replace_asset(const std::string& name, std::string kind, std::string envelope,
                            std::vector<std::string> tags, std::uint32_t version, Bytes data) {
    project::validate_asset_name(name);
    // The lookup comes before the envelope check, so an unknown name is reported as not found even
    // when the envelope is bad too.
    auto it = assets_.find(name);
    if (it == assets_.end()) throw GeoError::not_found(fmt::format("asset '{}'", name));
    project::validate_new_asset(kind, envelope, version);
    // Fills the existing entry with a whole new asset. The empty stored payload matters: with the
    // old bytes kept, the section would be written with the previous content.
    it.value() =
        ProjectAsset{std::move(kind), std::move(envelope), std::move(tags), version, std::move(data), std::nullopt};
}

void GeoData::rename_asset(const std::string& old_name, const std::string& new_name) {
    project::validate_asset_name(old_name);
    project::validate_asset_name(new_name);
    // Without this return, the next check would find the asset's own name and report it as already
    // existing.
    if (old_name == new_name) return;
    if (assets_.find(new_name) != assets_.end())
        throw GeoError::parse(fmt::format("asset '{}' already exists", new_name));
    if (!family::move_to_end(assets_, old_name, new_name))
        throw GeoError::not_found(fmt::format("asset '{}'", old_name));
}

bool GeoData::delete_asset(const std::string& name) { return family::remove(assets_, name); }

std::optional<ProjectAsset> GeoData::asset(const std::string& name) const {
    const ProjectAsset* asset = family::find(assets_, name);
    if (!asset) return std::nullopt;
    // Returns a copy, so edits to it reach the project only through replace_asset or
    // restore_asset.
    return *asset;
}

std::vector<std::string> GeoData::asset_names() const { return family::names(assets_); }

// Stores an asset as given, stored payload included, and overwrites one of the same name. It
// checks neither name nor envelope, so the caller has to pass an asset that is already valid.
void GeoData::restore_asset(const std::string& name, ProjectAsset asset) {
    assets_.insert_or_assign(name, std::move(asset));
}

}  // namespace revazuv
