// The one place the absolute path of the shared real files is compiled in (see
// shared_data.hpp).
#include <cstdlib>

#include "testing/shared_data.hpp"

namespace revazuv::test_support {

// REVAZUV_TEST_DATA, when set and not empty, names the folder of real files instead of
// ../shared/data beside the repository (a checkout elsewhere, or a copy of the files).
std::filesystem::path shared_data_root() {
    const char* folder = std::getenv("REVAZUV_TEST_DATA");
    if (folder != nullptr && *folder != '\0') return folder;
    return REVAZUV_SHARED_DATA;
}

}  // namespace revazuv::test_support
