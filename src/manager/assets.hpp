// Opaque payloads that a project carries for other programs: model sections (a named
// byte string with tags and a version) and provider-owned assets (a JSON envelope and
// a data byte string under an "@asset/<collection>/<name>" path).
//
// In a project file an asset of version 1 is stored as one frame:
//
//   offset 0   8 bytes  "OIOASSET"
//   offset 8   4 bytes  E, the envelope length (unsigned, little-endian)
//   offset 12  E bytes  the envelope
//   then                the data bytes, to the end of the payload
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "toolkit/foundation/bytes.hpp"

namespace revazuv {

// A named byte string stored and returned untouched.
struct ModelSection {
    std::vector<std::string> tags;  // the section's own tags
    std::uint32_t version = 0;      // the caller's number; the section version in a file
    Bytes bytes;
    bool operator==(const ModelSection&) const = default;
};

// A section of a kind this library does not know (written by a newer version, say),
// kept from the file it was read from: its entry and its stored bytes, written back
// unchanged on save. Nothing reads or hands out its content.
struct OpaqueSection {
    std::string kind;
    std::vector<std::string> tags;
    std::uint32_t version = 0;
    Bytes stored;  // the section's bytes as the file holds them (compressed)
    bool operator==(const OpaqueSection&) const = default;
};

// A provider-owned payload. `stored_payload` holds the section bytes exactly as read
// from a project file (written back unchanged on save); it is absent for an asset
// created or replaced in memory, whose frame is built from envelope and data.
struct ProjectAsset {
    std::string kind;      // the envelope's "asset_type"; the collection for a legacy asset
    std::string envelope;  // JSON text, byte for byte; empty for a legacy asset
    std::vector<std::string> tags;
    std::uint32_t version = 1;  // the asset frame version
    Bytes data;                 // empty for a legacy asset
    std::optional<Bytes> stored_payload;
    bool operator==(const ProjectAsset&) const = default;
};

namespace project {

inline constexpr std::string_view kAssetPrefix = "@asset/";
inline constexpr std::uint32_t kAssetFrameVersion = 1;

// Checks the "@asset/<collection>/<name>[/...]" grammar: 7 to 1024 bytes, the prefix,
// no backslash or NUL, at least three '/'-separated segments and none of them empty,
// "." or "..". Throws GeoError::Parse.
void validate_asset_name(std::string_view name);

// Checks that the envelope is a JSON object with non-empty string members
// "asset_type", "provider" and "codec" and an integer "schema_version" from 1 to
// 4294967295. Returns the "asset_type". Throws GeoError::Parse.
std::string validate_envelope(std::string_view envelope);

// The rules for an asset made in memory: frame version 1, a valid envelope whose
// "asset_type" is `kind`, written in the canonical compact form (no white space,
// members in ascending byte order of their keys, minimal escapes). Throws
// GeoError::Parse.
void validate_new_asset(std::string_view kind, std::string_view envelope, std::uint32_t version);

// The asset frame of an envelope and its data. Throws GeoError::Parse when the
// envelope does not fit the 32-bit length field.
Bytes encode_asset_payload(std::string_view envelope, std::span<const std::uint8_t> data);

// Splits a frame into (envelope, data). Throws GeoError::Parse for a short frame, a
// wrong magic or an envelope length that runs past the end.
std::pair<std::string, Bytes> decode_asset_payload(std::span<const std::uint8_t> frame);

// The asset a project file holds in the section `name` (kind "asset"): the name is
// checked; a version-1 payload is decoded and its envelope checked (the canonical and
// kind rules are not applied to stored assets); any other version is a legacy asset,
// kept undecoded with the collection segment of its name as kind. Either way the
// payload is kept as the stored payload. Throws GeoError::Parse.
ProjectAsset asset_from_section(std::string_view name, std::vector<std::string> tags, std::uint32_t version,
                                std::span<const std::uint8_t> payload);

// The section payload that saves the asset: its stored payload when it has one, else
// the frame of its envelope and data. The save hands the stored payload out in place
// and frames the rest itself; this is the whole rule in one value, for checks.
Bytes asset_section_payload(const ProjectAsset& asset);
// The length of that payload, without building it.
std::uint64_t asset_section_length(const ProjectAsset& asset);

}  // namespace project
}  // namespace revazuv
