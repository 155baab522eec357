// Dataset loading by detected format: each loader classifies the file, picks the one
// reader that suits the detected kind and the dataset, reads the file and stores the
// result under the caller's name.
#include <filesystem>

#include <fmt/format.h>

#include "foundation/error.hpp"
#include "io/detect.hpp"
#include "io/text_file.hpp"
#include "manager/loaders.hpp"
#include "manager/project.hpp"

namespace revazuv {

namespace {

// Enough of a grid file's head to tell a binary grid from an ASCII one.
constexpr std::size_t kBinaryProbeBytes = 4096;

// The refusal of a detected kind the loader's table does not list.
[[noreturn]] void refuse_kind(std::string_view loader, const std::string& path, FormatKind kind,
                              std::string_view wanted) {
    throw GeoError::format(fmt::format("{}: '{}' is {}, {}", loader, path, format_kind_name(kind), wanted));
}

// The refusal of an unrecognised file whose extension the loader's table does not list.
// An empty file has no format to recognise: that, not its extension, is what is wrong.
[[noreturn]] void refuse_extension(std::string_view loader, std::string_view what, const std::string& ext,
                                   const std::string& path) {
    std::error_code ec;
    if (std::filesystem::file_size(path, ec) == 0 && !ec)
        throw GeoError::parse(fmt::format("{}: '{}' is empty", loader, path));
    // A compressed file ("top.gri.gz"): what it holds cannot be known until it is
    // decompressed, and that is what the caller needs to hear.
    if (const char* packer = detect::compression_name(read_file_prefix(path, 16)))
        throw GeoError::format(fmt::format("{}: '{}' is {}-compressed; decompress it first", loader, path, packer));
    throw GeoError::parse(fmt::format("{}: unsupported {} extension '.{}' for '{}'", loader, what, ext, path));
}

PointSet read_point_file(const std::string& path, std::vector<std::string>& notes) {
    const FormatKind kind = loaders::classify(path);
    switch (kind) {
        case FormatKind::IrapClassicPoints: return PointSet::load_irap_points(path);
        case FormatKind::EarthVisionGrid: return PointSet::load_earthvision_grid(path);
        case FormatKind::GeoJson: return PointSet::load_geojson(path);
        case FormatKind::CsvPoints: return PointSet::load_csv(path, "x", "y", "z", &notes);
        case FormatKind::Unknown: {
            const std::string ext = loaders::ext_of(path);
            if (ext.empty()) return PointSet::load_irap_points(path);
            refuse_extension("load_points", "point", ext, path);
        }
        default: refuse_kind("load_points", path, kind, "not a supported point format");
    }
}

PolygonSet read_polygons(const std::string& path) {
    const FormatKind kind = loaders::classify(path);
    switch (kind) {
        case FormatKind::Cps3Lines: return PolygonSet::load_cps3_lines(path);
        case FormatKind::IrapClassicPoints: return PolygonSet::load_irap_polygons(path);
        case FormatKind::GeoJson: return PolygonSet::load_geojson(path);
        case FormatKind::Unknown: {
            // Content sniffing has no shapefile kind: a shapefile is known by its
            // extension alone.
            const std::string ext = loaders::ext_of(path);
            if (ext.empty() || ext == "pol") return PolygonSet::load_irap_polygons(path);
            if (ext == "shp") return PolygonSet::load_shapefile(path);
            refuse_extension("load_polygons", "polygon", ext, path);
        }
        default: refuse_kind("load_polygons", path, kind, "not a supported polygon format");
    }
}

Surface read_surface(const std::string& path) {
    const FormatKind kind = loaders::classify(path);
    switch (kind) {
        case FormatKind::Cps3Grid: return Surface::load_cps3_grid(path);
        case FormatKind::IrapClassicGrid: {
            // Only the ASCII form is read; a compressed file or a binary grid under the
            // same extension is refused as such instead of failing on its first bytes.
            const std::string head = read_file_prefix(path, kBinaryProbeBytes);
            if (const char* packer = detect::compression_name(head))
                throw GeoError::format(
                    fmt::format("load_surface: '{}' is {}-compressed; decompress it first", path, packer));
            if (detect::looks_binary(head))
                throw GeoError::format(
                    fmt::format("load_surface: '{}' is a binary grid; binary IRAP grids are not supported", path));
            return Surface::load_irap_classic(path);
        }
        case FormatKind::Unknown: {
            const std::string ext = loaders::ext_of(path);
            if (ext.empty()) return Surface::load_irap_classic(path);
            refuse_extension("load_surface", "surface", ext, path);
        }
        default: refuse_kind("load_surface", path, kind, "not a supported surface format");
    }
}

StructuredMeshSurface read_structured_surface(const std::string& path) {
    const FormatKind kind = loaders::classify(path);
    if (kind != FormatKind::EarthVisionGrid)
        refuse_kind("load_structured_surface", path, kind, "not an EarthVision grid");
    return StructuredMeshSurface::load_earthvision_grid(path);
}

[[noreturn]] void refuse_surface_name(std::string_view loader, const std::string& name, std::string_view holder) {
    throw GeoError::parse(fmt::format("{}: surface name '{}' already belongs to a {}", loader, name, holder));
}

}  // namespace

LoadedPoints GeoData::read_points(const std::string& path) {
    std::vector<std::string> notes;
    PointSet points = read_point_file(path, notes);
    return {std::move(points), std::move(notes)};
}

const PointSet& GeoData::load_points(const std::string& name, const std::string& path) {
    return insert_points(name, read_points(path).points);
}

const PolygonSet& GeoData::load_polygons(const std::string& name, const std::string& path) {
    return insert_polygons(name, read_polygons(path));
}

const Surface& GeoData::load_surface(const std::string& name, const std::string& path) {
    if (structured_surface(name)) refuse_surface_name("load_surface", name, "structured mesh surface");
    if (tri_surface(name)) refuse_surface_name("load_surface", name, "triangulated surface");
    return insert_surface(name, read_surface(path));
}

const StructuredMeshSurface& GeoData::load_structured_surface(const std::string& name, const std::string& path) {
    if (surface(name)) refuse_surface_name("load_structured_surface", name, "regular surface");
    if (tri_surface(name)) refuse_surface_name("load_structured_surface", name, "triangulated surface");
    return insert_structured_surface(name, read_structured_surface(path));
}

const PointSet& GeoData::load_points_with_topology(const std::string& name, const std::string& path,
                                                   const std::string& topology_path) {
    return insert_points(name, PointSet::load_irap_points_with_topology(path, topology_path));
}

}  // namespace revazuv
