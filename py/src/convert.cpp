#include "convert.hpp"

#include <new>

#include "foundation/error.hpp"

namespace py = pybind11;

namespace revazuv::py_bind {

py::handle panic_exception() {
    PYBIND11_CONSTINIT static py::gil_safe_call_once_and_store<py::object> storage;
    return storage
        .call_once_and_store_result([] {
            PyObject* t = PyErr_NewExceptionWithDoc("revazuv.PanicException",
                                                    "An internal invariant of the library was broken.",
                                                    PyExc_BaseException, nullptr);
            if (!t) throw py::error_already_set();
            return py::reinterpret_steal<py::object>(t);
        })
        .get_stored();
}

void raise_panic(const char* message) {
    PyErr_SetString(panic_exception().ptr(), message);
    throw py::error_already_set();
}

void install_translators() {
    (void)panic_exception();
    py::register_exception_translator([](std::exception_ptr p) {
        try {
            if (p) std::rethrow_exception(p);
        } catch (const GeoError& e) {
            PyErr_SetString(PyExc_ValueError, e.what());
        } catch (const AlgoError& e) {
            PyErr_SetString(PyExc_ValueError, e.what());
        } catch (const InternalError& e) {
            PyErr_SetString(panic_exception().ptr(), e.what());
        } catch (const std::bad_alloc&) {
            PyErr_SetNone(PyExc_MemoryError);
        }
    });
}

}  // namespace revazuv::py_bind
