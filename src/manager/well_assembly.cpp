// Well assembly: one well from a directory of files (or one file). Well-path surveys
// become bores with trajectories, LAS files logs routed to the matching bore, tops CSV
// files tops on the main bore, and a CRS metadata XML the well's CRS label.
#include <filesystem>

#include <fmt/format.h>

#include "foundation/error.hpp"
#include "foundation/text.hpp"
#include "io/crs_xml.hpp"
#include "io/file_io.hpp"
#include "io/tops_csv.hpp"
#include "io/well_path.hpp"
#include "manager/loaders.hpp"
#include "manager/project.hpp"

namespace revazuv {

namespace {

namespace fs = std::filesystem;

// The candidate files: the directory's regular files (recursively, sorted), or the one
// path when it is a regular file. A path that does not exist, or is neither (a FIFO, a
// device), is an I/O error naming it: storing an empty well for it would report the
// failure as success, and the empty well would then shadow every later load under the
// same id.
std::vector<std::string> gather_paths(const std::string& files) {
    std::vector<std::string> paths;
    std::error_code ec;
    const fs::file_status status = fs::status(files, ec);
    if (ec) throw file_io::io_error(ec.value(), files);
    if (fs::is_directory(status)) {
        loaders::collect_files(files, paths);
        loaders::sort_paths(paths);
    } else if (fs::is_regular_file(status)) {
        paths.push_back(files);
    } else {
        throw GeoError::io(file_error_text("not a regular file or directory", files));
    }
    return paths;
}

// The files that belong to the well: those whose name matches the id, plus every CRS
// XML; every file when no name matches. `named` says, per file kept, whether its name
// matches the id.
std::vector<ClassifiedFile> files_of_well(std::vector<ClassifiedFile> classified, std::string_view id,
                                          std::vector<bool>& named) {
    const std::string nid = loaders::normalize_id(id);
    std::vector<bool> matches(classified.size());
    bool any = false;
    for (std::size_t k = 0; k < classified.size(); ++k) {
        matches[k] = loaders::file_matches_id(classified[k].path, nid);
        any = any || matches[k];
    }
    if (!any) {
        named.assign(classified.size(), false);
        return classified;
    }
    std::vector<ClassifiedFile> kept;
    named.clear();
    for (std::size_t k = 0; k < classified.size(); ++k)
        if (matches[k] || classified[k].kind == FormatKind::CrsMetaXml) {
            kept.push_back(std::move(classified[k]));
            named.push_back(matches[k]);
        }
    return kept;
}

// Whether a well reader takes the file: a well path, a LAS file, a CRS label or a
// tops CSV.
bool is_well_file(const ClassifiedFile& f) {
    switch (f.kind) {
        case FormatKind::WellPath:
        case FormatKind::Las:
        case FormatKind::CrsMetaXml: return true;
        case FormatKind::CsvPoints: return loaders::ext_of(f.path) == "csv";
        default: return false;
    }
}

// What a file no well reader takes was recognised as, for the caller's warning.
std::string_view kind_description(FormatKind kind) {
    switch (kind) {
        case FormatKind::Cps3Grid: return "CPS-3 grid";
        case FormatKind::Cps3Lines: return "CPS-3 lines";
        case FormatKind::IrapClassicGrid: return "IRAP classic grid";
        case FormatKind::IrapClassicPoints: return "IRAP points";
        case FormatKind::EarthVisionGrid: return "EarthVision grid";
        case FormatKind::Las: return "LAS";
        case FormatKind::WellPath: return "well path";
        case FormatKind::PetrelTops: return "Petrel well tops";
        case FormatKind::CrsMetaXml: return "CRS metadata";
        case FormatKind::GeoJson: return "GeoJSON";
        case FormatKind::CsvPoints: return "CSV points";
        case FormatKind::Unknown: break;
    }
    return "format not recognised";
}

// The project unit a LAS index unit names, when it is a length unit this library
// knows (ASCII case ignored); nothing for any other or an empty unit.
std::optional<Unit> las_depth_unit(std::string_view unit) {
    const std::string u = to_ascii_lower(unit);
    if (u == "m" || u == "meter" || u == "meters" || u == "metre" || u == "metres") return Unit::Metres;
    if (u == "f" || u == "ft" || u == "feet" || u == "foot") return Unit::Feet;
    return std::nullopt;
}

void append_logs(Sidetrack& bore, std::vector<Log> logs, const NameMap* aliases) {
    for (auto& log : logs) bore.add_log(loaders::canonicalize_log(std::move(log), aliases));
}

// A file as the caller is shown it: its path relative to the folder loaded (the path as
// given for a single file).
std::string shown_path(const std::string& path, const std::string& files) {
    std::error_code ec;
    if (path != files && fs::is_directory(files, ec)) {
        std::string relative = fs::path(path).lexically_relative(files).string();
        if (!relative.empty()) return relative;
    }
    return path;
}

// A refused file as the caller reports it: its shown path and the reader's text
// without the kind prefix.
SkippedFile skipped_file(const std::string& path, const std::string& files, const GeoError& error) {
    return {shown_path(path, files), error.detail()};
}

}  // namespace

const Well& GeoData::load_well(const std::string& id, const std::string& files, WellHead head, double kb) {
    return insert_well(id, assemble_well(id, files, head, kb, curve_aliases_ ? &*curve_aliases_ : nullptr).well);
}

AssembledWell GeoData::assemble_well(const std::string& id, const std::string& files, WellHead head, double kb,
                                     const NameMap* alias_map) const {
    std::vector<SkippedFile> skipped;
    std::vector<std::string> notes;
    // Depths are never converted: a LAS file whose index is in the other length unit
    // is read as it stands, and the caller is told.
    // What the LAS reader had to say about a file it read (values filled in, cut or
    // dropped), each naming the file.
    auto note_las = [&](const std::string& path, std::vector<std::string>& warnings) {
        for (auto& w : warnings) notes.push_back(fmt::format("'{}': {}", shown_path(path, files), w));
        warnings.clear();
    };
    auto note_depth_unit = [&](const std::string& path, const std::string& unit) {
        const std::optional<Unit> file_unit = las_depth_unit(unit);
        if (file_unit && *file_unit != unit_)
            notes.push_back(
                fmt::format("'{}': depth unit '{}' is not the project unit '{}'; depths are read as "
                            "they stand, unconverted",
                            shown_path(path, files), unit, unit_label(unit_)));
    };
    std::vector<ClassifiedFile> classified;
    for (auto& path : gather_paths(files)) {
        FormatKind kind = loaders::classify(path);
        classified.push_back({std::move(path), kind});
    }
    const bool single_file = classified.size() == 1 && classified[0].path == files;
    std::vector<bool> named;
    const std::vector<ClassifiedFile> kept = files_of_well(std::move(classified), id, named);

    std::vector<std::string> well_paths, las_files;
    std::vector<Top> tops;
    for (std::size_t k = 0; k < kept.size(); ++k) {
        const ClassifiedFile& f = kept[k];
        if (f.kind == FormatKind::WellPath) well_paths.push_back(f.path);
        if (f.kind == FormatKind::Las) las_files.push_back(f.path);
        // A file given by name, or named for the well, that no well reader takes would
        // otherwise leave nothing behind without a word (a survey in a layout the
        // readers do not know leaves a vertical well at the head). Other files of a
        // folder are not the well's and stay unmentioned.
        if (!is_well_file(f) && (single_file || named[k]))
            skipped.push_back(
                {shown_path(f.path, files), fmt::format("not a well file ({})", kind_description(f.kind))});
    }
    for (const auto& f : kept) {
        if (f.kind != FormatKind::CsvPoints || loaders::ext_of(f.path) != "csv") continue;
        std::vector<TopRecord> records;
        try {
            records = tops::load(f.path, "name", "md");
        } catch (const GeoError& e) {
            // A CSV without the tops columns is some other table (a curve export, a
            // survey): not a tops file. One with them that then fails ends the load.
            if (e.kind() != GeoKind::NotFound) throw;
            skipped.push_back({shown_path(f.path, files), "not a tops file (no 'name'/'md' columns)"});
            continue;
        }
        for (auto& rec : records) tops.push_back({std::move(rec.name), rec.md});
    }
    std::optional<std::string> crs;
    for (const auto& f : kept) {
        if (f.kind != FormatKind::CrsMetaXml) continue;
        try {
            crs = crsmeta::load_label(f.path);
            break;
        } catch (const GeoError& e) {
            // An unreadable or label-less file: the next one is tried.
            skipped.push_back(skipped_file(f.path, files, e));
        }
    }

    Well well(id, head, kb, std::move(crs));
    if (!well_paths.empty()) {
        const auto labelled = loaders::bore_labels(well_paths);
        std::vector<std::string> labels;
        labels.reserve(labelled.size());
        for (const auto& [path, label] : labelled) labels.push_back(label);

        for (std::size_t k = 0; k < labelled.size(); ++k) {
            WellPath wp = wellpath::load(labelled[k].first);
            if (k == 0) {
                // The first survey sets the well's head, KB and (when given) CRS; the
                // main bore keeps the caller's head and KB.
                std::optional<std::string> well_crs = wp.crs ? wp.crs : well.crs();
                auto bores = well.bores();
                well = Well::restore(id, WellHead{wp.head_x, wp.head_y}, wp.kb, std::move(well_crs), std::move(bores),
                                     std::nullopt);
            }
            well.sidetrack_mut(labelled[k].second).add_trajectory(TrajectoryInput::rows(std::move(wp.rows)));
        }
        for (const auto& path : las_files) {
            Sidetrack& bore = well.sidetrack_mut(loaders::route_bore(path, labels));
            std::vector<Log> logs;
            std::string depth_unit;
            std::vector<std::string> warnings;
            try {
                logs = loaders::load_tagged_logs(path, &depth_unit, &warnings);
            } catch (const GeoError& e) {
                skipped.push_back(skipped_file(path, files, e));  // an unreadable LAS file contributes nothing
                continue;
            }
            note_las(path, warnings);
            note_depth_unit(path, depth_unit);
            append_logs(bore, std::move(logs), alias_map);
        }
    } else {
        std::vector<Log> logs;
        for (const auto& path : las_files) {
            try {
                std::string depth_unit;
                std::vector<std::string> warnings;
                auto file_logs = loaders::load_tagged_logs(path, &depth_unit, &warnings);
                note_las(path, warnings);
                note_depth_unit(path, depth_unit);
                std::move(file_logs.begin(), file_logs.end(), std::back_inserter(logs));
            } catch (const GeoError& e) {
                skipped.push_back(skipped_file(path, files, e));  // an unreadable LAS file contributes nothing
            }
        }
        Sidetrack& main = well.main_mut();
        if (auto span = loaders::log_md_span(logs))
            main.add_trajectory(TrajectoryInput::survey({Station{span->first, 0, 0}, Station{span->second, 0, 0}}));
        append_logs(main, std::move(logs), alias_map);
    }
    if (!tops.empty()) well.main_mut().add_tops(std::move(tops));

    return {std::move(well), std::move(skipped), std::move(notes)};
}

const Well& GeoData::load_well_with(const std::string& id, const std::string& files, WellHead head, double kb,
                                    std::optional<NameMap> aliases) {
    std::optional<NameMap> saved = std::exchange(curve_aliases_, std::move(aliases));
    struct Restore {
        std::optional<NameMap>& slot;
        std::optional<NameMap>& saved;
        ~Restore() { slot = std::move(saved); }
    } restore{curve_aliases_, saved};
    return load_well(id, files, head, kb);
}

}  // namespace revazuv
