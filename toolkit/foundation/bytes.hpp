#pragma once

#include <cstdint>
#include <vector>

namespace revazuv {

using Bytes = std::vector<std::uint8_t>;

}  // namespace revazuv
