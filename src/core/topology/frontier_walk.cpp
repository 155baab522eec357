// The frontier walk: labels the nodes of a detected lattice block by block, from a
// seed outwards, and records the adjacencies it refused (declared in topology.hpp).
#include <algorithm>
#include <cmath>
#include <limits>
#include <numeric>
#include <ranges>

#include "core/topology/huge_pages.hpp"
#include "core/topology/seed_pickers.hpp"
#include "core/topology/topology.hpp"
#include "toolkit/foundation/cancel.hpp"

namespace revazuv::topology {

using seed_pickers::kNoBlock;

namespace {

// The local step from the neighbours found forward and backward along an axis (either
// may be absent): the mean of the differences when its length lies in (0.6, 1.6) x
// step_len. Inlined into the walk: as a call, the position passed in two registers was
// stored and reloaded as one vector, a store-forwarding stall on every expanded node.
[[gnu::always_inline]] inline std::optional<Node> step_between_at(const std::optional<Node>& f,
                                                                  const std::optional<Node>& b, const Node& p,
                                                                  double step_len) {
    double sx = 0, sy = 0;
    int count = 0;
    if (f) {
        sx += (*f)[0] - p[0];
        sy += (*f)[1] - p[1];
        ++count;
    }
    if (b) {
        sx += p[0] - (*b)[0];
        sy += p[1] - (*b)[1];
        ++count;
    }
    if (count == 0) return std::nullopt;
    // Halving is exact, so multiplying by 0.5 gives the quotient bit for bit, without
    // the division's latency on every expanded node.
    const double scale = count == 2 ? 0.5 : 1.0;
    Node est{sx * scale, sy * scale};
    if (compare_length(est[0], est[1], 0.6 * step_len) == LengthOrder::Greater &&
        compare_length(est[0], est[1], 1.6 * step_len) == LengthOrder::Less)
        return est;
    return std::nullopt;
}

}  // namespace

std::optional<Node> local_step(const AddressMap& map, std::span<const Node> nodes, std::int32_t i, std::int32_t j,
                               Node p, double step_len, std::int32_t di, std::int32_t dj) {
    if (map.empty()) return std::nullopt;
    const auto at = [&](std::int32_t ii, std::int32_t jj) -> std::optional<Node> {
        const std::optional<std::uint64_t> k = map.find(ii, jj);
        if (!k) return std::nullopt;
        return nodes[*k];
    };
    return step_between_at(at(i + di, j + dj), at(i - di, j - dj), p, step_len);
}

std::optional<std::uint64_t> interior_seed(std::span<const Node> nodes, std::span<const std::uint64_t> unlabelled) {
    return seed_pickers::seed_near_centroid(nodes, unlabelled);
}

namespace {

// A node within this fraction of the shorter step of the predicted place is the
// neighbour there.
constexpr double kCaptureFraction = 0.42;
// Where no node is at the predicted place, the nodes within this multiple of the
// longer step are searched for the one where the lattice broke.
constexpr double kReachFactor = 2.2;
// ... which must lie within about 18 degrees of the direction (the cosine).
constexpr double kStallCosine = 0.951;
// Clouds whose nodes scatter about their lattice places (a jittered survey) need a
// wider capture: the radius grows to this multiple of the root-mean-square miss of the
// captures so far (in steps), never below kCaptureFraction and never beyond
// kCaptureWidest, which stays clear of the next lattice place (0.75 steps away at a
// quarter-cell scatter). An exact lattice misses by nothing and keeps kCaptureFraction.
constexpr double kCaptureSpread = 2.5;
// Below this root-mean-square miss (in steps) the nodes count as on their places.
constexpr double kScatterFloor = 0.02;
constexpr double kCaptureWidest = 0.6;
// A captured node's lattice place moves from where it was predicted towards where it
// lies by this fraction: the places follow a bending lattice while each node's own
// scatter reaches its neighbours' predictions only damped.
constexpr double kPlaceFollow = 0.5;
// The most steps each way a scattered cloud's local step is measured over.
constexpr std::int32_t kBaseline = 3;
// Nodes expanded between two polls of the cancel check.
constexpr std::uint32_t kExpandsPerPoll = 1u << 14;

// The walk's state while it labels the nodes block by block: which nodes are
// labelled, the block being grown (its nodes, addresses and breadth-first queue) and
// the seed search. walk() below runs it; each step of a block is a member.
class FrontierWalk {
public:
    FrontierWalk(const NodeIndex& index, std::span<const Node> nodes, Node step_i, Node step_j, const SeedSearch& seeds)
        : index_(index),
          nodes_(nodes),
          n_(nodes.size()),
          step_i_(step_i),
          step_j_(step_j),
          li_(std::hypot(step_i[0], step_i[1])),
          lj_(std::hypot(step_j[0], step_j[1])),
          capture_(kCaptureFraction * std::min(li_, lj_)),
          reach_(kReachFactor * std::max(li_, lj_)),
          iu_{step_i[0] / (li_ * li_), step_i[1] / (li_ * li_)},
          jv_{step_j[0] / (lj_ * lj_), step_j[1] / (lj_ * lj_)},
          done_bits_((n_ + 63) / 64, 0),
          block_bits_((n_ + 63) / 64, 0),
          fifo_(64) {
        reserve_huge(r_.labels, n_);
        r_.labels.assign(n_, GridLabel{kNoBlock, 0, 0});
        block_labels_.reserve(kListedLabels);
        const std::uint64_t budget =
            seeds.scan_budget.value_or(8 * static_cast<std::uint64_t>(n_) + (std::uint64_t{1} << 20));
        if (seeds.sorted_reference)
            sorted_picker_.emplace(nodes, budget);
        else
            banded_picker_.emplace(nodes, done_bits_, budget, seeds.banded_nearest);
        reserve_huge(queue_, n_);
        // A block's addresses fill somewhat more tiles than it has nodes (the tiles along
        // its edges are partly used): room for twice as many keeps the tile storage of a
        // block spanning the whole cloud from moving as it grows.
        amap_.reserve(2 * n_ + 4096);
    }

