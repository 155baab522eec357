// The one place the absolute path of the shared real files is compiled in (see
// shared_data.hpp).
#include "testing/shared_data.hpp"

namespace revazuv::test_support {

std::filesystem::path shared_data_root() { return REVAZUV_SHARED_DATA; }

}  // namespace revazuv::test_support
