// The project file: what a project puts into the container and how it reads it back.
//
// Every dataset, model section and asset is one container section (kind, name, tags,
// version, payload); the project metadata travels as a JSON manifest in the
// container's "app" value, and the container's application-version field carries the
// schema of the element records. The operations themselves are members of GeoData
// (save, open, inspect, split, export_); this header holds their shared pieces.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace revazuv {

// What inspect reports of a project file, read from its manifest and section list
// alone.
struct ProjectSummary {
    std::optional<std::uint64_t> created;
    std::optional<std::uint64_t> modified;
    std::vector<std::string> tags;
    std::vector<std::pair<std::string, std::string>> elements;  // (kind, name) in file order
    std::optional<std::string> display_name;
    std::optional<std::string> crs;
    std::optional<std::string> owner;
    std::optional<std::string> unit;  // trimmed, not checked against the unit names
    bool operator==(const ProjectSummary&) const = default;
};

namespace project {

// The application version written into every project file, and the newest one read.
inline constexpr std::uint32_t kAppVersion = 2;
// The library version recorded in the manifest: project(VERSION) of CMakeLists.txt,
// which the build passes down as REVAZUV_VERSION.
inline constexpr std::string_view kLibraryVersion = REVAZUV_VERSION;

// Section kinds of the project file.
inline constexpr std::string_view kKindSurface = "surface";
inline constexpr std::string_view kKindStructuredMesh = "structured_mesh";
inline constexpr std::string_view kKindTriSurface = "tri_surface";
inline constexpr std::string_view kKindWell = "well";
inline constexpr std::string_view kKindPoints = "points";
inline constexpr std::string_view kKindPolygons = "polygons";
inline constexpr std::string_view kKindModel = "model";
inline constexpr std::string_view kKindAsset = "asset";
// The version of the dataset sections written.
inline constexpr std::uint32_t kElementVersion = 2;

// Accepts application versions 1 and 2. Throws GeoError::Parse for 0 (".oproj element
// schema v0 is unsupported (reads v1 and v2)") and for 3 and above (".oproj element
// schema v{} is newer than this revazUV (reads ≤ v2) — upgrade revazUV").
void migrate_gate(std::uint32_t app_version);

// Refuses an application version above kAppVersion with migrate_gate's text: merge,
// split and export copy sections without reading them, so a newer file would pass
// through them unchecked (and a merge would label it with the other input's version).
void refuse_newer(std::uint32_t app_version);

// Whole seconds since the Unix epoch from the system clock; 0 before the epoch.
std::uint64_t now_secs();

}  // namespace project
}  // namespace revazuv
