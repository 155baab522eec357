// The Python TopologyReport class.
#include "topology_report.hpp"

#include <type_traits>
#include <fmt/format.h>

#include "bindings.hpp"
#include "borrow.hpp"
#include "convert.hpp"

namespace revazuv::py_bind {

namespace {

// What a Python TopologyReport holds: a copy of the core report with its own borrow flag, so it
// does not depend on the detection result it came from.
struct PyTopologyReport {
    BorrowFlag flag;
    topology::TopologyReport report;
};

// Three decimals; a value that rounds to zero prints unsigned (an axis-aligned grid's
// azimuth comes out of the angle average as a few 1e-16 below zero).
std::string fixed3(double v) {
    std::string text = fmt_fixed(v, 3);
    // Only the exact text "-0.000" loses its sign: -0.0004 prints as 0.000, while -0.0006 rounds
    // to -0.001 and keeps it.
    if (text == "-0.000") text.erase(0, 1);
    return text;
}

// assigned is shown out of distinct_nodes, so 98/100 means two nodes were left without a label.
// The caller must hold the borrow, since none is taken here.
std::string report_repr(const topology::TopologyReport& r) {
    return fmt::format(
        "TopologyReport(verified={}, blocks={} (largest {}), assigned={}/{}, cell=({}, {}), azimuth={}, "
        "conflicts={}, stalled_frontier={}, coincident_dropped={}, coincident_ambiguous={})",
        r.verified() ? "true" : "false", r.blocks, r.largest_block, r.assigned, r.distinct_nodes,
        fixed3(r.detected_cell_i), fixed3(r.detected_cell_j), fixed3(r.detected_azimuth_deg), r.conflicts,
        r.stalled_frontier, r.coincident_dropped, r.coincident_ambiguous);
}

// A read-only property over one field, read under a shared borrow of the report.
template <class T>
void field(py::class_<PyTopologyReport>& cls, const char* name, T topology::TopologyReport::*member, const char* doc) {
    // The member pointer is captured by value and so outlives this call. The getter returns a copy
    // of the field, so nothing refers into the report once the guard is gone. A T that is not
    // floating-point is announced as "int", so a bool field would need a binding of its own.
    cls.def_property_readonly(
        name,
        [member](const PyTopologyReport& r) {
            auto guard = borrow_self(r.flag);
            return r.report.*member;
        },
        prop(std::is_floating_point_v<T> ? "float" : "int", doc));
}

}  // namespace

py::object make_topology_report(const topology::TopologyReport& report) {
    // Only the report is copied in; the flag keeps its initial state, so the new object starts
    // with no borrow.
    PyTopologyReport r;
    r.report = report;
    return py::cast(std::move(r));
}

void bind_topology_report(py::module_& m) {
    // No constructor is bound, so Python code cannot create a report itself and receives those
    // built by make_topology_report. py::is_final also rules out subclasses.
    py::class_<PyTopologyReport> cls(m, "TopologyReport", py::is_final(),
                                     "What grid-topology detection learned about a point cloud; `verified` gates\n"
                                     "the column/row labels.");
    using R = topology::TopologyReport;
    field(cls, "detected_cell_i", &R::detected_cell_i, "Detected step along the column axis.");
    field(cls, "detected_cell_j", &R::detected_cell_j, "Detected step along the row axis.");
    field(cls, "detected_azimuth_deg", &R::detected_azimuth_deg, "Detected grid azimuth in degrees, modulo 90.");
    field(cls, "distinct_nodes", &R::distinct_nodes, "Distinct nodes after dropping exact duplicates.");
    field(cls, "assigned", &R::assigned, "Nodes the lattice walk reached and labelled.");
    field(cls, "conflicts", &R::conflicts, "Times two points claimed the same (column, row).");
    field(cls, "coincident_dropped", &R::coincident_dropped, "Coincident points with equal z, dropped.");
    field(cls, "coincident_ambiguous", &R::coincident_ambiguous, "Coincident points with differing z.");
    field(cls, "stalled_frontier", &R::stalled_frontier, "Adjacencies the walk could not resolve (fault traces).");
    field(cls, "blocks", &R::blocks, "Fault blocks found; one means an uninterrupted grid.");
    field(cls, "largest_block", &R::largest_block, "Nodes in the biggest block.");
    // verified is computed by a method and is not a stored field, so it does not fit the field
    // helper.
    cls.def_property_readonly(
        "verified",
        [](const PyTopologyReport& r) {
            auto guard = borrow_self(r.flag);
            return r.report.verified();
        },
        prop("bool", "One block, every node labelled, no conflict and no ambiguous duplicate."));
    cls.def(
        "__repr__",
        [](const PyTopologyReport& r) {
            // Held while report_repr reads the fields, since that function takes the bare report.
            auto guard = borrow_self(r.flag);
            return report_repr(r.report);
        },
        sig("(self) -> str", "The report fields as text."));
}

}  // namespace revazuv::py_bind
