// Wells and their bores. A Well owns its bores (the main bore "" always exists);
// each bore (Sidetrack) owns its trajectories, logs, tops, contacts and
// stratigraphic order. Well-level operations go to one resolved bore.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/well/log.hpp"
#include "core/persist.hpp"
#include "core/well/tops.hpp"
#include "core/well/trajectory.hpp"
#include "foundation/ordered_map.hpp"
#include "foundation/point3.hpp"
#include "toolkit/stats/descriptive.hpp"

namespace revazuv {

// Wellhead position: x east, y north.
struct WellHead {
    double x = 0;
    double y = 0;
    bool operator==(const WellHead&) const = default;
};

class Sidetrack {
public:
    Sidetrack(std::string name, WellHead head, double kb);

    // Every field as stored, without sorting or checking (a decoded record).
    static Sidetrack restore(std::string name, WellHead head, double kb, std::vector<Trajectory> trajectories,
                             std::uint64_t active, std::vector<Log> logs, std::vector<Top> tops,
                             std::vector<FluidContact> contacts, std::vector<std::string> strat_order);

    const std::string& name() const noexcept { return name_; }
    const WellHead& head() const noexcept { return head_; }
    double kb() const noexcept { return kb_; }
    const std::vector<Trajectory>& trajectories() const noexcept { return trajectories_; }
    std::uint64_t active_index() const noexcept { return active_; }
    const std::vector<Log>& logs() const noexcept { return logs_; }
    // Logs for renaming or re-tagging in place; the list itself keeps its order.
    std::span<Log> logs_mut() noexcept { return logs_; }
    const std::vector<Top>& tops() const noexcept { return tops_; }
    const std::vector<FluidContact>& contacts() const noexcept { return contacts_; }
    const std::vector<std::string>& strat_order() const noexcept { return strat_order_; }

    // At least one trajectory.
    bool is_positioned() const noexcept { return !trajectories_.empty(); }

    // Builds a trajectory from the bore's head and kb, appends it and makes it
    // active. On failure the GeoError is thrown and nothing changes.
    const Trajectory& add_trajectory(const TrajectoryInput& input);
    // The trajectory at the active index, or null when that is not an index.
    const Trajectory* active() const noexcept;
    std::optional<double> tvd(double md) const;
    std::optional<Point3> xyz(double md) const;
    std::optional<double> md_at_tvd(double tvd) const;

    void add_log(Log log) { logs_.push_back(std::move(log)); }
    // Whole-log view of the first log whose mnemonic matches ignoring ASCII case.
    std::optional<LogView> log(std::string_view mnemonic) const;
    // Removes every log whose mnemonic matches ignoring ASCII case.
    void retain_logs_except(std::string_view mnemonic);

    // Appends the tops, then restores top order.
    void add_tops(std::vector<Top> tops);
    void add_contacts(std::vector<FluidContact> contacts);
    // First contact whose name matches ignoring ASCII case.
    std::optional<FluidContact> contact(std::string_view name) const;
    void set_strat_order(std::vector<std::string> order);
    // Ascending md (IEEE total order); equal mds by strat rank; otherwise stable.
    void sort_tops();
    // The zone of the first top (in top order) whose name matches ignoring ASCII case.
    std::optional<Interval> top(std::string_view name) const;
    // One zone per top, in top order, then stably by strat rank when an order is set.
    std::vector<Interval> zones() const;
    // Per zone, the statistics of the matching log's values; empty when no log matches.
    std::vector<std::pair<std::string, Stats>> zone_stats(std::string_view mnemonic) const;

    // Top editing. Each checks everything before changing anything.
    void add_top(std::string_view name, double md);
    void replace_top(std::string_view name, double md);
    Top remove_top(std::string_view name);
    void add_top_from_intersection(std::string_view name, const Crossing& hit);
    void replace_top_from_intersection(std::string_view name, const Crossing& hit);
    // Checks that a crossing belongs to this bore and lies on its active trajectory.
    void validate_intersection(const Crossing& hit) const;
    // Removes every top whose name matches ignoring ASCII case.
    void retain_tops_except(std::string_view name);

    bool operator==(const Sidetrack&) const = default;

private:
    double closing_md() const noexcept;
    Interval interval_at(std::size_t k, double closing) const;
    std::vector<std::size_t> matching_tops(std::string_view name) const;

