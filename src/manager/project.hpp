// The project: one record that owns every dataset of a study under its name, with the
// project metadata, element tags, opaque model sections and provider-owned assets.
//
// Every named collection is insertion-ordered: a new name goes to the end, replacing a
// value keeps its place, removing an entry keeps the order of the others. Names are
// compared byte for byte. Wells, point sets, polygon sets, the surfaces, model sections
// and assets are separate families; element tags are keyed by name alone, across
// families. The three surface kinds share one namespace: a name is stored in at most
// one of their maps, and every stored surface is listed in the surface order, the
// order in which surfaces are saved.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include "analysis/normalize.hpp"
#include "core/surface/intersection.hpp"
#include "core/points/points.hpp"
#include "core/points/polygons.hpp"
#include "core/surface/structured_surface.hpp"
#include "core/surface/surface.hpp"
#include "core/surface/tri_surface.hpp"
#include "core/well/well.hpp"
#include "foundation/ordered_map.hpp"
#include "foundation/point3.hpp"
#include "foundation/unit.hpp"
#include "toolkit/container/format.hpp"
#include "manager/assets.hpp"
#include "manager/project_file.hpp"
#include "manager/surface_match.hpp"
#include "manager/wells_view.hpp"

namespace revazuv {

// One pick of a named top on one bore, with its position when the bore's active
// trajectory covers the MD (z pointing up).
struct WellTopRow {
    std::string well;  // the well's key in the project
    std::string bore;  // the bore label
    double md = 0;
    std::optional<Point3> xyz;
    bool operator==(const WellTopRow&) const = default;
};

// A file of a well's folder that its reader refused; the load went on without it.
struct SkippedFile {
    std::string path;   // relative to the folder loaded, or the file as given
    std::string error;  // the reader's error text, without the kind prefix
    bool operator==(const SkippedFile&) const = default;
};

// A well assembled from files but not stored yet, with the files skipped on the way,
// so a caller can report them before the project changes.
struct AssembledWell {
    Well well;
    std::vector<SkippedFile> skipped;
    std::vector<std::string> notes;  // what the caller should hear about files read (a depth unit unlike the project's)
};

// A point set read from a file but not stored yet, with what the caller should hear
// about the file (attribute cells that are not numbers), so the caller can report it
// before the project changes.
struct LoadedPoints {
    PointSet points;
    std::vector<std::string> notes;
};

// The three surface kinds, numbered as wherever a kind is given as a number.
enum class SurfaceKind : std::uint8_t { Regular = 0, Structured = 1, Triangulated = 2 };

// A borrowed reference to one surface together with its kind.
class ProjectSurfaceRef {
public:
    ProjectSurfaceRef(const Surface& s) noexcept : ref_(&s) {}                // NOLINT: implicit on purpose
    ProjectSurfaceRef(const StructuredMeshSurface& s) noexcept : ref_(&s) {}  // NOLINT
    ProjectSurfaceRef(const TriSurface& s) noexcept : ref_(&s) {}             // NOLINT

    SurfaceKind kind() const noexcept { return static_cast<SurfaceKind>(ref_.index()); }
    const Surface* regular() const noexcept { return get<const Surface*>(); }
    const StructuredMeshSurface* structured() const noexcept { return get<const StructuredMeshSurface*>(); }
    const TriSurface* triangulated() const noexcept { return get<const TriSurface*>(); }