    WalkResult run() {
        for (;;) {
            cancel::check();
            auto seed =
                sorted_picker_ ? sorted_picker_->next(queue_, r_.labels) : banded_picker_->next(queue_, queue_at_);
            if (!seed) break;
            grow_block(*seed);
            write_block_labels();
            r_.block_sizes.push_back(queue_.size());  // every node of the block went through the queue
            ++block_;
        }
        r_.blocks = block_;
        return std::move(r_);
    }

private:
    // One labelled node waiting in the breadth-first FIFO, with its address and lattice
    // place (see take_predicted).
    struct Pending {
        double x, y;
        std::int32_t i, j;
        std::uint64_t node;
    };
    // One of the four directions out of a node: the step and the address it leads to.
    struct Dir {
        Node d;
        std::int32_t ti, tj;
    };
    // The nodes within reach of the node being expanded that were unlabelled when it
    // was asked.
    struct Around {
        std::uint64_t index;
        double dist2, vx, vy, vl;
    };
    static constexpr std::size_t kListedLabels = 4096;

    static bool bit(const std::vector<std::uint64_t>& b, std::uint64_t k) { return (b[k >> 6] >> (k & 63)) & 1; }
    static void set_bit(std::vector<std::uint64_t>& b, std::uint64_t k) { b[k >> 6] |= std::uint64_t{1} << (k & 63); }
    bool labelled(std::uint64_t k) const { return bit(done_bits_, k); }

    // The labels themselves are written when the block is complete (write_block_labels):
    // the walk only needs the bits, and the label array's entries along a frontier lie
    // far apart in memory. A small block keeps its labels in a list beside `queue_`; a
    // block that outgrows the list takes them from its address map at the end instead
    // (tile by tile, nearby addresses together), which costs the tiles' slots, free or not.
    void label(std::uint64_t k, std::int32_t i, std::int32_t j) {
        set_bit(done_bits_, k);
        set_bit(block_bits_, k);
        if (listed_) {
            if (block_labels_.size() < kListedLabels)
                block_labels_.push_back(GridLabel{block_, i, j});
            else
                listed_ = false;
        }
    }

