// The well-side handle objects (Well, Sidetrack, Interval, LogView, Trajectory) and
// the walk project -> well -> bore that every handle repeats on each call. Internal to
// the well family's files; other families use well_api.hpp.
#pragma once

#include <pybind11/pybind11.h>

#include <optional>
#include <string>
#include <utility>

#include "borrow.hpp"
#include "convert.hpp"
#include "core/well/trajectory.hpp"
#include "core/well/well.hpp"
#include "well_api.hpp"

namespace revazuv::py_bind {

// Whether a top edit adds a new top or replaces an existing one (Well and Sidetrack).
enum class TopEdit { Add, Replace };

// A well of a project, by id. Every member resolves the id again.
struct PyWell {
    BorrowFlag flag;
    std::string id;
    py::object project;
};

// One bore of the well behind a Well object, by exact label.
struct PySidetrack {
    BorrowFlag flag;
    std::string label;
    py::object well;
};

// The interval a formation top names on the well's resolved bore.
struct PyInterval {
    BorrowFlag flag;
    std::string top_name;
    py::object well;
};

// One curve: whole on the resolved bore, whole on a named bore, or clipped to a top.
struct PyLogView {
    BorrowFlag flag;
    std::string mnemonic;
    std::optional<std::string> top_name;
    std::optional<std::string> bore;
    py::object well;
};

// An owned, never-changing well path.
struct PyTrajectory {
    BorrowFlag flag;
    Trajectory path;
};

// ---------------------------------------------------------------------------------
// Resolution

[[noreturn]] void raise_value_error(const std::string& message);
[[noreturn]] void raise_no_well(const std::string& id);
[[noreturn]] void raise_no_bore(const std::string& label);

// The Python Well object held by another handle.
const PyWell& well_object(const py::object& well);

// Shared borrows of a Well object (when `borrow_handle`: as an object reached from
// another handle, so a clash is the panic exception) and of its project, and the well
// found by the handle's id ("no well '{}'").
class WellRead {
public:
    WellRead(const PyWell& handle, bool borrow_handle);
    const Well& well() const noexcept { return *well_; }
    // Gives both borrows back before the Python result is built.
    void release() noexcept {
        project_.guard.release();
        handle_.release();
    }

private:
    SharedBorrow handle_;
    ProjectRead project_;
    const Well* well_ = nullptr;
};

// The same with the project borrowed exclusively, for changes.
class WellWrite {
public:
    WellWrite(const PyWell& handle, bool borrow_handle);
    Well& well() const noexcept { return *well_; }

private:
    SharedBorrow handle_;
    ProjectWrite project_;
    Well* well_ = nullptr;
};

// A bore read through a Sidetrack handle: the well as WellRead, then the bore by exact
// label ("no bore '{}'").
class BoreRead {
public:
    explicit BoreRead(const PySidetrack& handle);
    const Well& well() const noexcept { return read_.well(); }
    const Sidetrack& bore() const noexcept { return *bore_; }
    void release() noexcept { read_.release(); }

private:
    WellRead read_;
    const Sidetrack* bore_ = nullptr;
};

// ---------------------------------------------------------------------------------
// Shared pieces of the well and sidetrack members

// A top edit's depth: an MD, or a crossing with its project identity.
struct TopValue {
    std::optional<double> md;
    std::optional<CrossingArg> crossing;
};
// A number (taken as MD, NaN and infinities included), else a SurfaceIntersection,
// else TypeError "top depth must be a finite MD number or SurfaceIntersection".
TopValue top_value(py::handle obj);
// ValueError "intersection belongs to a different project" when the crossing carries
// an identity other than `project`.
void check_crossing_project(const TopValue& value, py::handle project);

// (name, md) rows as a list of tuples.
template <class Rows>
py::list name_md_list(const Rows& rows) {
    py::list out;
    for (const auto& r : rows) out.append(py::make_tuple(r.name, r.md));
    return out;
}
py::object opt_float(const std::optional<double>& v);
py::object opt_xyz(const std::optional<Point3>& p);

// New handles sharing a Well object.
py::object make_interval(py::object well, std::string top_name);
py::object make_log_view(py::object well, std::string mnemonic, std::optional<std::string> top_name,
                         std::optional<std::string> bore);

// A crossing-count refusal without the error-kind prefix, as a bore's intersection
// reports it.
[[noreturn]] void raise_crossing_count(std::size_t count);

}  // namespace revazuv::py_bind
