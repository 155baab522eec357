/*
 * Implements bores, which keep trajectories, logs, tops and contacts, and wells, which map labels
 * to bores. Depth queries on a bore go to its active trajectory and give nothing when there is
 * none. Tops are kept sorted by depth because a zone runs from its top to the next one in the
 * list, so edits that add or move a top sort again. Well-level top edits first pick one bore
 * through resolved() and refuse when several bores have paths and no default is set. Edits finish
 * their checks before they change anything.
 */
#include "core/well/well.hpp"

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstdint>
#include <limits>
#include <unordered_map>

#include <fmt/format.h>

#include "foundation/error.hpp"
#include "foundation/text.hpp"

namespace revazuv {

namespace {

// Stands for a missing depth. Ordered comparisons with it are false, and the range check in
// validate_top_input() relies on that.
constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
// The largest index, so a name missing from the order ranks behind the listed ones.
constexpr std::size_t kUnlisted = std::numeric_limits<std::size_t>::max();

// Key whose signed integer order is the IEEE-754 total order of the double
// (-NaN < -inf < ... < -0 < +0 < ... < +inf < +NaN).
inline std::int64_t total_order_key(double v) noexcept {
    const auto bits = std::bit_cast<std::int64_t>(v);
    // For a negative value the arithmetic shift gives all ones, and the unsigned shift then clears
    // the top bit, so the xor flips everything except the sign. Larger magnitudes then come out
    // smaller, as they should. For example -0 becomes -1 and +0 stays 0, so they sort next to each
    // other. Positive values pass unchanged.
    return bits ^ static_cast<std::int64_t>(static_cast<std::uint64_t>(bits >> 63) >> 1);
}

// Rank of each name in a stratigraphic order; a name listed twice takes its later index.
class StratRank {
public:
    // The keys are views into the given vector's strings, so that vector must outlive this object
    // and stay unmodified. Names match exactly here, case included, unlike the lookups by name on
    // a bore.
    explicit StratRank(const std::vector<std::string>& order) {
        rank_.reserve(order.size());
        // Assignment overwrites an earlier entry: in the order A, B, A the rank of A is 2 and that
        // of B is 1.
        for (std::size_t k = 0; k < order.size(); ++k) rank_[order[k]] = k;
    }
    std::size_t operator()(std::string_view name) const {
        auto it = rank_.find(name);
        return it == rank_.end() ? kUnlisted : it->second;
    }

private:
    std::unordered_map<std::string_view, std::size_t> rank_;
};

}  // namespace

// ---------------------------------------------------------------- Sidetrack

Sidetrack::Sidetrack(std::string name, WellHead head, double kb) : name_(std::move(name)), head_(head), kb_(kb) {}

Sidetrack Sidetrack::restore(std::string name, WellHead head, double kb, std::vector<Trajectory> trajectories,
                             std::uint64_t active, std::vector<Log> logs, std::vector<Top> tops,
                             std::vector<FluidContact> contacts, std::vector<std::string> strat_order) {
    Sidetrack s(std::move(name), head, kb);
    s.trajectories_ = std::move(trajectories);
    s.active_ = active;
    s.logs_ = std::move(logs);
    s.tops_ = std::move(tops);
    s.contacts_ = std::move(contacts);
    s.strat_order_ = std::move(strat_order);
    return s;
}

const Trajectory& Sidetrack::add_trajectory(const TrajectoryInput& input) {
    // Built into a local first, so an input that throws leaves both the list and the active index
    // as they were. The returned reference lasts until the list next grows.
    Trajectory t = Trajectory::from_input(input, head_.x, head_.y, kb_);
    trajectories_.push_back(std::move(t));
    active_ = trajectories_.size() - 1;
    return trajectories_.back();
}

const Trajectory* Sidetrack::active() const noexcept {
    // A restored index is not checked on loading, so it is checked here. The same test covers an
    // empty list, since 0 < 0 is false. The pointer refers into the vector and goes stale when a
    // trajectory is added.
    return active_ < trajectories_.size() ? &trajectories_[static_cast<std::size_t>(active_)] : nullptr;
}

std::optional<double> Sidetrack::tvd(double md) const {
    const Trajectory* t = active();
    return t ? t->tvd(md) : std::nullopt;
}

std::optional<Point3> Sidetrack::xyz(double md) const {
    const Trajectory* t = active();
    return t ? t->xyz(md) : std::nullopt;
}

std::optional<double> Sidetrack::md_at_tvd(double tvd) const {
    const Trajectory* t = active();
    return t ? t->md_at_tvd(tvd) : std::nullopt;
}

std::optional<LogView> Sidetrack::log(std::string_view mnemonic) const {
    for (const Log& l : logs_)
        if (eq_ignore_ascii_case(l.mnemonic(), mnemonic)) return LogView::of(l);
    return std::nullopt;
}

void Sidetrack::retain_logs_except(std::string_view mnemonic) {
    std::erase_if(logs_, [&](const Log& l) { return eq_ignore_ascii_case(l.mnemonic(), mnemonic); });
}

// Takes the tops without the name, range and duplicate checks of add_top(). Duplicated names can
// therefore exist, and the editing methods have to deal with them.
void Sidetrack::add_tops(std::vector<Top> tops) {
    tops_.insert(tops_.end(), std::make_move_iterator(tops.begin()), std::make_move_iterator(tops.end()));
    sort_tops();
}

void Sidetrack::add_contacts(std::vector<FluidContact> contacts) {
    // Contacts keep their order of arrival, and contact() returns the first match, so a later one
    // with the same name stays hidden behind the earlier.
    contacts_.insert(contacts_.end(), std::make_move_iterator(contacts.begin()),
                     std::make_move_iterator(contacts.end()));
}

std::optional<FluidContact> Sidetrack::contact(std::string_view name) const {
    for (const FluidContact& c : contacts_)
        if (eq_ignore_ascii_case(c.name, name)) return c;
    return std::nullopt;
}

void Sidetrack::set_strat_order(std::vector<std::string> order) {
    strat_order_ = std::move(order);
    // The order decides ties between tops of equal depth, so the existing list has to be sorted
    // again.
    sort_tops();
}

void Sidetrack::sort_tops() {
    if (strat_order_.empty()) {
        // Comparing keys instead of doubles keeps the ordering strict and consistent even with a
        // NaN depth, which plain < would not, and std::stable_sort requires that.
        std::stable_sort(tops_.begin(), tops_.end(),
                         [](const Top& a, const Top& b) { return total_order_key(a.md) < total_order_key(b.md); });
        return;
    }
    const StratRank rank(strat_order_);
    std::stable_sort(tops_.begin(), tops_.end(), [&](const Top& a, const Top& b) {
        const auto ka = total_order_key(a.md), kb = total_order_key(b.md);
        if (ka != kb) return ka < kb;
        // Reached for equal depths alone. With tops A and B both at 1200 and the order B, A, B
        // comes first. Two unlisted names rank the same and keep their previous order.
        return rank(a.name) < rank(b.name);
    });
}

double Sidetrack::closing_md() const noexcept {
    const Trajectory* t = active();
    // Without a path there is no known bottom, so the last zone gets a NaN base.
    if (!t || t->empty()) return kNaN;
    return t->nodes().back().md;
}

Interval Sidetrack::interval_at(std::size_t k, double closing) const {
    // Relies on tops_ being in depth order. With tops at 1000 and 1200 and a closing depth of
    // 2000, the zones are 1000..1200 and 1200..2000. Two tops at the same depth give the first of
    // them a zone of zero thickness.
    const double base = k + 1 < tops_.size() ? tops_[k + 1].md : closing;
    return Interval{tops_[k].name, logs_, tops_[k].md, base};
}

std::optional<Interval> Sidetrack::top(std::string_view name) const {
    for (std::size_t k = 0; k < tops_.size(); ++k)
        if (eq_ignore_ascii_case(tops_[k].name, name)) return interval_at(k, closing_md());
    return std::nullopt;
}

std::vector<Interval> Sidetrack::zones() const {
    const double closing = closing_md();
    std::vector<Interval> out;
    out.reserve(tops_.size());
    for (std::size_t k = 0; k < tops_.size(); ++k) out.push_back(interval_at(k, closing));
    if (!strat_order_.empty()) {
        // Bases stay those of the md order: each zone still ends at the next top by depth.
        const StratRank rank(strat_order_);
        // Stability keeps zones of equal rank in depth order, so unlisted names end up last and
        // still run from shallow to deep.
        std::stable_sort(out.begin(), out.end(),
                         [&](const Interval& a, const Interval& b) { return rank(a.name) < rank(b.name); });
    }
    return out;
}

std::vector<std::pair<std::string, Stats>> Sidetrack::zone_stats(std::string_view mnemonic) const {
    std::vector<std::pair<std::string, Stats>> out;
    for (const Interval& zone : zones()) {
        auto view = zone.log(mnemonic);
        // A zone without the log is skipped rather than given empty statistics, so the result can
        // be shorter than zones(). Two zones of the same name yield two entries.
        if (view) out.emplace_back(zone.name, view->stats());
    }
    return out;
}

// Returns all matching positions, not just the first, so that callers can tell a missing name from
// an ambiguous one.
std::vector<std::size_t> Sidetrack::matching_tops(std::string_view name) const {
    std::vector<std::size_t> found;
    for (std::size_t k = 0; k < tops_.size(); ++k)
        if (eq_ignore_ascii_case(tops_[k].name, name)) found.push_back(k);
    return found;
}

void Sidetrack::add_top(std::string_view name, double md) {
    // The name is trimmed before the duplicate search, so " Sand" collides with an existing
    // "SAND".
    std::string trimmed = well::validate_top_input(name, active(), md);
    if (!matching_tops(trimmed).empty())
        throw GeoError::parse(fmt::format("top '{}' already exists on bore '{}'", trimmed, name_));
    tops_.push_back(Top{std::move(trimmed), md});
    sort_tops();
}

void Sidetrack::replace_top(std::string_view name, double md) {
    std::string trimmed = well::validate_top_input(name, active(), md);
    const auto found = matching_tops(trimmed);
    if (found.empty()) throw GeoError::not_found(fmt::format("top '{}' on bore '{}'", trimmed, name_));
    if (found.size() > 1)
        throw GeoError::parse(fmt::format(
            "top '{}' is duplicated on bore '{}'; remove the legacy duplicates explicitly", trimmed, name_));
    // The stored spelling is replaced along with the depth. This reference must not be used after
    // the sort, which may move another top into the slot.
    Top& t = tops_[found[0]];
    t.name = std::move(trimmed);
    t.md = md;
    sort_tops();
}

Top Sidetrack::remove_top(std::string_view name) {
    const auto found = matching_tops(name);
    if (found.empty()) throw GeoError::not_found(fmt::format("top '{}' on bore '{}'", name, name_));
    if (found.size() > 1)
        throw GeoError::parse(
            fmt::format("top '{}' is duplicated on bore '{}'; cannot choose one to remove", name, name_));
    // Moved out before the erase destroys the slot. Removing an element leaves the rest in order,
    // so no sort follows.
    Top removed = std::move(tops_[found[0]]);
    tops_.erase(tops_.begin() + static_cast<std::ptrdiff_t>(found[0]));
    return removed;
}

void Sidetrack::validate_intersection(const Crossing& hit) const {
    // A crossing that names no bore passes this check and is judged by its position alone.
    if (hit.bore && *hit.bore != name_)
        throw GeoError::geometry_mismatch(fmt::format("intersection belongs to bore '{}', not '{}'", *hit.bore, name_));
    const Trajectory* t = active();
    // A bore without an active trajectory ends in the same out-of-range error as a depth beyond
    // the path.
    const std::optional<Point3> p = t ? t->position(hit.md) : std::nullopt;
    if (!p)
        throw GeoError::out_of_range(fmt::format("intersection MD {} is outside bore '{}'", fmt_num(hit.md), name_));
    // The path stores z downward and the crossing upward, hence the negation: a path z of 975
    // matches a crossing z of -975.
    const double dx = p->x - hit.xyz.x, dy = p->y - hit.xyz.y, dz = -p->z - hit.xyz.z;
    const double d = std::sqrt(dx * dx + dy * dy + dz * dz);
    // fmax drops a NaN coordinate in favour of the others.
    const double scale = std::fmax(std::fmax(std::fabs(p->x), std::fabs(p->y)), std::fabs(p->z));
    // The tolerance grows with the coordinates, since large ones carry fewer decimals. At
    // 6,000,000 it is 0.006, and up to a magnitude of 1000 the floor of 1e-6 applies.
    const double tolerance = std::fmax(1e-9 * scale, 1e-6);
    // A NaN distance (a NaN coordinate on either side) cannot show the crossing lies
    // on the bore, so it is refused like any other mismatch.
    if (!(d <= tolerance))
        throw GeoError::geometry_mismatch(fmt::format(
            "intersection XYZ does not match bore '{}' at MD {} (difference {})", name_, fmt_num(hit.md), fmt_num(d)));
}

void Sidetrack::add_top_from_intersection(std::string_view name, const Crossing& hit) {
    // Must come before the edit, as add_top() checks the depth range but knows nothing of the
    // crossing's coordinates or bore.
    validate_intersection(hit);
    add_top(name, hit.md);
}

void Sidetrack::replace_top_from_intersection(std::string_view name, const Crossing& hit) {
    validate_intersection(hit);
    replace_top(name, hit.md);
}

void Sidetrack::retain_tops_except(std::string_view name) {
    // Removes duplicates together and accepts a name that matches nothing, so it also handles the
    // repeated names that replace_top() and remove_top() refuse.
    std::erase_if(tops_, [&](const Top& t) { return eq_ignore_ascii_case(t.name, name); });
}

// ---------------------------------------------------------------- top input check

namespace well {

std::string validate_top_input(std::string_view name, const Trajectory* active, double md) {
    const std::string_view trimmed = trim(name);
    if (trimmed.empty()) throw GeoError::parse("top name cannot be empty");
    // Needed before the range test, because a NaN depth would slip through both comparisons there.
    if (!std::isfinite(md)) throw GeoError::out_of_range("top measured depth must be finite");
    if (active) {
        const double first = active->empty() ? kNaN : active->nodes().front().md;
        const double last = active->empty() ? kNaN : active->nodes().back().md;
        // Both ends of the path are allowed. If the path has no nodes the limits are NaN, both
        // comparisons are false, and the depth is accepted. With no active trajectory there is no
        // range test at all.
        if (md < first || md > last)
            throw GeoError::out_of_range(fmt::format("top MD {} outside active trajectory range {}..{}", fmt_num(md),
                                                     fmt_num(first), fmt_num(last)));
    }
    return std::string(trimmed);
}

}  // namespace well

// ---------------------------------------------------------------- Well

Well::Well(std::string name, WellHead head, double kb, std::optional<std::string> crs)
    : name_(std::move(name)), head_(head), kb_(kb), crs_(std::move(crs)) {
    // The main bore shares the well's head and kb and is stored under the empty label, which
    // main() looks up.
    bores_.emplace(std::string(), Sidetrack(std::string(), head_, kb_));
}

Well Well::restore(std::string name, WellHead head, double kb, std::optional<std::string> crs, BoreMap bores,
                   std::optional<std::string> default_bore) {
    // Starts from the private default constructor, which adds no main bore, so the map ends up
    // exactly as given.
    Well w;
    w.name_ = std::move(name);
    w.head_ = head;
    w.kb_ = kb;
    w.crs_ = std::move(crs);
    w.bores_ = std::move(bores);
    w.default_bore_ = std::move(default_bore);
    return w;
}

const Sidetrack* Well::sidetrack(std::string_view label) const {
    auto it = bores_.find(std::string(label));
    return it == bores_.end() ? nullptr : &it->second;
}

Sidetrack* Well::sidetrack(std::string_view label) {
    auto it = bores_.find(std::string(label));
    return it == bores_.end() ? nullptr : &it.value();
}

Sidetrack& Well::sidetrack_mut(const std::string& label) {
    auto it = bores_.find(label);
    // A new bore has no trajectory yet, so it does not count as positioned and leaves the choice
    // made by resolved() unchanged until it gets one.
    if (it == bores_.end()) it = bores_.emplace(label, Sidetrack(label, head_, kb_)).first;
    return it.value();
}

const Sidetrack& Well::main() const {
    const Sidetrack* m = sidetrack("");
    // The public constructor adds this bore, so its absence is a broken invariant and not a user's
    // mistake, hence InternalError instead of GeoError.
    if (!m) throw InternalError("well '" + name_ + "' has no main bore");
    return *m;
}

Sidetrack& Well::main_mut() {
    Sidetrack* m = sidetrack("");
    if (!m) throw InternalError("well '" + name_ + "' has no main bore");
    return *m;
}

std::vector<std::string> Well::bore_list() const {
    std::vector<std::string> out;
    for (const auto& [label, bore] : bores_)
        if (!label.empty()) out.push_back(label);
    return out;
}

bool Well::is_multibore() const noexcept {
    std::size_t positioned = 0;
    // The main bore counts like any other. A main bore with a path plus one sidetrack without one
    // is not multi-bore.
    for (const auto& [label, bore] : bores_) positioned += bore.is_positioned() ? 1 : 0;
    return positioned > 1;
}

void Well::set_default_bore(std::string_view label) {
    // Checked before the assignment, so a wrong label leaves the previous default in place. The
    // empty label is accepted and selects the main bore.
    if (!sidetrack(label)) {
        const auto labels = bore_list();
        throw GeoError::not_found(
            fmt::format("well '{}' has no bore '{}' (bores: {})", name_, label, fmt::join(labels, ", ")));
    }
    default_bore_ = std::string(label);
}

const Sidetrack& Well::resolved() const {
    if (default_bore_)
        if (const Sidetrack* d = sidetrack(*default_bore_)) return *d;
    // Holds the last positioned bore seen, which is meaningful just when the count ends at 1. With
    // none or several, the main bore is returned instead.
    const Sidetrack* only = nullptr;
    std::size_t positioned = 0;
    for (const auto& [label, bore] : bores_) {
        if (!bore.is_positioned()) continue;
        ++positioned;
        only = &bore;
    }
    if (positioned == 1) return *only;
    return main();
}

const Sidetrack& Well::require_resolved() const {
    if (is_multibore() && !default_bore_)
        throw GeoError::unsupported(fmt::format(
            "well '{}' has multiple bores; select one with sidetrack(...) or set_default_bore(...) before this "
            "operation",
            name_));
    return resolved();
}

// The cast is valid because this method is non-const and the bore belongs to this well. It has no
// multi-bore guard, so top edits come through guarded_primary().
Sidetrack& Well::primary_mut() { return const_cast<Sidetrack&>(resolved()); }

void Well::set_strat_order(const std::vector<std::string>& order) {
    // Each bore present now gets its own copy and sorts its tops again. A bore created later
    // starts with an empty order.
    for (auto it = bores_.begin(); it != bores_.end(); ++it) it.value().set_strat_order(order);
}

void Well::check_crossing_well(const Crossing& hit) const {
    if (hit.well && *hit.well != name_)
        throw GeoError::geometry_mismatch(fmt::format("intersection belongs to well '{}', not '{}'", *hit.well, name_));
}

// The operation name serves the error text alone. Stopping here keeps an edit from landing
// silently on the main bore when several bores have paths.
Sidetrack& Well::guarded_primary(std::string_view operation) {
    if (is_multibore() && !default_bore_)
        throw GeoError::unsupported(
            fmt::format("well '{}' has multiple bores; select a default bore before {}", name_, operation));
    return primary_mut();
}

void Well::add_top(std::string_view name, double md) { guarded_primary("add_top").add_top(name, md); }

void Well::replace_top(std::string_view name, double md) { guarded_primary("replace_top").replace_top(name, md); }

Top Well::remove_top(std::string_view name) { return guarded_primary("remove_top").remove_top(name); }

void Well::add_top_from_intersection(std::string_view name, const Crossing& hit) {
    // The well is checked first, then the bore is chosen, and the bore finally compares its own
    // name and path with the crossing.
    check_crossing_well(hit);
    guarded_primary("add_top").add_top_from_intersection(name, hit);
}

void Well::replace_top_from_intersection(std::string_view name, const Crossing& hit) {
    check_crossing_well(hit);
    guarded_primary("replace_top").replace_top_from_intersection(name, hit);
}

bool Well::operator==(const Well& o) const {
    // The sizes must be compared before std::equal, which takes no end for the second map and
    // would run past it if that were shorter.
    if (name_ != o.name_ || head_ != o.head_ || kb_ != o.kb_ || crs_ != o.crs_ || default_bore_ != o.default_bore_ ||
        bores_.size() != o.bores_.size())
        return false;
    // Pairs are compared position by position, so two wells with the same bores in a different map
    // order are unequal.
    return std::equal(bores_.begin(), bores_.end(), o.bores_.begin(),
                      [](const auto& a, const auto& b) { return a.first == b.first && a.second == b.second; });
}

}  // namespace revazuv
