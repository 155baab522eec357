// libFuzzer harness for the project container: the input is a whole file, opened and
// every section read (decoded). Any input must end in an AlgoError, never a crash, a
// hang or a huge allocation (run with -rss_limit_mb=512 to catch the latter).
#include <stdlib.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <string>

#include "toolkit/container/format.hpp"
#include "toolkit/foundation/error.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    char path[] = "/tmp/revazuv-container-fuzz-XXXXXX";
    const int fd = ::mkstemp(path);
    if (fd < 0) return 0;
    for (std::size_t done = 0; done < size;) {
        const ssize_t n = ::write(fd, data + done, size - done);
        if (n <= 0) break;
        done += static_cast<std::size_t>(n);
    }
    ::close(fd);
    try {
        auto reader = revazuv::format::open(path);
        for (std::size_t k = 0; k < reader.header().sections.size(); ++k) {
            try {
                (void)reader.read_at(k);
            } catch (const revazuv::AlgoError&) {
            }
        }
    } catch (const revazuv::AlgoError&) {
    }
    ::unlink(path);
    return 0;
}