    // The surface's topology as a triangle mesh, a regular or structured surface taken
    // through its lossless lift (whose error passes through unchanged).
    SurfaceGeometrySignature geometry_signature() const;

private:
    template <class P>
    P get() const noexcept {
        const P* p = std::get_if<P>(&ref_);
        return p ? *p : nullptr;
    }
    std::variant<const Surface*, const StructuredMeshSurface*, const TriSurface*> ref_;
};

using ElementTags = OrderedMap<std::string, std::vector<std::string>>;
using StratHintPair = std::pair<std::string, std::string>;  // (above, below)

// Moves the tag entry of `old_name` to `new_name` (replacing an entry of the new name in
// place, else appending). Nothing happens when the names are equal or the old name has
// no entry.
void rename_element_tags(ElementTags& tags, const std::string& old_name, const std::string& new_name);

namespace project {
// An absent text passes; a present one must be non-empty and free of leading and
// trailing white space. Throws GeoError::Parse "project {what} must be null or a
// non-empty, trimmed string".
void validate_optional_project_text(const std::optional<std::string>& value, std::string_view what);
}  // namespace project

class GeoData {
public:
    using SurfaceMap = OrderedMap<std::string, Surface>;
    using StructuredSurfaceMap = OrderedMap<std::string, StructuredMeshSurface>;
    using TriSurfaceMap = OrderedMap<std::string, TriSurface>;
    using WellMap = OrderedMap<std::string, Well>;
    using PointMap = OrderedMap<std::string, PointSet>;
    using PolygonMap = OrderedMap<std::string, PolygonSet>;
    using ModelSectionMap = OrderedMap<std::string, ModelSection>;
    using AssetMap = OrderedMap<std::string, ProjectAsset>;
    using OpaqueSectionMap = OrderedMap<std::string, OpaqueSection>;

    // An empty project in the given unit.
    explicit GeoData(Unit unit) : unit_(unit) {}

    // ---- metadata -------------------------------------------------------------------
    Unit unit() const noexcept { return unit_; }
    const std::optional<std::uint64_t>& created() const noexcept { return created_; }
    void set_created(std::optional<std::uint64_t> secs) { created_ = secs; }
    const std::optional<std::string>& display_name() const noexcept { return display_name_; }
    // Stores the text as given after validate_optional_project_text; throws and keeps
    // the old value when it is empty or untrimmed.
    void set_display_name(std::optional<std::string> name);
    const std::optional<std::string>& crs() const noexcept { return crs_; }
    void set_crs(std::optional<std::string> crs);
    const std::optional<std::string>& owner() const noexcept { return owner_; }
    void set_owner(std::optional<std::string> owner) { owner_ = std::move(owner); }
    const std::vector<std::string>& tags() const noexcept { return tags_; }
    void set_tags(std::vector<std::string> tags) { tags_ = std::move(tags); }
    // The curve-alias map the well loaders apply; never saved.
    const std::optional<NameMap>& curve_aliases() const noexcept { return curve_aliases_; }
    void set_curve_aliases(std::optional<NameMap> aliases) { curve_aliases_ = std::move(aliases); }

    // ---- element tags ---------------------------------------------------------------
    const ElementTags& element_tags() const noexcept { return element_tags_; }
    // Stores the list under the name (in place when present, else appended); the
    // element need not exist.
    void set_element_tags(const std::string& name, std::vector<std::string> tags);

    // ---- surfaces -------------------------------------------------------------------
    const SurfaceMap& surface_map() const noexcept { return surfaces_; }
    const StructuredSurfaceMap& structured_surface_map() const noexcept { return structured_surfaces_; }
    const TriSurfaceMap& tri_surface_map() const noexcept { return tri_surfaces_; }
    // Names of the stored surfaces of all kinds, in save order.
    const std::vector<std::string>& surface_order() const noexcept { return surface_order_; }

    const Surface* surface(const std::string& name) const;
    const StructuredMeshSurface* structured_surface(const std::string& name) const;
    const TriSurface* tri_surface(const std::string& name) const;
    // The surface of that name, whatever its kind (regular, then structured, then
    // triangulated), or none.
    std::optional<ProjectSurfaceRef> surface_ref(const std::string& name) const;
    // (name, surface) pairs of one kind in insertion order.
    std::vector<std::pair<std::string, const Surface*>> surfaces_named() const;
    std::vector<std::pair<std::string, const StructuredMeshSurface*>> structured_surfaces_named() const;
    std::vector<std::pair<std::string, const TriSurface*>> tri_surfaces_named() const;