    // Inlined, with the position as two doubles: as a call, the position passed in two
    // registers was stored and reloaded as one vector (the profile showed the push
    // waiting there).
    [[gnu::always_inline]] void push(std::uint64_t k, double x, double y, const Node& at, std::int32_t i,
                                     std::int32_t j) {
        if (fifo_size_ == fifo_.size()) {
            // Full: unroll into a ring twice the size.
            std::vector<Pending> wider(2 * fifo_.size());
            for (std::size_t e = 0; e < fifo_size_; ++e) wider[e] = fifo_[(fifo_head_ + e) & (fifo_.size() - 1)];
            fifo_.swap(wider);
            fifo_head_ = 0;
        }
        Pending& slot = fifo_[(fifo_head_ + fifo_size_) & (fifo_.size() - 1)];
        slot.x = x;
        slot.y = y;
        slot.i = i;
        slot.j = j;
        slot.node = k;
        ++fifo_size_;
        queue_.push_back(k);
        if (keep_at_) queue_at_.push_back(at);
    }

    // Labels the seed (0, 0) of a new block and expands breadth-first until the FIFO
    // runs dry.
    void grow_block(std::uint64_t seed) {
        queue_at_.clear();
        keep_at_ = banded_picker_ && banded_picker_->windowed();
        if (block_ == kNoBlock) throw InternalError("topology walk: block counter overflow");

        for (std::uint64_t k : queue_) block_bits_[k >> 6] = 0;  // the previous block's
        queue_.clear();
        block_labels_.clear();
        listed_ = true;
        const Node seed_at = banded_picker_ ? banded_picker_->seed_at() : nodes_[seed];
        const Node place = seed_place(seed, seed_at);
        label(seed, 0, 0);
        amap_.clear();
        fit_.reset(seed_at, place, step_i_, step_j_);
        amap_.insert(0, 0, seed, place);
        push(seed, place[0], place[1], seed_at, 0, 0);
        block_stalls_ = r_.stalled_frontier.size();
        stall_targets_.clear();
        missed_.clear();

        do {
            while (fifo_size_ > 0) {
                const Pending front = fifo_[fifo_head_];
                fifo_head_ = (fifo_head_ + 1) & (fifo_.size() - 1);
                --fifo_size_;
                expand(front);
                if (++expanded_ % kExpandsPerPoll == 0) cancel::check();
            }
        } while (retry_missed());
        settle_stalls();
    }

    // On a scattered cloud the block's first captures are made before the capture region
    // has widened to the scatter and before the fitted lattice exists, so a node lying
    // far off its place near the seed can be missed from every side and would be left
    // to a block of its own. When the captures have shown scatter, the addresses missed
    // since the last round are tried once more with what the block knows now: the fitted
    // lattice, the predictions of every held side and the widened region. Captures go on
    // through the FIFO; false when none was made. Nodes on their places (an exact
    // lattice, gaps and fault traces included) miss by nothing and skip this, so their
    // labels are those of the single pass.
    bool retry_missed() {
        if (missed_.empty() || captures_ == 0) return false;
        if (!(miss2_ > kScatterFloor * kScatterFloor * static_cast<double>(captures_))) return false;
        widen_capture();
        retrying_.swap(missed_);
        missed_.clear();
        const Node fi = fit_.valid() ? fit_.step_i() : step_i_;
        const Node fj = fit_.valid() ? fit_.step_j() : step_j_;
        bool any = false;
        for (const auto& [ti, tj] : retrying_) {
            if (amap_.find(ti, tj)) continue;
            const Dir dir{{0, 0}, ti, tj};
            amap_.find_sides(ti, tj, target_sides_);
            if (!(target_sides_[0] || target_sides_[1] || target_sides_[2] || target_sides_[3])) continue;
            const Node local = predicted(dir, fi, fj);
            if (fit_.valid()) {
                const Node fitted = fit_.at(ti, tj);
                if (within_capture(fitted[0] - local[0], fitted[1] - local[1]) && take_predicted(fitted, dir)) {
                    any = true;
                    continue;
                }
            }
            any |= take_predicted(local, dir);
        }
        retrying_.clear();
        return any;
    }

