// Long calls run with the interpreter lock released and stay interruptible: the
// call installs a cancellation poll (toolkit/foundation/cancel.hpp) that the long
// loops reach at intervals; the poll takes the lock back briefly and runs Python's
// pending signal handlers (PyErr_CheckSignals, which acts only on the main thread).
// When a handler raises (Ctrl-C: KeyboardInterrupt) the loops unwind with
// cancel::Cancelled, everything they built is freed, and the call raises the
// handler's exception.
#pragma once

#include <pybind11/pybind11.h>

#include <chrono>
#include <utility>

#include "toolkit/foundation/cancel.hpp"

namespace revazuv::py_bind {

inline bool python_signal_pending(void*) {
    pybind11::gil_scoped_acquire gil;
    return PyErr_CheckSignals() != 0;  // the handler's exception stays set
}

// f() with the lock released, interruptible; rethrows a signal handler's exception.
template <class F>
decltype(auto) run_interruptible(F&& f) {
    try {
        pybind11::gil_scoped_release nogil;
        cancel::Scope scope(&python_signal_pending, nullptr, std::chrono::milliseconds(50));
        return std::forward<F>(f)();
    } catch (const cancel::Cancelled&) {
        if (!PyErr_Occurred()) PyErr_SetNone(PyExc_KeyboardInterrupt);
        throw pybind11::error_already_set();
    }
}

}  // namespace revazuv::py_bind
