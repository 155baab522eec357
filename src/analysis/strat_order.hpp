// One stratigraphic column (top names, shallow to deep) from the picks of many wells.
#pragma once

#include <span>
#include <string>
#include <utility>
#include <vector>

namespace revazuv::strat_order {

// One pick: (MD, top name).
using StratPick = std::pair<double, std::string>;

// Orders every distinct top name of `wells`. Within a well, every pair of picks with
// different names and comparable MDs says which name lies above. A hint (above,
// below) is honoured only where the picks do not already put `below` over `above`.
// Cycles (contradicting wells or hints) are broken by first appearance. Names are
// compared exactly. Never fails; no picks give an empty list.
std::vector<std::string> merge_strat_order(std::span<const std::vector<StratPick>> wells,
                                           std::span<const std::pair<std::string, std::string>> hints);

}  // namespace revazuv::strat_order