    // The seed's lattice place: its position moved by the mean offset of its nearest
    // neighbours from the lattice places the global steps give them around it (those
    // within half a step of one of the eight), so a seed that lies off its place by
    // its own scatter does not lead the block's first predictions astray. On an exact
    // lattice the offsets vanish.
    Node seed_place(std::uint64_t seed, const Node& at) {
        index_.nearest(at[0], at[1], 9, hits_);
        double sx = 0, sy = 0;
        int count = 0;
        for (const NodeHit& h : hits_) {
            if (h.index == seed) continue;
            const double ox = nodes_[h.index][0] - at[0], oy = nodes_[h.index][1] - at[1];
            const double a = std::round((ox * step_i_[0] + oy * step_i_[1]) / (li_ * li_));
            const double b = std::round((ox * step_j_[0] + oy * step_j_[1]) / (lj_ * lj_));
            if ((a == 0 && b == 0) || std::abs(a) > 1 || std::abs(b) > 1) continue;
            const double rx = ox - a * step_i_[0] - b * step_j_[0];
            const double ry = oy - a * step_i_[1] - b * step_j_[1];
            if (compare_length(rx, ry, 0.5 * std::min(li_, lj_)) != LengthOrder::Less) continue;
            sx += rx;
            sy += ry;
            ++count;
        }
        if (count == 0) return at;
        return Node{at[0] + sx / count, at[1] + sy / count};
    }

    // A stall whose address the block then filled from another side was no break in
    // the lattice (the node there lay beyond the capture radius from one neighbour but
    // not from another): dropped when the block is complete.
    void settle_stalls() {
        auto& stalls = r_.stalled_frontier;
        std::size_t out = block_stalls_;
        for (std::size_t k = block_stalls_; k < stalls.size(); ++k) {
            const auto [ti, tj] = stall_targets_[k - block_stalls_];
            if (amap_.find(ti, tj)) continue;
            stalls[out++] = stalls[k];
        }
        stalls.resize(out);
    }

    // Tries the four neighbour addresses of one labelled node that the block does not
    // hold yet.
    void expand(const Pending& front) {
        const std::uint64_t w = front.node;
        const GridLabel lw{block_, front.i, front.j};
        const Node p{front.x, front.y};
        // The four side addresses, looked up once: they give the local steps, and each
        // direction below can only fill its own address, so whether the others are held
        // does not change while this node is expanded.
        amap_.find_sides(lw.i, lw.j, sides_);
        const auto& ip = sides_[0];
        const auto& im = sides_[1];
        const auto& jp = sides_[2];
        const auto& jm = sides_[3];
        Node di, dj;
        if (scattered_) {
            di = baseline_step(lw.i, lw.j, 1, 0, ip, im, p, li_).value_or(step_i_);
            dj = baseline_step(lw.i, lw.j, 0, 1, jp, jm, p, lj_).value_or(step_j_);
        } else {
            di = step_between_at(ip, im, p, li_).value_or(step_i_);
            dj = step_between_at(jp, jm, p, lj_).value_or(step_j_);
        }
        around_valid_ = false;
        const Dir dirs[4] = {{di, lw.i + 1, lw.j},
                             {{-di[0], -di[1]}, lw.i - 1, lw.j},
                             {dj, lw.i, lw.j + 1},
                             {{-dj[0], -dj[1]}, lw.i, lw.j - 1}};
        const bool held[4] = {ip.has_value(), im.has_value(), jp.has_value(), jm.has_value()};
        for (int dn = 0; dn < 4; ++dn) {
            if (held[dn]) continue;
            // Nothing at the predicted place: look for the node where the lattice broke.
            if (!scattered_) {
                // Nodes on their places: the expanded node's prediction alone.
                const Node e{p[0] + dirs[dn].d[0], p[1] + dirs[dn].d[1]};
                if (!take_predicted(e, dirs[dn])) miss(w, p, dirs[dn]);
                continue;
            }
            const Node local = predicted(dirs[dn], di, dj);
            // The block's fitted lattice predicts better where it holds (a regular
            // lattice, however scattered its nodes); where the lattice bends away from
            // it, the local prediction disagrees and serves alone.
            if (fit_.valid()) {
                const Node fitted = fit_.at(dirs[dn].ti, dirs[dn].tj);
                if (within_capture(fitted[0] - local[0], fitted[1] - local[1]) && take_predicted(fitted, dirs[dn]))
                    continue;
            }
            if (!take_predicted(local, dirs[dn])) miss(w, p, dirs[dn]);
        }
    }