    std::string name_;
    WellHead head_;
    double kb_ = 0;
    std::vector<Trajectory> trajectories_;
    std::uint64_t active_ = 0;
    std::vector<Log> logs_;
    std::vector<Top> tops_;
    std::vector<FluidContact> contacts_;
    std::vector<std::string> strat_order_;
};

class Well {
public:
    using BoreMap = OrderedMap<std::string, Sidetrack>;

    // A well with its main bore "".
    Well(std::string name, WellHead head, double kb, std::optional<std::string> crs = std::nullopt);

    // Every field as stored (a decoded record). The caller guarantees that the main
    // bore is present and that every bore's name equals its label.
    static Well restore(std::string name, WellHead head, double kb, std::optional<std::string> crs, BoreMap bores,
                        std::optional<std::string> default_bore);

    const std::string& name() const noexcept { return name_; }
    // The project renames a well through this, so the name it carries follows its key.
    void set_name(std::string name) { name_ = std::move(name); }
    const WellHead& head() const noexcept { return head_; }
    double kb() const noexcept { return kb_; }
    const std::optional<std::string>& crs() const noexcept { return crs_; }
    void set_crs(std::optional<std::string> crs) { crs_ = std::move(crs); }
    const std::optional<std::string>& default_bore() const noexcept { return default_bore_; }

    // The bore with exactly that label, or null.
    const Sidetrack* sidetrack(std::string_view label) const;
    Sidetrack* sidetrack(std::string_view label);
    // The bore with exactly that label, created (head and kb of the well) when missing.
    Sidetrack& sidetrack_mut(const std::string& label);
    const Sidetrack& main() const;
    Sidetrack& main_mut();
    // Every bore in map order, the main bore included.
    const BoreMap& bores() const noexcept { return bores_; }
    // The labels of every bore except the main bore, in map order.
    std::vector<std::string> bore_list() const;
    // More than one bore is positioned.
    bool is_multibore() const noexcept;
    // Throws GeoError::NotFound when no bore has exactly that label.
    void set_default_bore(std::string_view label);

    // The bore that well-level operations use: the default bore when it names one,
    // else the only positioned bore, else the main bore.
    const Sidetrack& resolved() const;
    // As resolved(), but refuses a well with several positioned bores and no default.
    const Sidetrack& require_resolved() const;
    Sidetrack& primary_mut();

    void set_strat_order(const std::vector<std::string>& order);
    std::optional<LogView> log(std::string_view mnemonic) const { return resolved().log(mnemonic); }
    std::optional<Interval> top(std::string_view name) const { return resolved().top(name); }
    const std::vector<Top>& tops() const { return resolved().tops(); }
    std::optional<FluidContact> contact(std::string_view name) const { return resolved().contact(name); }
    const std::vector<FluidContact>& contacts() const { return resolved().contacts(); }
    std::optional<double> tvd(double md) const { return resolved().tvd(md); }
    std::optional<Point3> xyz(double md) const { return resolved().xyz(md); }
    std::optional<double> md_at_tvd(double tvd) const { return resolved().md_at_tvd(tvd); }

    // Top editing on the resolved bore, after the multi-bore guard.
    void add_top(std::string_view name, double md);
    void replace_top(std::string_view name, double md);
    Top remove_top(std::string_view name);
    void add_top_from_intersection(std::string_view name, const Crossing& hit);
    void replace_top_from_intersection(std::string_view name, const Crossing& hit);

    // Persistence: section kind "well", schema version 2 written, 1 and 2 read.
    static constexpr const char* kSectionKind = "well";
    static constexpr std::uint32_t kSchemaVersion = 2;
    std::string element_name() const { return name_; }
    format::Section to_section() const;
    static Well from_payload(std::uint32_t version, std::span<const std::uint8_t> payload);

    bool operator==(const Well&) const;

private:
    Well() = default;
    void check_crossing_well(const Crossing& hit) const;
    Sidetrack& guarded_primary(std::string_view operation);

    std::string name_;
    WellHead head_;
    double kb_ = 0;
    std::optional<std::string> crs_;
    BoreMap bores_;
    std::optional<std::string> default_bore_;
};

namespace well {
// Checks a top's name and md against a bore's active trajectory (or none) and
// returns the trimmed name.
std::string validate_top_input(std::string_view name, const Trajectory* active, double md);
}  // namespace well

}  // namespace revazuv