    // Store a surface under a new name at the end of its kind's map and of the surface
    // order; a name its kind already holds keeps its surface. The caller keeps names
    // apart across kinds (a name held by another kind is a broken invariant:
    // InternalError).
    const Surface& insert_surface(const std::string& name, Surface surface);
    const StructuredMeshSurface& insert_structured_surface(const std::string& name, StructuredMeshSurface surface);
    const TriSurface& insert_tri_surface(const std::string& name, TriSurface surface);

    // Renames a surface of any kind: it moves to the end of its own map while its place
    // in the surface order stays; element tags follow. Equal names succeed without
    // change. Throws GeoError::Parse "rename_surface: destination '{}' already exists"
    // (any kind) or GeoError::NotFound "surface '{}'".
    void rename_surface(const std::string& old_name, const std::string& new_name);
    // Removes the first surface of that name (regular, structured, then triangulated),
    // every surface-order entry of the name and its element tags; whether one went.
    bool delete_surface(const std::string& name);
    // Replaces a stored surface by one of equal geometry and topology, whatever the two
    // kinds; the surface keeps its place (in its kind's map as in the surface order the
    // file follows) and its element tags. Throws as check_replacement_geometry.
    const Surface& replace_surface(const std::string& name, Surface surface);
    const StructuredMeshSurface& replace_structured_surface(const std::string& name, StructuredMeshSurface surface);
    const TriSurface& replace_tri_surface(const std::string& name, TriSurface surface);
    // Throws GeoError::NotFound "surface '{}'" when no surface has the name, a lift's
    // error when a triangulated side needs the other side's mesh, and
    // GeoError::GeometryMismatch "replace_surface('{}'): replacement geometry/topology
    // differs from the stored surface" when they differ. Changes nothing.
    void check_replacement_geometry(const std::string& name, ProjectSurfaceRef replacement) const;
    // Removes the name from all three surface maps; the surface order and element
    // tags are not touched.
    void remove_surface_value(const std::string& name);

    // ---- wells, point sets, polygon sets --------------------------------------------
    const WellMap& well_map() const noexcept { return wells_; }
    const PointMap& point_map() const noexcept { return points_; }
    const PolygonMap& polygon_map() const noexcept { return polygons_; }

    const Well* well(const std::string& name) const;
    Well* well_mut(const std::string& name);
    const PointSet* points(const std::string& name) const;
    const PolygonSet* polygons(const std::string& name) const;

    // Every well in insertion order.
    WellsView wells() const;
    // The wells named by `ids`, in that order; unknown ids skipped, repeats kept.
    WellsView wells_by_ids(std::span<const std::string> ids) const;

    // Store a dataset under a new name at the end of its map. A name the map already
    // holds keeps its dataset and the offered one is dropped. Returns the stored one.
    // A well takes the name as its own: a stored well's name always equals its key.
    const Well& insert_well(const std::string& name, Well well);
    const PointSet& insert_points(const std::string& name, PointSet points);
    const PolygonSet& insert_polygons(const std::string& name, PolygonSet polygons);

    // Renames within one family; the dataset moves to the end of its map and its
    // element tags follow; a renamed well carries the new name. Equal names succeed without change. Throws GeoError::Parse
    // "rename_{family}: destination '{}' already exists" or GeoError::NotFound
    // "{family} '{}'".
    void rename_well(const std::string& old_name, const std::string& new_name);
    void rename_points(const std::string& old_name, const std::string& new_name);
    void rename_polygons(const std::string& old_name, const std::string& new_name);
    // Whether a dataset was removed; its element tags go with it.
    bool delete_well(const std::string& name);
    bool delete_points(const std::string& name);
    bool delete_polygons(const std::string& name);

    // ---- model sections -------------------------------------------------------------
    const ModelSectionMap& model_sections() const noexcept { return model_sections_; }
    // Stores the section, replacing one of the same name in place, else appending.
    void put_model_section(const std::string& name, std::vector<std::string> tags, std::uint32_t version, Bytes bytes);
    // A copy of (version, bytes), or none.
    std::optional<std::pair<std::uint32_t, Bytes>> model_section(const std::string& name) const;
    std::vector<std::string> model_section_names() const;

