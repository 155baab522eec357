// The Python TopologyReport: what grid-topology detection learned about a point cloud.
#pragma once

#include <pybind11/pybind11.h>

#include "core/topology/topology.hpp"

namespace revazuv::py_bind {

// A new, immutable TopologyReport holding the report's counters and floats.
pybind11::object make_topology_report(const topology::TopologyReport& report);

}  // namespace revazuv::py_bind
