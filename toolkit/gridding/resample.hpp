// Moving a grid from one lattice onto another, by nearest node or NaN-aware bilinear weights.
#pragma once

#include "toolkit/foundation/array2d.hpp"
#include "toolkit/foundation/lattice.hpp"

namespace revazuv::resample {

// Values of `values` (shaped as the source lattice) at the nodes of the target
// lattice. With `nearest` set each target node takes the nearest source node's
// value; otherwise the bilinear blend of the finite corners of its source cell,
// NaN when the nearest source node is NaN. Nodes outside the source stay NaN.
// Throws AlgoError InvalidArgument on a shape mismatch and InvalidGeometry on an
// empty source or zero spacing.
Array2D<double> resample(const Array2D<double>& values, const Lattice& source, const Lattice& target, bool nearest);

}  // namespace revazuv::resample
