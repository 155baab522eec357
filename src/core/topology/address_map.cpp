// The address map: lattice addresses (i, j) to nodes, in tiles, for the frontier walk
// (declared in topology.hpp).
#include <algorithm>
#include <limits>

#include "core/topology/huge_pages.hpp"
#include "core/topology/topology.hpp"

namespace revazuv::topology {

namespace {

// Marks a free slot in the hash table. Keys cannot serve for this, since fresh slots hold key 0
// and clear() leaves old keys behind.
constexpr std::uint32_t kNoTile = std::numeric_limits<std::uint32_t>::max();

}  // namespace

// Linear probing: returns the slot holding the key, or the free slot where it belongs. The table
// size must be a nonzero power of two for the mask to work, and insert keeps it at most half full,
// so the loop always meets a free slot.
inline std::size_t AddressMap::slot_of(std::uint64_t k) const noexcept {
    const std::size_t mask = keys_.size() - 1;
    std::size_t s = static_cast<std::size_t>(mix64(k)) & mask;
    while (tiles_[s] != kNoTile && keys_[s] != k) s = (s + 1) & mask;
    return s;
}

inline std::uint32_t AddressMap::recent_tile(std::uint64_t key) const noexcept {
    const std::size_t r = recent_slot(key);
    // Several keys can share one recent slot, so the valid bit alone is not enough and the stored
    // key must match too.
    return ((recent_valid_ >> r) & 1) && recent_key_[r] == key ? recent_tile_[r] : kNoTile;
}

inline std::uint32_t AddressMap::tile_of(std::uint64_t key) const noexcept {
    if (const std::uint32_t t = recent_tile(key); t != kNoTile) return t;
    const std::uint32_t t = tiles_[slot_of(key)];
    // Tile numbers stay until clear(), so a tile found once can be remembered.
    if (t != kNoTile) remember(key, t);
    return t;
}

inline std::optional<Node> AddressMap::held_at(std::int32_t i, std::int32_t j) const noexcept {
    // Also guards the look-up below, which must not run on a table that has no slots yet.
    if (size_ == 0) return std::nullopt;
    const std::uint32_t t = tile_of(tile_key(i, j));
    if (t == kNoTile) return std::nullopt;
    const std::size_t c = std::size_t{t} * kTileArea + in_tile(i, j);
    // The marker in cells_ decides whether an address is held. at_ can still contain a position
    // from before clear().
    if (cells_[c] == kNoNode) return std::nullopt;
    return at_[c];
}

std::optional<Node> AddressMap::find_at(std::int32_t i, std::int32_t j) const noexcept { return held_at(i, j); }

// Same look-up as held_at, but returns the node's index instead of its position.
std::optional<std::uint64_t> AddressMap::find(std::int32_t i, std::int32_t j) const noexcept {
    if (size_ == 0) return std::nullopt;
    const std::uint32_t t = tile_of(tile_key(i, j));
    if (t == kNoTile) return std::nullopt;
    const std::uint64_t v = cells_[std::size_t{t} * kTileArea + in_tile(i, j)];
    if (v == kNoNode) return std::nullopt;
    return v;
}

void AddressMap::grow() {
    std::size_t cap = keys_.empty() ? 64 : keys_.size() * 2;
    std::vector<std::uint64_t> old_keys(cap, 0);
    std::vector<std::uint32_t> old_tiles(cap, kNoTile);
    old_keys.swap(keys_);
    old_tiles.swap(tiles_);
    std::vector<std::size_t> old_used;
    old_used.swap(used_);
    used_.reserve(cap / 2);
    // Walking used_ in order keeps entry n as the slot of tile n, which the numbering of new tiles
    // depends on.
    for (std::size_t s : old_used) {
        std::size_t t = slot_of(old_keys[s]);
        keys_[t] = old_keys[s];
        tiles_[t] = old_tiles[s];
        used_.push_back(t);
    }
}

void AddressMap::find_sides(std::int32_t i, std::int32_t j, std::array<std::optional<Node>, 4>& out) const noexcept {
    constexpr std::int32_t m = (1 << kTileBits) - 1;
    // The mask also works for negative addresses: -1 gives m, the last place in its tile.
    const std::int32_t ii = i & m, jj = j & m;
    if (size_ == 0) {
        out.fill(std::nullopt);
        return;
    }
    // The sides inside the tile of (i, j) are read from it; a side across the tile's
    // edge goes through find_at.
    const bool inner[4] = {ii != m, ii != 0, jj != m, jj != 0};
    const std::uint32_t t = tile_of(tile_key(i, j));
    // Without a tile this offset is meaningless, but it is only read after the check of t below.
    // Sides across the edge may still be held, so a missing tile is no reason to return early.
    const std::size_t c = std::size_t{t} * kTileArea + in_tile(i, j);
    // Within a tile, i moves by rows of 2^kTileBits cells and j by single cells.
    constexpr std::size_t row = std::size_t{1} << kTileBits;
    const std::size_t cell[4] = {c + row, c - row, c + 1, c - 1};
    const std::int32_t di[4] = {1, -1, 0, 0}, dj[4] = {0, 0, 1, -1};
    for (int s = 0; s < 4; ++s) {
        if (!inner[s])
            out[s] = held_at(i + di[s], j + dj[s]);
        else if (t == kNoTile || cells_[cell[s]] == kNoNode)
            out[s] = std::nullopt;
        else
            out[s] = at_[cell[s]];
    }
}

void AddressMap::insert(std::int32_t i, std::int32_t j, std::uint64_t node) {
    const double nan = std::numeric_limits<double>::quiet_NaN();
    // The index is stored with a NaN position, so find works for this address while find_at
    // returns NaN coordinates.
    insert(i, j, node, Node{nan, nan});
}

void AddressMap::insert(std::int32_t i, std::int32_t j, std::uint64_t node, Node at) {
    // kNoNode marks an empty cell, so storing it as an index would make the address look absent.
    if (node == kNoNode) throw InternalError("address map: node index out of range");
    const std::uint64_t k = tile_key(i, j);
    // A tile found recently needs no look-up (tile numbers hold until clear()).
    std::uint32_t t = recent_tile(k);
    if (t == kNoTile) {
        std::size_t s = keys_.empty() ? 0 : slot_of(k);
        if (keys_.empty() || tiles_[s] == kNoTile) {
            // Keeps the table at most half full: with 64 slots, the 33rd tile gives 66 > 64 and
            // doubles it. Growing moves the keys, so the slot must be looked up again.
            if ((used_.size() + 1) * 2 > keys_.size()) {
                grow();
                s = slot_of(k);
            }
            const std::size_t fresh = used_.size();  // tiles are numbered in order of first use
            if (cells_.size() < (fresh + 1) * kTileArea) {
                cells_.resize((fresh + 1) * kTileArea, kNoNode);
                at_.resize(cells_.size());
            }
            keys_[s] = k;
            tiles_[s] = static_cast<std::uint32_t>(fresh);
            used_.push_back(s);
        }
        t = tiles_[s];
        remember(k, t);
    }
    const std::size_t c = std::size_t{t} * kTileArea + in_tile(i, j);
    // Inserting an address twice replaces its node and counts once.
    if (cells_[c] == kNoNode) ++size_;
    cells_[c] = node;
    at_[c] = at;
}

void AddressMap::reserve(std::size_t addresses) {
    // Rounds up to whole tiles. Scattered addresses fill tiles only partly and can need more than
    // this.
    const std::size_t tiles = (addresses + kTileArea - 1) / kTileArea;
    reserve_huge(cells_, tiles * kTileArea);
    reserve_huge(at_, tiles * kTileArea);
}

void AddressMap::clear() noexcept {
    for (std::size_t s : used_) tiles_[s] = kNoTile;
    // Only tiles in use are reset, so the cost follows the use and not the capacity. The cells
    // beyond them are already empty, which lets insert reuse them without filling.
    std::fill(cells_.begin(), cells_.begin() + static_cast<std::ptrdiff_t>(used_.size() * kTileArea), kNoNode);
    used_.clear();
    size_ = 0;
    // Tile numbers start again from 0, so a remembered one would point to the wrong tile.
    recent_valid_ = 0;
}

}  // namespace revazuv::topology
