// Core display products as plain Python values, the same for every surface kind:
// the viewer's trimesh dict of a value layer, iso-lines as (level, polylines)
// tuples, and a [column, row] grid as a list of rows.
#include <type_traits>

#include "convert.hpp"
#include "surface_api.hpp"

namespace revazuv::py_bind::shell {

namespace {

// New references, checked; a failed allocation becomes the pending MemoryError.
PyObject* new_float(double v) {
    PyObject* o = PyFloat_FromDouble(v);
    if (o == nullptr) throw py::error_already_set();
    return o;
}

py::list new_list(std::size_t n) {
    PyObject* o = PyList_New(static_cast<Py_ssize_t>(n));
    if (o == nullptr) throw py::error_already_set();
    return py::reinterpret_steal<py::list>(o);
}

py::tuple xy_tuple(const NodeXY& p) {
    PyObject* t = PyTuple_New(2);
    if (t == nullptr) throw py::error_already_set();
    auto out = py::reinterpret_steal<py::tuple>(t);
    PyTuple_SET_ITEM(t, 0, new_float(p[0]));
    PyTuple_SET_ITEM(t, 1, new_float(p[1]));
    return out;
}

template <std::size_t N, class T>
py::list small_list(const std::array<T, N>& items) {
    py::list out = new_list(N);
    for (std::size_t k = 0; k < N; ++k) {
        PyObject* item = nullptr;
        if constexpr (std::is_floating_point_v<T>)
            item = new_float(items[k]);
        else if ((item = PyLong_FromUnsignedLongLong(items[k])) == nullptr)
            throw py::error_already_set();
        PyList_SET_ITEM(out.ptr(), static_cast<Py_ssize_t>(k), item);
    }
    return out;
}

}  // namespace

py::dict value_layer_dict(ValueLayer layer) {
    py::list nodes = new_list(layer.nodes.size());
    for (std::size_t k = 0; k < layer.nodes.size(); ++k)
        PyList_SET_ITEM(nodes.ptr(), static_cast<Py_ssize_t>(k), small_list(layer.nodes[k]).release().ptr());
    py::list triangles = new_list(layer.triangles.size());
    for (std::size_t k = 0; k < layer.triangles.size(); ++k)
        PyList_SET_ITEM(triangles.ptr(), static_cast<Py_ssize_t>(k), small_list(layer.triangles[k]).release().ptr());
    py::dict out;
    out["kind"] = py::str("trimesh");
    out["name"] = py::str(layer.name);
    out["nodes"] = std::move(nodes);
    out["triangles"] = std::move(triangles);
    out["values"] = f64_list_object(layer.values);
    out["range"] = small_list(layer.range);
    return out;
}

py::list iso_lines_py(IsoLines lines) {
    // A million points make three million objects, none of them garbage: the cyclic
    // collector would walk them again and again while they are made.
    struct CollectorPaused {
        int was_enabled = PyGC_Disable();
        ~CollectorPaused() {
            if (was_enabled) PyGC_Enable();
        }
    } paused;
    py::list out = new_list(lines.size());
    for (std::size_t l = 0; l < lines.size(); ++l) {
        const IsoLevel& level = lines[l];
        py::list polylines = new_list(level.polylines.size());
        for (std::size_t p = 0; p < level.polylines.size(); ++p) {
            const Polyline& line = level.polylines[p];
            py::list points = new_list(line.size());
            for (std::size_t k = 0; k < line.size(); ++k)
                PyList_SET_ITEM(points.ptr(), static_cast<Py_ssize_t>(k), xy_tuple(line[k]).release().ptr());
            PyList_SET_ITEM(polylines.ptr(), static_cast<Py_ssize_t>(p), points.release().ptr());
        }
        py::tuple entry = py::make_tuple(py::float_(level.level), std::move(polylines));
        PyList_SET_ITEM(out.ptr(), static_cast<Py_ssize_t>(l), entry.release().ptr());
    }
    return out;
}

py::list matrix_rows(const Array2D<double>& grid) {
    const std::size_t ncol = grid.ncol();
    const std::size_t nrow = grid.nrow();
    py::list rows = new_list(nrow);
    for (std::size_t j = 0; j < nrow; ++j) {
        py::list row = new_list(ncol);
        for (std::size_t i = 0; i < ncol; ++i)
            PyList_SET_ITEM(row.ptr(), static_cast<Py_ssize_t>(i), new_float(grid(i, j)));
        PyList_SET_ITEM(rows.ptr(), static_cast<Py_ssize_t>(j), row.release().ptr());
    }
    return rows;
}

}  // namespace revazuv::py_bind::shell