    // No capture for dir out of the expanded node w (lattice place p).
    void miss(std::uint64_t w, const Node& p, const Dir& dir) {
        missed_.emplace_back(dir.ti, dir.tj);
        note_stall(w, p, dir);
    }

    // The local step along the axis (di, dj) of a node at (i, j), lattice place p, whose
    // side addresses hold f and b: on a scattered cloud, the place difference over the
    // longest run of held addresses through the node, up to kBaseline steps each way.
    // Each place carries some of its node's scatter; across one step that error is a
    // large share of the step and sends the next prediction astray, across a few it
    // averages out, while a lattice whose spacing changes is still followed.
    [[gnu::always_inline]] std::optional<Node> baseline_step(std::int32_t i, std::int32_t j, std::int32_t di,
                                                             std::int32_t dj, const std::optional<Node>& f,
                                                             const std::optional<Node>& b, const Node& p,
                                                             double step_len) const {
        Node hi = p, lo = p;
        int span = 0;
        // The farthest held node of the run from `first` on, `sign` steps apart.
        const auto run = [&](const std::optional<Node>& first, std::int32_t sign, Node& end) {
            if (!first) return;
            end = *first;
            ++span;
            for (std::int32_t t = 2; t <= kBaseline; ++t) {
                const std::optional<Node> q = amap_.find_at(i + sign * t * di, j + sign * t * dj);
                if (!q) break;
                end = *q;
                ++span;
            }
        };
        run(f, 1, hi);
        run(b, -1, lo);
        if (span == 0) return std::nullopt;
        const Node est{(hi[0] - lo[0]) / span, (hi[1] - lo[1]) / span};
        if (compare_length(est[0], est[1], 0.6 * step_len) == LengthOrder::Greater &&
            compare_length(est[0], est[1], 1.6 * step_len) == LengthOrder::Less)
            return est;
        return std::nullopt;
    }

    // Where the lattice puts the address dir leads to: the mean of what the block's
    // nodes on its four sides (the expanded node among them) predict from their lattice
    // places with the expanded node's local steps di and dj. Several predictions average
    // out the scatter of the places they start from.
    Node predicted(const Dir& dir, const Node& di, const Node& dj) {
        amap_.find_sides(dir.ti, dir.tj, target_sides_);
        const Node back[4] = {{-di[0], -di[1]}, di, {-dj[0], -dj[1]}, dj};
        double sx = 0, sy = 0;
        int count = 0;
        for (int s = 0; s < 4; ++s) {
            if (!target_sides_[s]) continue;
            sx += (*target_sides_[s])[0] + back[s][0];
            sy += (*target_sides_[s])[1] + back[s][1];
            ++count;
        }
        // count >= 1: the expanded node is on the side dir came from.
        return Node{sx / count, sy / count};
    }

