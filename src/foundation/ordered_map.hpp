// Insertion-ordered map: replacing a value keeps its place.
#pragma once

#include <tsl/ordered_map.h>

namespace revazuv {

template <class K, class V>
using OrderedMap = tsl::ordered_map<K, V>;

}  // namespace revazuv
