// Where a Python dataset object finds its data, one shape for every dataset kind that
// a project stores and hands out (regular and structured mesh surfaces, point and polygon sets):
// a view (the Python project object and the key the dataset is stored under, looked up
// again on every call) or an owned, reference-counted core value that is copied before
// a change while shared.
#pragma once

#include <pybind11/pybind11.h>

#include <fmt/format.h>

#include <memory>
#include <string>
#include <utility>

#include "bindings.hpp"
#include "borrow.hpp"
#include "convert.hpp"

namespace revazuv::py_bind {

template <class T>
struct DatasetBacking {
    std::shared_ptr<T> owned;  // the owned form; null for a view
    py::object project;        // the view form: the Python project object ...
    std::string key;           // ... and the key its dataset is stored under

    bool is_view() const noexcept { return owned == nullptr; }
};

// The core dataset of one call. It holds what keeps the reference valid (also with the
// interpreter lock released) until it dies: for a view the shared borrow of the
// project, for an owned value a holder of it (the object may replace its own).
template <class T>
class Resolved {
public:
    Resolved(SharedBorrow project, const T& data) : project_(std::move(project)), data_(&data) {}
    explicit Resolved(std::shared_ptr<T> owned) : owned_(std::move(owned)), data_(owned_.get()) {}
    const T& get() const noexcept { return *data_; }
    const T& operator*() const noexcept { return *data_; }
    const T* operator->() const noexcept { return data_; }

private:
    SharedBorrow project_;
    std::shared_ptr<T> owned_;
    const T* data_;
};

// The shared borrow of a view's project, with the core project behind it. A project
// borrowed exclusively elsewhere aborts the call with RuntimeError "Already mutably
// borrowed" (never the panic exception).
ProjectRead borrow_view_project(py::handle project);

// Resolves the backing. `lookup(const GeoData&, const std::string&)` returns the
// stored dataset or null; a missing one is ValueError `missing` with the key.
template <class T, class Lookup>
Resolved<T> resolve_backing(const DatasetBacking<T>& b, Lookup lookup, const char* missing) {
    if (!b.is_view()) return Resolved<T>(b.owned);
    ProjectRead read = borrow_view_project(b.project);
    const T* data = lookup(*read.project, b.key);
    if (data == nullptr) raise_error(PyExc_ValueError, fmt::format(fmt::runtime(missing), b.key));
    return Resolved<T>(std::move(read.guard), *data);
}

// Makes the backing an owned value that only this object holds: a view copies the
// stored dataset whole (and stops following the project), a shared value is copied.
template <class T, class Lookup>
void make_private(DatasetBacking<T>& b, Lookup lookup, const char* missing) {
    if (b.is_view()) {
        std::shared_ptr<T> copy;
        {
            const Resolved<T> r = resolve_backing(b, lookup, missing);
            copy = std::make_shared<T>(*r);
        }
        b.owned = std::move(copy);
        b.project = py::object();
        b.key.clear();
    } else if (b.owned.use_count() > 1) {
        b.owned = std::make_shared<T>(*b.owned);
    }
}

}  // namespace revazuv::py_bind
