/*
 * Borrows a view's project for reading by forwarding to read_project.
 */
#include "set_backing.hpp"

namespace revazuv::py_bind {

ProjectRead borrow_view_project(py::handle project) { return read_project(project); }

}  // namespace revazuv::py_bind
