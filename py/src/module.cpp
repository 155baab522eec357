// Module start-up of revazuv._revazuv: one execution step registers the
// attributes in their fixed order.
#include <pybind11/pybind11.h>

#include "convert.hpp"

namespace py = pybind11;

PYBIND11_MODULE(_revazuv, m) {
    py::options options;
    options.disable_function_signatures();
    m.doc() =
        "The compiled extension module (`revazuv._revazuv`); re-exported by the\n"
        "`revazuv` Python package's `__init__`.";
    m.attr("__version__") = "0.3.15";
    revazuv::py_bind::install_translators();
}
