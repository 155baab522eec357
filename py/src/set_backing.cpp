#include "set_backing.hpp"

namespace revazuv::py_bind {

ProjectRead borrow_view_project(py::handle project) { return need(read_project, "GeoData")(project); }

}  // namespace revazuv::py_bind
