// Statistics and areal measures of the regular surface.
#include "core/surface.hpp"

namespace revazuv {

Stats Surface::stats() const { return Stats::of(values.vec()); }

}  // namespace revazuv