    // Labels the unlabelled node nearest the place dir predicts from p, within capture;
    // false when there is none. p is not the expanded node's position but its lattice
    // place: where the block's predictions put it, moved a fraction of the way towards
    // where it lies. On an exact lattice place and position agree; on a jittered one
    // the places keep to the lattice, so a prediction misses by about the target's own
    // scatter rather than by the sum of its and its neighbours'.
    //
    // Where the captures have shown the nodes scattered about their places (see
    // widen_capture), the capture region is wider and measured in lattice units (an
    // ellipse on unequal steps), and so is "nearest".
    bool take_predicted(const Node& e, const Dir& dir) {
        const double ex = e[0], ey = e[1];
        index_.within(ex, ey, wide_ ? wide_ * std::max(li_, lj_) : capture_, hits_, hit_at_);
        std::uint64_t found = kEmpty;
        Node found_at{0, 0};
        double found_d = std::numeric_limits<double>::infinity();
        for (std::size_t e = 0; e < hits_.size(); ++e) {
            NodeHit h = hits_[e];
            if (wide_) {
                h.dist2 = lattice_dist2(hit_at_[e][0] - ex, hit_at_[e][1] - ey);
                if (!(h.dist2 <= wide_ * wide_)) continue;
            }
            if (labelled(h.index)) {
                // A node of this block here holds another address: this one was free
                // when the expansion began and only this direction fills it, and every
                // node of the block holds exactly one.
                if (bit(block_bits_, h.index)) ++r_.conflicts;
                continue;
            }
            if (h.dist2 < found_d || (h.dist2 == found_d && h.index < found)) {
                found_d = h.dist2;
                found = h.index;
                found_at = hit_at_[e];
            }
        }
        if (found == kEmpty) return false;
        const double mx = found_at[0] - ex, my = found_at[1] - ey;
        miss2_ += lattice_dist2(mx, my);
        ++captures_;
        if (captures_ % 64 == 0) widen_capture();
        const double px = ex + kPlaceFollow * mx, py = ey + kPlaceFollow * my;
        fit_.add(dir.ti, dir.tj, found_at);
        label(found, dir.ti, dir.tj);
        amap_.insert(dir.ti, dir.tj, found, Node{px, py});
        push(found, px, py, found_at, dir.ti, dir.tj);
        return true;
    }

    // The squared length of (dx, dy) in lattice units (steps along each axis).
    double lattice_dist2(double dx, double dy) const noexcept {
        const double a = dx * iu_[0] + dy * iu_[1], b = dx * jv_[0] + dy * jv_[1];
        return a * a + b * b;
    }
    // Whether an offset lies within the capture region.
    bool within_capture(double dx, double dy) const noexcept {
        if (wide_) return lattice_dist2(dx, dy) <= wide_ * wide_;
        return compare_length(dx, dy, capture_) != LengthOrder::Greater;
    }

    // The capture region for the scatter the captures so far have shown: a multiple of
    // their root-mean-square miss in lattice units, when that exceeds the fixed radius.
    void widen_capture() {
        const double rms = std::sqrt(miss2_ / static_cast<double>(captures_));
        const double wide = std::min(kCaptureSpread * rms, kCaptureWidest);
        wide_ = wide > kCaptureFraction ? wide : 0.0;
        scattered_ = rms > kScatterFloor;
    }

    // The unlabelled node within reach of p nearest it, in the cone of dir, goes to the
    // stalled frontier beside w.
    void note_stall(std::uint64_t w, const Node& p, const Dir& dir) {
        const double dl = std::hypot(dir.d[0], dir.d[1]);
        // Every direction of this node asks the same circle: query it once and keep each
        // hit's offset and length (labels are checked per direction).
        if (!around_valid_) {
            index_.within(p[0], p[1], reach_, hits_, hit_at_);
            around_.clear();
            for (std::size_t e = 0; e < hits_.size(); ++e) {
                const NodeHit& h = hits_[e];
                if (labelled(h.index)) continue;  // labels are never taken back
                const double vx = hit_at_[e][0] - p[0], vy = hit_at_[e][1] - p[1];
                around_.push_back({h.index, h.dist2, vx, vy, -1});
            }
            around_valid_ = true;
        }
        std::uint64_t stalled = kEmpty;
        double stalled_d = std::numeric_limits<double>::infinity();
        // Squared bounds for the cone test below, where no product can overflow or
        // underflow.
        const bool squared_ok = dl > 1e-75 && dl < 1e75;
        const double cone2 = kStallCosine * kStallCosine * (1 - 1e-9) * dl * dl;
        for (Around& h : around_) {
            if (labelled(h.index)) continue;
            // The quotient of the cone test is not above 0 (or NaN) for a step at a right
            // angle or more from the direction, and below the cosine when the squares say
            // so by a wide margin: those fail it whatever hypot gives, without calling it.
            const double dot = h.vx * dir.d[0] + h.vy * dir.d[1];
            if (!(dot > 0)) continue;
            if (squared_ok && h.dist2 > 1e-150 && h.dist2 < 1e150 && dot * dot < cone2 * h.dist2) continue;
            if (h.vl < 0) h.vl = std::hypot(h.vx, h.vy);  // on first need
            if (!(h.vl >= 0.5 * dl)) continue;
            if (!(dot / (h.vl * dl) > kStallCosine)) continue;
            if (h.dist2 < stalled_d || (h.dist2 == stalled_d && h.index < stalled)) {
                stalled_d = h.dist2;
                stalled = h.index;
            }
        }
        if (stalled != kEmpty) {
            r_.stalled_frontier.emplace_back(w, stalled);
            stall_targets_.emplace_back(dir.ti, dir.tj);
        }
    }

