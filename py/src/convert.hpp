// Shared binding helpers: error translation and the panic exception.
#pragma once

#include <pybind11/pybind11.h>

namespace revazuv::py_bind {

// The panic exception: a BaseException subclass made at start-up and kept out of
// the module's attributes. Raised for broken internal invariants.
pybind11::handle panic_exception();
[[noreturn]] void raise_panic(const char* message);

// GeoError/AlgoError -> ValueError, InternalError -> panic, bad_alloc -> MemoryError.
void install_translators();

}  // namespace revazuv::py_bind