    // ---- assets ---------------------------------------------------------------------
    const AssetMap& assets() const noexcept { return assets_; }
    // A new asset at the end of the map, after the name, frame-version, envelope, kind
    // and canonical-form checks. Throws GeoError::Parse ("asset '{}' already exists"
    // when the name is taken).
    void add_asset(const std::string& name, std::string kind, std::string envelope, std::vector<std::string> tags,
                   std::uint32_t version, Bytes data);
    // Replaces an existing asset in place with the same checks; a payload kept from a
    // file is dropped. Throws GeoError::NotFound "asset '{}'" when none has the name.
    void replace_asset(const std::string& name, std::string kind, std::string envelope, std::vector<std::string> tags,
                       std::uint32_t version, Bytes data);
    // Moves an asset, stored payload included, to the new name at the end of the map.
    void rename_asset(const std::string& old_name, const std::string& new_name);
    bool delete_asset(const std::string& name);
    std::optional<ProjectAsset> asset(const std::string& name) const;
    std::vector<std::string> asset_names() const;
    // Stores an asset read from a project file (see project::asset_from_section) under
    // its name, replacing one of the same name in place, else appending.
    void restore_asset(const std::string& name, ProjectAsset asset);

    // ---- sections of kinds this library does not know ------------------------------
    // Kept from the file the project was opened from and saved back unchanged, after
    // every other section.
    const OpaqueSectionMap& opaque_sections() const noexcept { return opaque_sections_; }
    // Stores the section, replacing one of the same name in place, else appending.
    void keep_opaque_section(const std::string& name, OpaqueSection section);

    // ---- well assembly --------------------------------------------------------------
    // Builds a well from a directory of files (or one file) and stores it under `id`;
    // a well already stored under `id` is kept and returned. Applies the project's
    // curve-alias map when it has one. A `files` path that does not exist is a
    // GeoError::Io; one that is neither a directory nor a regular file gives a well
    // with only its main bore.
    const Well& load_well(const std::string& id, const std::string& files, WellHead head, double kb);
    // load_well with `aliases` as the curve-alias map for this one call.
    const Well& load_well_with(const std::string& id, const std::string& files, WellHead head, double kb,
                               std::optional<NameMap> aliases);
    // The well load_well would store, with the LAS and CRS files skipped because their
    // reader failed; `aliases` renames the curves (none: raw mnemonics). Changes nothing.
    AssembledWell assemble_well(const std::string& id, const std::string& files, WellHead head, double kb,
                                const NameMap* aliases) const;

    // ---- tops, stratigraphic order and hints ----------------------------------------
    const std::vector<std::string>& strat_order() const noexcept { return strat_order_; }
    void set_strat_order(std::vector<std::string> order) { strat_order_ = std::move(order); }
    const std::vector<StratHintPair>& strat_hints() const noexcept { return strat_hints_; }

    // Routes the picks of a Petrel well-tops file to the loaded wells (Horizon picks as
    // tops, Other picks as fluid contacts), derives the stratigraphic order from every
    // well of the file steered by the stored hints and then `extra_hints`, and gives it
    // to every well and the project. Returns the number of Horizon picks assigned. The
    // extra hints join the stored ones when the load succeeds; a failed load changes
    // nothing, hints included (a hint that fails to resolve would otherwise fail
    // every later load).
    std::uint64_t load_well_tops(const std::string& path, const StratHints& extra_hints = {});
    // Parses "A < B" / "A > B" and appends the pair; throws GeoError::Parse.
    void strat_hint(std::string_view spec);
    void add_strat_hint(std::string above, std::string below);
    void add_strat_hints(const StratHints& hints);
    // Every top name once (ASCII case ignored), in well, bore and top order.
    std::vector<std::string> well_top_names() const;
    // One row per top of that name (ASCII case ignored) on every bore.
    std::vector<WellTopRow> well_top_set(std::string_view name) const;
    // Removes the top (ASCII case ignored) from every bore; returns how many went.
    std::uint64_t delete_well_top(std::string_view name);
    // Replaces the top everywhere by one pick per crossing; every crossing is checked
    // before anything changes.
    void replace_well_top_set(std::string_view name, std::span<const SurfaceIntersection> hits);

