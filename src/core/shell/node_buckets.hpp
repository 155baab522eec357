// Items grouped by node index in linear time, for the whole-mesh passes over triangle
// sides (wireframe, outline, corner table, refused node pairs).
//
// A counting sort: one pass counts the items of every node, a second drops each item
// into its node's slice, so bucket k holds the items keyed to node k in the order they
// were offered. A mesh node touches a handful of sides, so sorting each small bucket
// afterwards costs far less than sorting all sides at once, and the buckets read in
// node order give the same ascending order as that global sort.
//
// Design notes and the measurements behind them: docs/design/mesh_sides.md.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <limits>
#include <memory>
#include <type_traits>
#include <span>
#include <vector>

namespace revazuv::node_buckets {

template <class T>
struct Buckets {
    std::vector<std::size_t> begin;  // node_count + 1 offsets into items
    // Every slot is written by the fill, so the storage is left uninitialised
    // (value-initialising it would cost a pass over memory for nothing).
    std::unique_ptr<T[]> items;

    std::size_t node_count() const noexcept { return begin.empty() ? 0 : begin.size() - 1; }
    std::size_t size() const noexcept { return begin.empty() ? 0 : begin.back(); }
    std::span<T> bucket(std::size_t node) noexcept {
        return {items.get() + begin[node], items.get() + begin[node + 1]};
    }
    std::span<const T> bucket(std::size_t node) const noexcept {
        return {items.get() + begin[node], items.get() + begin[node + 1]};
    }
};

// each(put) must call put(node, item) for every item, node < node_count, the same
// items in the same order on both of the two calls it receives.
template <class T, class Each>
Buckets<T> build(std::size_t node_count, Each&& each) {
    Buckets<T> b;
    // Counts land two slots up; after the prefix sum begin[k + 1] is the start of
    // bucket k, and filling advances it to the end of bucket k, which is where bucket
    // k + 1 starts.
    b.begin.assign(node_count + 2, 0);
    each([&](std::uint32_t node, const T&) { ++b.begin[std::size_t{node} + 2]; });
    for (std::size_t k = 2; k < b.begin.size(); ++k) b.begin[k] += b.begin[k - 1];
    static_assert(std::is_trivially_copyable_v<T>);
    b.items.reset(new T[b.begin.back()]);
    each([&](std::uint32_t node, const T& item) { b.items[b.begin[std::size_t{node} + 1]++] = item; });
    b.begin.pop_back();
    return b;
}

namespace detail {

template <class T>
inline void compare_exchange(T& a, T& b) noexcept {
    const T lo = b < a ? b : a;
    const T hi = b < a ? a : b;
    a = lo;
    b = hi;
}

// Sorts the first n <= N items through a fixed comparator network over N slots, the
// slots past n filled with the largest value: no branch depends on the data, which
// suits the short buckets of a mesh whose order is anybody's guess.
template <std::size_t N, class T>
void network_sort(std::span<T> items) noexcept {
    T v[N];
    const std::size_t n = items.size();
    for (std::size_t k = 0; k < N; ++k) v[k] = k < n ? items[k] : std::numeric_limits<T>::max();
    if constexpr (N == 4) {
        constexpr int pairs[][2] = {{0, 1}, {2, 3}, {0, 2}, {1, 3}, {1, 2}};
        for (const auto& p : pairs) compare_exchange(v[p[0]], v[p[1]]);
    } else {
        static_assert(N == 8);
        constexpr int pairs[][2] = {{0, 2}, {1, 3}, {4, 6}, {5, 7}, {0, 4}, {1, 5}, {2, 6}, {3, 7}, {0, 1}, {2, 3},
                                    {4, 5}, {6, 7}, {2, 4}, {3, 5}, {1, 4}, {3, 6}, {1, 2}, {3, 4}, {5, 6}};
        for (const auto& p : pairs) compare_exchange(v[p[0]], v[p[1]]);
    }
    for (std::size_t k = 0; k < n; ++k) items[k] = v[k];
}

}  // namespace detail

// Sorts one bucket ascending: a comparator network for up to eight items (the usual
// mesh node), insertion sort up to two dozen, the library sort for the rare crowded
// node (a fan centre).
template <class T>
void sort_small(std::span<T> items) {
    static_assert(std::is_unsigned_v<T>);
    if (items.size() < 2) return;
    if (items.size() <= 4) return detail::network_sort<4>(items);
    if (items.size() <= 8) return detail::network_sort<8>(items);
    if (items.size() > 24) {
        std::sort(items.begin(), items.end());
        return;
    }
    for (std::size_t k = 1; k < items.size(); ++k) {
        const T v = items[k];
        std::size_t m = k;
        for (; m > 0 && v < items[m - 1]; --m) items[m] = items[m - 1];
        items[m] = v;
    }
}

// Whether bucketing by node pays for `item_count` items over nodes up to max_node:
// the offsets must not dwarf the items (sparse or hostile node numbers take the
// sorting road instead, which gives the same result).
inline bool dense_enough(std::uint64_t max_node, std::size_t item_count) noexcept {
    return max_node < 4 * std::uint64_t{item_count} + 1024;
}

}  // namespace revazuv::node_buckets
