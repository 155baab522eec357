// Well assembly: one well from a directory of files (or one file). Well-path surveys
// become bores with trajectories, LAS files logs routed to the matching bore, tops CSV
// files tops on the main bore, and a CRS metadata XML the well's CRS label.
#include <filesystem>
#include <unordered_set>

#include <fmt/format.h>
#include <fmt/ranges.h>

#include "foundation/error.hpp"
#include "foundation/text.hpp"
#include "toolkit/foundation/num_text.hpp"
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
// matches the id; `dropped` receives the files left out for their names.
std::vector<ClassifiedFile> files_of_well(std::vector<ClassifiedFile> classified, std::string_view id,
                                          std::vector<bool>& named, std::vector<ClassifiedFile>& dropped) {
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
    for (std::size_t k = 0; k < classified.size(); ++k) {
        if (matches[k] || classified[k].kind == FormatKind::CrsMetaXml) {
            kept.push_back(std::move(classified[k]));
            named.push_back(matches[k]);
        } else {
            dropped.push_back(std::move(classified[k]));
        }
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

// A curve renamed so that its bore holds each name once.
struct RenamedCurve {
    std::string file;  // the shown path of the file it came from
    std::string bore;  // the bore label
    std::string from, to;
};

// The name without a trailing ":<digits>" (the number the LAS reader gives a repeated
// mnemonic), or the whole name when it has none.
std::string_view without_number(std::string_view name) {
    const std::size_t colon = name.rfind(':');
    if (colon == std::string_view::npos || colon == 0 || colon + 1 == name.size()) return name;
    for (std::size_t k = colon + 1; k < name.size(); ++k)
        if (name[k] < '0' || name[k] > '9') return name;
    return name.substr(0, colon);
}

// Appends the logs of one file to the bore, canonicalised, each under a name the bore
// does not hold yet (ASCII case ignored): a repeated name becomes NAME:2, NAME:3, ...
// (the first free one), the rule the LAS reader applies within one file, so a curve
// logged in two runs stays reachable by name. Renames are recorded in `renamed`.
void append_logs(Sidetrack& bore, const std::string& label, std::vector<Log> logs, const NameMap* aliases,
                 const std::string& shown, std::vector<RenamedCurve>& renamed) {
    std::unordered_set<std::string> taken;
    taken.reserve(bore.logs().size() + logs.size());
    for (const auto& log : bore.logs()) taken.insert(to_ascii_lower(log.mnemonic()));
    for (auto& raw : logs) {
        Log log = loaders::canonicalize_log(std::move(raw), aliases);
        if (!taken.insert(to_ascii_lower(log.mnemonic())).second) {
            // Numbered from the name without the reader's own number, so the curves of
            // two files are named as those of one file holding both would be.
            std::size_t n = 1;
            std::string name = next_free_numbered(without_number(log.mnemonic()), n, taken);
            renamed.push_back({shown, label, log.mnemonic(), name});
            log.set_mnemonic(std::move(name));
        }
        bore.add_log(std::move(log));
    }
}

// The one note listing every renamed curve of a well, or nothing.
std::optional<std::string> renamed_note(const std::string& id, const std::vector<RenamedCurve>& renamed) {
    if (renamed.empty()) return std::nullopt;
    std::vector<std::string> items;
    items.reserve(renamed.size());
    for (const auto& r : renamed)
        items.push_back(r.bore.empty() ? fmt::format("'{}' of '{}' is '{}'", r.from, r.file, r.to)
                                       : fmt::format("'{}' of '{}' (bore '{}') is '{}'", r.from, r.file, r.bore, r.to));
    return fmt::format("well '{}': curves whose names an earlier file of the same bore holds were renamed: {}", id,
                       fmt::join(items, ", "));
}

// A list of texts, each quoted.
std::string quoted_list(const std::vector<std::string>& texts) {
    std::string out;
    for (const auto& t : texts) {
        if (!out.empty()) out += ", ";
        out += fmt::format("'{}'", t);
    }
    return out;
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
    std::vector<ClassifiedFile> dropped;
    const std::vector<ClassifiedFile> kept = files_of_well(std::move(classified), id, named, dropped);
    // A well file left out for its name would otherwise vanish without a word (logs
    // named "15_9-19A_logs.las" for the well "15/9-19 A"). (CRS labels are never
    // dropped: every well keeps them.)
    for (const auto& f : dropped)
        if (is_well_file(f))
            skipped.push_back({shown_path(f.path, files),
                               fmt::format("not named for well '{}' (the well's files are named '{}' or '{}_...', "
                                           "case ignored and ' ', '-', '/' read as '_')",
                                           id, loaders::normalize_id(id), loaders::normalize_id(id))});

    std::vector<std::string> well_paths, las_files;
    std::vector<Top> tops;
    std::vector<std::string> tops_files;  // the shown paths of the files that gave tops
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
        if (!records.empty()) tops_files.push_back(shown_path(f.path, files));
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
    std::vector<RenamedCurve> renamed;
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
        std::vector<std::string> main_files;  // files not named for a bore: they go to the main bore
        for (const auto& path : las_files) {
            const std::string label = loaders::route_bore(path, labels);
            Sidetrack& bore = well.sidetrack_mut(label);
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
            if (label.empty()) main_files.push_back(shown_path(path, files));
            append_logs(bore, label, std::move(logs), alias_map, shown_path(path, files), renamed);
        }
        // Files not named for a bore land on the main bore; when that bore has no path
        // while others have one, their logs and tops sit where no depth has a
        // position (and a zone table finds no zone), so the caller hears where they went.
        main_files.insert(main_files.end(), tops_files.begin(), tops_files.end());
        if (!main_files.empty() && !well.main().is_positioned()) {
            std::vector<std::string> with_paths;
            for (const auto& [label, bore] : well.bores())
                if (bore.is_positioned()) with_paths.push_back(label);
            notes.push_back(fmt::format(
                "well '{}': {} named for no bore went to the main bore '', which has no path; the paths are on "
                "bore{} {}",
                id, quoted_list(main_files), with_paths.size() == 1 ? "" : "s", quoted_list(with_paths)));
        }
    } else {
        std::vector<Log> logs;
        std::vector<std::pair<std::string, std::size_t>> file_logs;  // (shown path, log count) in read order
        for (const auto& path : las_files) {
            try {
                std::string depth_unit;
                std::vector<std::string> warnings;
                auto read = loaders::load_tagged_logs(path, &depth_unit, &warnings);
                note_las(path, warnings);
                note_depth_unit(path, depth_unit);
                file_logs.emplace_back(shown_path(path, files), read.size());
                std::move(read.begin(), read.end(), std::back_inserter(logs));
            } catch (const GeoError& e) {
                skipped.push_back(skipped_file(path, files, e));  // an unreadable LAS file contributes nothing
            }
        }
        Sidetrack& main = well.main_mut();
        const auto span = loaders::log_md_span(logs);
        if (span)
            main.add_trajectory(TrajectoryInput::survey({Station{span->first, 0, 0}, Station{span->second, 0, 0}}));
        std::size_t next = 0;
        for (const auto& [shown, count] : file_logs) {
            std::vector<Log> of_file(std::make_move_iterator(logs.begin() + static_cast<std::ptrdiff_t>(next)),
                                     std::make_move_iterator(logs.begin() + static_cast<std::ptrdiff_t>(next + count)));
            next += count;
            append_logs(main, "", std::move(of_file), alias_map, shown, renamed);
        }
        // What the well lacks, said once: the path was made up from the logs, or there
        // is none at all.
        const std::string at = fmt::format("({}, {})", fmt_num(head.x), fmt_num(head.y));
        if (span)
            notes.push_back(fmt::format(
                "well '{}': no well-path file; the main bore has a vertical path below the head {} from MD {} to "
                "MD {}, the depth span of its logs",
                id, at, fmt_num(span->first), fmt_num(span->second)));
        else if (logs.empty() && tops.empty())
            notes.push_back(fmt::format(
                "well '{}': nothing was loaded from '{}' (no well-path, LAS or tops file was read); the well has no "
                "path, no logs and no tops, its head {} and KB {} as given",
                id, files, at, fmt_num(kb)));
        else
            notes.push_back(
                fmt::format("well '{}': no well-path file and no depth span in its logs; the well has no path", id));
    }
    if (auto note = renamed_note(id, renamed)) notes.push_back(std::move(*note));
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
