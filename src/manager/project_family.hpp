// The operations every family of the project catalogue shares. A family is one
// insertion-ordered map from name to value (the wells, point sets, polygon sets, each
// of the three surface maps, model sections, assets); GeoData finds, stores, moves,
// removes and lists the entries of each through these, so every family keeps the
// same order rules: a new name goes to the end, a stored name keeps its value and its
// place, a moved entry goes to the end, removing keeps the order of the others.
#pragma once

#include <string>
#include <utility>
#include <vector>

namespace revazuv::family {

// The value stored under the name, or null.
template <class Map>
auto* find(Map& map, const std::string& name) {
    auto it = map.find(name);
    return it == map.end() ? nullptr : &it.value();
}

template <class Map>
const auto* find(const Map& map, const std::string& name) {
    auto it = map.find(name);
    return it == map.end() ? nullptr : &it->second;
}

// Stores the value under a new name at the end of the map; a name the map already
// holds keeps its value and the offered one is dropped. Returns the stored value.
template <class Map, class V>
const V& insert_or_keep(Map& map, const std::string& name, V&& value) {
    return map.insert({name, std::forward<V>(value)}).first->second;
}

// Moves the entry of `old_name` to `new_name` at the end of the map; false when the
// map has no such entry. The caller has checked that the new name is free.
template <class Map>
bool move_to_end(Map& map, const std::string& old_name, const std::string& new_name) {
    auto it = map.find(old_name);
    if (it == map.end()) return false;
    auto value = std::move(it.value());
    map.erase(it);
    map.insert({new_name, std::move(value)});
    return true;
}

// Removes the entry of that name; whether there was one.
template <class Map>
bool remove(Map& map, const std::string& name) {
    return map.erase(name) > 0;
}

// The names in insertion order.
template <class Map>
std::vector<std::string> names(const Map& map) {
    std::vector<std::string> out;
    out.reserve(map.size());
    for (const auto& entry : map) out.push_back(entry.first);
    return out;
}

// (name, value) pairs in insertion order, the values by pointer.
template <class Map>
auto named(const Map& map) {
    std::vector<std::pair<std::string, decltype(&map.begin()->second)>> out;
    out.reserve(map.size());
    for (const auto& entry : map) out.emplace_back(entry.first, &entry.second);
    return out;
}

}  // namespace revazuv::family
