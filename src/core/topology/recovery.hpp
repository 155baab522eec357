// Lattice recovery: finding the regular lattice that bare points sit on. This folder is
// one unit; this header is its front door and says which entry point serves which job.
//
//   detect_topology (topology.hpp)
//       Every distinct node gets a lattice address (block, i, j) by a walk over the
//       detected steps; faults and holes split the cloud into blocks. Use it to label a
//       cloud or report its topology. Its statistical first stages (cell size, azimuth,
//       axis steps) live in grid_detect.hpp and are used by everything below.
//   infer_geometry / infer_geometry_with_edge (geometry_inference.hpp)
//       The one rotated Lattice that fits the whole cloud, from column/row
//       attributes when the points carry them, else from the bare coordinates
//       (fit_grid_from_coords in lattice_fit.hpp). Use it to grid points back onto the
//       lattice they came from; it refuses clouds that are not one regular lattice.
//   to_tri_surface (point_triangulation.hpp)
//       A triangle mesh over a lattice-like cloud, possibly cut by faults, built on the
//       labels of detect_topology. Use it when the cloud is lattice-like but not one
//       lattice (faulted, several blocks).
//   occupied_edges.hpp
//       Outlines of node arrays (occupied cells, perimeter, convex hull) for the edge
//       polygons the entries above return.
//
// point_index.hpp is the bulk-loaded spatial index the stages query; huge_pages.hpp a
// hint for detection's large per-call buffers.
//
// Design notes: docs/design/grid_detection.md; measurements: bench/RESULTS.md.
#pragma once

#include "core/topology/geometry_inference.hpp"
#include "core/topology/point_triangulation.hpp"
#include "core/topology/topology.hpp"
