// The Python GeoData object and what its two source files share: geodata.cpp (the
// class, project files, metadata, assets and model sections) and geodata_catalogue.cpp
// (lookups, loaders, renames, deletions, replacement, tops and hints).
#pragma once

#include <pybind11/pybind11.h>

#include <utility>

#include "borrow.hpp"
#include "manager/project.hpp"

namespace revazuv::py_bind {

namespace py = pybind11;

// The project as Python holds it: the core record by value and the borrow flag that
// guards it. Views and handles keep a reference to this Python object and borrow it
// per call; the core record is never shared with another Python object.
struct PyGeoData {
    explicit PyGeoData(GeoData p) : project(std::move(p)) {}
    BorrowFlag flag;
    GeoData project;
};

// The method's receiver. Bound methods that hand out views take `py::object self`;
// this reads it, refusing anything else with the binding layer's TypeError.
PyGeoData& geodata_self(py::handle self);

// Registers the catalogue members on the class (geodata_catalogue.cpp).
void bind_geodata_catalogue(py::class_<PyGeoData>& cls);

}  // namespace revazuv::py_bind
