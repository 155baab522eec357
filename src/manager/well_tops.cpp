// Project-level tops: routing a multi-well Petrel tops file to the loaded wells and
// bores, the stratigraphic order and its hints, and listing, deleting and replacing
// one top across every well.
#include <map>
#include <set>
#include <unordered_map>
#include <unordered_set>

#include <fmt/format.h>

#include "analysis/strat_order.hpp"
#include "foundation/error.hpp"
#include "foundation/text.hpp"
#include "io/petrel_tops.hpp"
#include "manager/loaders.hpp"
#include "manager/project.hpp"

namespace revazuv {

namespace {

// Where the picks of one file well name go: the first project well (insertion order)
// whose name matches, and the bore named by the rest of the file name when the well
// has it, else the main bore.
struct PickTarget {
    // Null when no project well matches. Otherwise it points into the project's own map, so it
    // holds only while wells are neither added nor removed.
    Well* well = nullptr;
    std::string bore;
};

// Keys are tried in insertion order and the first match ends the search, even if a later key fits
// the file name exactly. "A-7 ST2" against key "A-7" leaves the suffix "ST2".
PickTarget route_pick(GeoData::WellMap& wells, const std::string& file_well) {
    for (auto it = wells.begin(); it != wells.end(); ++it) {
        if (!loaders::well_name_matches(it->first, file_well)) continue;
        std::string suffix = loaders::bore_suffix(it->first, file_well);
        Well& well = it.value();
        // An unknown suffix becomes the empty label, which is the main bore. The caller can
        // therefore look the bore up again without a null check.
        if (!well.sidetrack(suffix)) suffix.clear();
        return {&well, std::move(suffix)};
    }
    return {};
}

}  // namespace

std::uint64_t GeoData::load_well_tops(const std::string& path, const StratHints& extra_hints) {
    // Reading comes first, so an unreadable file throws while the project is still untouched.
    const std::vector<PetrelTop> picks = petrel_tops::load(path);

    // Horizon picks per file well (file order), and their distinct names.
    OrderedMap<std::string, std::vector<strat_order::StratPick>> sequences;
    // Names differ here by exact spelling, so "Top A" and "top a" are two entries that a hint may
    // resolve to.
    std::vector<std::string> names;
    std::unordered_set<std::string> seen_names;
    for (const auto& pick : picks) {
        // The kind is compared without case. Contacts and other kinds take no part in the order or
        // in hint resolution.
        if (!eq_ignore_ascii_case(pick.kind, "horizon")) continue;
        auto it = sequences.find(pick.well);
        if (it == sequences.end()) it = sequences.insert({pick.well, {}}).first;
        it.value().emplace_back(pick.md, pick.name);
        if (seen_names.insert(pick.name).second) names.push_back(pick.name);
    }

    // The stored hints, then this load's own; either may fail to resolve, and then
    // nothing changes, the offered hints included.
    std::vector<StratHintPair> resolved;
    resolved.reserve(strat_hints_.size() + extra_hints.size());
    // Turns both sides of a hint into full pick names of this file, such as "sand" into "Upper
    // Sand top". A side that matches no name, or several, throws.
    auto resolve = [&](const std::vector<StratHintPair>& hints) {
        for (const auto& [above, below] : hints) {
            std::string a = loaders::resolve_top_name(above, names);
            std::string b = loaders::resolve_top_name(below, names);
            resolved.emplace_back(std::move(a), std::move(b));
        }
    };
    // Stored hints are resolved afresh against each file, so one that names a top missing from
    // this file fails the load.
    resolve(strat_hints_);
    resolve(extra_hints.pairs());

    // One sequence per file well, loaded or not: wells absent from the project still shape the
    // order.
    std::vector<std::vector<strat_order::StratPick>> per_well;
    per_well.reserve(sequences.size());
    for (auto& entry : sequences) per_well.push_back(entry.second);
    std::vector<std::string> order = strat_order::merge_strat_order(per_well, resolved);

    // Nothing above has changed the project; from here on nothing fails. Picks are
    // gathered per bore in file order and added once per bore (adding sorts the tops).
    struct BorePicks {
        std::vector<Top> tops;
        std::vector<FluidContact> contacts;
    };
    // Remembers the route of each file well name, misses included, so the wells are searched once
    // per name.
    std::unordered_map<std::string, PickTarget> routes;
    std::vector<std::pair<PickTarget, BorePicks>> batches;
    // Keyed by destination, not file name: without a bore ST2, "A-7" and "A-7 ST2" share one
    // batch. It stores an index because growing the vector moves its elements.
    std::map<std::pair<const Well*, std::string>, std::size_t> batch_of;
    std::uint64_t assigned = 0;
    for (const auto& pick : picks) {
        const bool horizon = eq_ignore_ascii_case(pick.kind, "horizon");
        if (!horizon && !eq_ignore_ascii_case(pick.kind, "other")) continue;
        auto route = routes.find(pick.well);
        if (route == routes.end()) route = routes.emplace(pick.well, route_pick(wells_, pick.well)).first;
        const PickTarget& target = route->second;
        if (!target.well) continue;
        // The current size is the index the new batch is about to get, so the push must follow at
        // once when the key is fresh.
        auto [slot, fresh] = batch_of.try_emplace({target.well, target.bore}, batches.size());
        if (fresh) batches.push_back({target, {}});
        // Taken after the push, which could have invalidated an earlier reference.
        BorePicks& bucket = batches[slot->second].second;
        if (horizon) {
            bucket.tops.push_back({pick.name, pick.md});
            // Only horizon picks that reached a bore are counted; contacts are stored but not
            // included in the result.
            ++assigned;
        } else {
            bucket.contacts.push_back({pick.name, pick.md});
        }
    }
    for (auto& [target, bucket] : batches) {
        Sidetrack* bore = target.well->sidetrack(target.bore);
        if (!bucket.tops.empty()) bore->add_tops(std::move(bucket.tops));
        if (!bucket.contacts.empty()) bore->add_contacts(std::move(bucket.contacts));
    }
    // Every well gets the order, even one without picks in the file. A file without horizon picks
    // yields an empty order, which replaces the old one. The move into the project must come after
    // this loop.
    for (auto it = wells_.begin(); it != wells_.end(); ++it) it.value().set_strat_order(order);
    strat_order_ = std::move(order);
    // Kept as written, not as resolved, so that the next file can match them against its own
    // names.
    add_strat_hints(extra_hints);
    return assigned;
}

// Parses into a temporary first, so a malformed spec throws before the stored hints change.
void GeoData::strat_hint(std::string_view spec) {
    StratHints parsed;
    parsed.push_spec(spec);
    add_strat_hints(parsed);
}

// Nothing is checked here; a name that cannot be resolved shows up only at the next load.
void GeoData::add_strat_hint(std::string above, std::string below) {
    strat_hints_.emplace_back(std::move(above), std::move(below));
}

void GeoData::add_strat_hints(const StratHints& hints) {
    strat_hints_.insert(strat_hints_.end(), hints.pairs().begin(), hints.pairs().end());
}

// Lists names by well, bore and top order. Duplicates are found without case and the first
// spelling wins: "Top A" then "top a" gives just "Top A".
std::vector<std::string> GeoData::well_top_names() const {
    std::vector<std::string> names;
    std::unordered_set<std::string> seen;
    for (const auto& [key, well] : wells_)
        for (const auto& [label, bore] : well.bores())
            for (const auto& top : bore.tops())
                if (seen.insert(to_ascii_lower(top.name)).second) names.push_back(top.name);
    return names;
}

// A bore holding the name twice gives two rows. The name is compared without case but not trimmed.
std::vector<WellTopRow> GeoData::well_top_set(std::string_view name) const {
    std::vector<WellTopRow> rows;
    for (const auto& [key, well] : wells_) {
        for (const auto& [label, bore] : well.bores()) {
            const Trajectory* active = bore.active();
            for (const auto& top : bore.tops()) {
                if (!eq_ignore_ascii_case(top.name, name)) continue;
                // Stays empty when the bore has no active trajectory or the MD lies outside it;
                // the row is still reported.
                std::optional<Point3> xyz = active ? active->xyz(top.md) : std::nullopt;
                rows.push_back({key, label, top.md, xyz});
            }
        }
    }
    return rows;
}

// Counts by the change in size of each bore's tops, so an unknown name returns 0.
std::uint64_t GeoData::delete_well_top(std::string_view name) {
    std::uint64_t removed = 0;
    for (auto w = wells_.begin(); w != wells_.end(); ++w) {
        Well& well = w.value();
        for (const auto& label : well.bores()) {
            Sidetrack* bore = well.sidetrack(label.first);
            const std::size_t before = bore->tops().size();
            bore->retain_tops_except(name);
            removed += before - bore->tops().size();
        }
    }
    return removed;
}

// Works in two passes: all hits are checked, then the project is changed, so a bad hit leaves
// every top in place.
void GeoData::replace_well_top_set(std::string_view name, std::span<const SurfaceIntersection> hits) {
    const std::string top_name(trim(name));
    if (top_name.empty()) throw GeoError::parse("well-top name cannot be empty");

    std::set<std::pair<std::string, std::string>> seen;
    // Runs parallel to the hits: entry k is the bore of hit k.
    std::vector<Sidetrack*> targets;
    targets.reserve(hits.size());
    for (const auto& hit : hits) {
        if (!hit.well) throw GeoError::parse("project well-top assignment needs hit.well identity");
        if (!hit.bore) throw GeoError::parse("project well-top assignment needs hit.bore identity");
        if (!seen.emplace(*hit.well, *hit.bore).second)
            throw GeoError::parse(fmt::format(
                "well-top assignment has multiple hits for {}/{}; select one crossing per bore", *hit.well, *hit.bore));
        Well* well = well_mut(*hit.well);
        if (!well) throw GeoError::not_found(fmt::format("intersection well '{}' in this project", *hit.well));
        Sidetrack* bore = well->sidetrack(*hit.bore);
        if (!bore) throw GeoError::not_found(fmt::format("intersection bore '{}' on well '{}'", *hit.bore, *hit.well));
        bore->validate_intersection(hit);
        targets.push_back(bore);
    }

    // Removes the name in any case from all bores, also those without a hit. An empty hit list
    // therefore just deletes the top.
    delete_well_top(top_name);
    for (std::size_t k = 0; k < hits.size(); ++k) targets[k]->add_tops({Top{top_name, hits[k].md}});
}

}  // namespace revazuv