    // ---- dataset loading by detected format (project_loading.cpp) --------------------
    // Each loader classifies the file (content, then extension), reads it with the one
    // reader that suits the detected format and the dataset kind, and stores the result
    // under `name` at the end of its map. A name the map already holds keeps its
    // dataset: the file is still read in full (its errors reported) and then dropped.
    // Returns the dataset stored under `name`. On any error the project is unchanged.
    const PointSet& load_points(const std::string& name, const std::string& path);
    // The point set load_points would store from `path`, with its notes; changes nothing.
    static LoadedPoints read_points(const std::string& path);
    const PolygonSet& load_polygons(const std::string& name, const std::string& path);
    // The two surface loaders refuse a name held by another surface kind before the
    // file is opened, and append a new name to the surface order.
    const Surface& load_surface(const std::string& name, const std::string& path);
    const StructuredMeshSurface& load_structured_surface(const std::string& name, const std::string& path);
    // `path` read as IRAP points, given lattice columns and rows by the EarthVision
    // export `topology_path`; no classification.
    const PointSet& load_points_with_topology(const std::string& name, const std::string& path,
                                              const std::string& topology_path);

    // ---- project file (project_file.cpp, project_merge.cpp) -------------------------
    // Writes the project into one container file, replacing `path` atomically. Nothing
    // is written when a check or an encoder fails, and the project never changes.
    void save(const std::string& path) const;
    // A new project read from a file; every section is read or the call fails.
    static GeoData open(const std::string& path);
    // The manifest and the section list of a file; no section is read.
    static ProjectSummary inspect(const std::string& path);
    // Copies the sections named by `names` (an asset also by its name without the
    // "@asset/" prefix) from `src` into a new file `dst`, compressed bytes unchanged,
    // with the source's manifest and application version.
    static void split(const std::string& src, const std::string& dst, std::span<const std::string> names);
    // The same for the sections that carry at least one of `tags`. (Named with a
    // trailing underscore: `export` is a keyword.)
    static void export_(const std::string& src, const std::string& dst, std::span<const std::string> tags);
    // Combines two project files into `dst` at the container level: a's manifest and
    // application version, a's sections that b does not replace (same kind and name),
    // then b's; no section is decoded. Throws GeoError::Parse "merge: sections of kinds
    // '{}' and '{}' share the name '{}'; a project file holds each name once" and writes
    // nothing when the result would give one name to two kinds (open refuses such a
    // file).
    static void merge(const std::string& a, const std::string& b, const std::string& dst);

private:
    // Whether a surface map other than that of `kind` holds the name.
    bool surface_name_in_other_kind(const std::string& name, SurfaceKind kind) const;
    template <class Map, class S>
    const S& insert_surface_into(Map& map, const std::string& name, S surface, SurfaceKind kind);
    template <class Map, class S>
    const S& replace_surface_in(Map& map, const std::string& name, S surface);

    Unit unit_;
    std::optional<std::uint64_t> created_;
    std::optional<std::string> display_name_;
    std::optional<std::string> crs_;
    std::optional<std::string> owner_;
    std::vector<std::string> tags_;
    SurfaceMap surfaces_;
    StructuredSurfaceMap structured_surfaces_;
    TriSurfaceMap tri_surfaces_;
    std::vector<std::string> surface_order_;
    WellMap wells_;
    PointMap points_;
    PolygonMap polygons_;
    std::vector<std::string> strat_order_;
    std::vector<StratHintPair> strat_hints_;
    ElementTags element_tags_;
    ModelSectionMap model_sections_;
    AssetMap assets_;
    OpaqueSectionMap opaque_sections_;
    // Manifest keys this library does not know (a newer writer's), as the compact JSON
    // text of one object: kept from the file opened, written back unchanged by save.
    std::string unknown_manifest_ = "{}";
    std::optional<NameMap> curve_aliases_;
};

}  // namespace revazuv