    // The finished block's labels into the result.
    void write_block_labels() {
        if (listed_) {
            // In the order they were given, asking for the entries a few places ahead.
            constexpr std::size_t kAhead = 16;
            const std::size_t m = queue_.size();
            for (std::size_t t = 0; t < m; ++t) {
                if (t + kAhead < m) __builtin_prefetch(r_.labels.data() + queue_[t + kAhead], 1);
                r_.labels[queue_[t]] = block_labels_[t];
            }
        } else {
            // Every node of the block holds exactly one of its addresses.
            amap_.each([&](std::int32_t i, std::int32_t j, std::uint64_t k) {
                r_.labels[k] = GridLabel{block_, i, j};
            });
        }
    }

    // The least-squares affine lattice of the block's nodes: position = origin + i si +
    // j sj over their addresses, from running sums (relative to the seed's position,
    // so the sums stay small), solved again as the block doubles and then every few
    // thousand nodes.
    class BlockFit {
    public:
        // Starts a block at the seed's position `origin`: until its captures are enough
        // to solve for, the lattice is the one the global steps lay from the seed's
        // lattice place `place`.
        void reset(const Node& origin, const Node& place, const Node& step_i, const Node& step_j) {
            *this = BlockFit{};
            x0_ = origin[0];
            y0_ = origin[1];
            ox_ = place[0] - origin[0];
            oy_ = place[1] - origin[1];
            six_ = step_i[0];
            siy_ = step_i[1];
            sjx_ = step_j[0];
            sjy_ = step_j[1];
            valid_ = true;
            add(0, 0, origin);
        }
        void add(std::int32_t i, std::int32_t j, const Node& at) {
            const double a = i, b = j, x = at[0] - x0_, y = at[1] - y0_;
            sa_ += a;
            sb_ += b;
            saa_ += a * a;
            sab_ += a * b;
            sbb_ += b * b;
            sx_ += x;
            sy_ += y;
            sax_ += a * x;
            say_ += a * y;
            sbx_ += b * x;
            sby_ += b * y;
            if (++count_ >= next_solve_) {
                solve();
                next_solve_ = count_ < 4096 ? 2 * count_ : count_ + 4096;
            }
        }
        bool valid() const noexcept { return valid_; }
        Node step_i() const noexcept { return Node{six_, siy_}; }
        Node step_j() const noexcept { return Node{sjx_, sjy_}; }
        Node at(std::int32_t i, std::int32_t j) const noexcept {
            return Node{x0_ + ox_ + i * six_ + j * sjx_, y0_ + oy_ + i * siy_ + j * sjy_};
        }

    private:
        void solve() {
            // Normal equations [n sa sb; sa saa sab; sb sab sbb] [o; si; sj] = [s; sa.; sb.]
            // for x and for y, by Cramer's rule; singular (addresses on one line) gives
            // no fit.
            const double m00 = static_cast<double>(count_), m01 = sa_, m02 = sb_, m11 = saa_, m12 = sab_, m22 = sbb_;
            const double c00 = m11 * m22 - m12 * m12, c01 = m02 * m12 - m01 * m22, c02 = m01 * m12 - m02 * m11;
            const double det = m00 * c00 + m01 * c01 + m02 * c02;
            if (!(std::abs(det) > 1e-9 * m00 * std::max(m11, 1.0) * std::max(m22, 1.0))) {
                valid_ = false;
                return;
            }
            const double c11 = m00 * m22 - m02 * m02, c12 = m01 * m02 - m00 * m12, c22 = m00 * m11 - m01 * m01;
            const auto sol = [&](double r0, double r1, double r2, double& o, double& si, double& sj) {
                o = (c00 * r0 + c01 * r1 + c02 * r2) / det;
                si = (c01 * r0 + c11 * r1 + c12 * r2) / det;
                sj = (c02 * r0 + c12 * r1 + c22 * r2) / det;
            };
            sol(sx_, sax_, sbx_, ox_, six_, sjx_);
            sol(sy_, say_, sby_, oy_, siy_, sjy_);
            valid_ = std::isfinite(ox_ + six_ + sjx_ + oy_ + siy_ + sjy_);
        }

        double x0_ = 0, y0_ = 0;
        double sa_ = 0, sb_ = 0, saa_ = 0, sab_ = 0, sbb_ = 0;
        double sx_ = 0, sy_ = 0, sax_ = 0, say_ = 0, sbx_ = 0, sby_ = 0;
        double ox_ = 0, oy_ = 0, six_ = 0, siy_ = 0, sjx_ = 0, sjy_ = 0;
        std::uint64_t count_ = 0, next_solve_ = 32;
        bool valid_ = false;
    };

    const NodeIndex& index_;
    std::span<const Node> nodes_;
    std::size_t n_;
    Node step_i_, step_j_;
    double li_, lj_;
    double capture_, reach_;
    // The axes divided by their step lengths: a position offset dotted with them gives
    // its lattice coordinates.
    Node iu_, jv_;
    // The widened capture radius in lattice units; 0 while the fixed one serves.
    double wide_ = 0;
    // Whether the captures miss their predictions by more than rounding and gentle
    // bending: then predictions average the target's labelled sides and consult the
    // block's fitted lattice. Assumed until the first captures have shown otherwise (a
    // scattered start can mislabel, and what goes wrong at the seed spreads).
    bool scattered_ = true;
    WalkResult r_;
    // The captures' misses from their predicted places: their count and sum of squares.
    std::uint64_t captures_ = 0;
    double miss2_ = 0;
    std::uint64_t expanded_ = 0;
    // Where the block being grown starts in the stalled pairs, and the address each of
    // its pairs' directions was after.
    std::size_t block_stalls_ = 0;
    std::vector<std::pair<std::int32_t, std::int32_t>> stall_targets_;
    // The addresses of the block no capture reached since the last retry, and the ones
    // being retried.
    std::vector<std::pair<std::int32_t, std::int32_t>> missed_, retrying_;

    // Label state as bits, small enough to stay in cache while the walk jumps around:
    // labelled at all, and labelled in the block being grown.
    std::vector<std::uint64_t> done_bits_, block_bits_;
    std::uint32_t block_ = 0;
    std::vector<GridLabel> block_labels_;  // parallel to `queue_` while listed
    bool listed_ = true;

    std::optional<seed_pickers::SortedSeedPicker> sorted_picker_;
    std::optional<seed_pickers::BandedSeedPicker> banded_picker_;
    // The nodes of the block being grown, in the order they were labelled (the seed
    // search takes them as the block's nodes), and the breadth-first FIFO: a ring of the
    // labelled nodes still to expand, each with its address and position, so that taking
    // the front reads the ring in order instead of the labels and nodes far apart in
    // memory.
    std::vector<std::uint64_t> queue_;
    // The positions of `queue_`'s nodes, kept only while the banded seed search wants them.
    std::vector<Node> queue_at_;
    bool keep_at_ = false;
    std::vector<Pending> fifo_;
    std::size_t fifo_head_ = 0, fifo_size_ = 0;

    std::vector<NodeHit> hits_;
    std::vector<Node> hit_at_;
    std::vector<Around> around_;
    bool around_valid_ = false;
    AddressMap amap_;
    std::array<std::optional<Node>, 4> sides_, target_sides_;
    BlockFit fit_;
};

}  // namespace

WalkResult walk(const NodeIndex& index, std::span<const Node> nodes, Node step_i, Node step_j,
                const SeedSearch& seeds) {
    return FrontierWalk(index, nodes, step_i, step_j, seeds).run();
}

}  // namespace revazuv::topology
