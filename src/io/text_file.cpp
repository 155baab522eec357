#include "io/text_file.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>

#include "foundation/error.hpp"
#include "foundation/text.hpp"

namespace revazuv {

std::string decode_latin1(std::string_view bytes) { return latin1_to_utf8(bytes); }

namespace {

class Fd {
public:
    explicit Fd(const std::string& path) {
        do {
            fd_ = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
        } while (fd_ < 0 && errno == EINTR);
        if (fd_ < 0) throw GeoError::io_errno(errno);
    }
    Fd(const Fd&) = delete;
    Fd& operator=(const Fd&) = delete;
    ~Fd() { ::close(fd_); }
    int get() const noexcept { return fd_; }

private:
    int fd_ = -1;
};

// Reads up to `limit` bytes; the size reported by fstat only sizes the first
// allocation (a file may change between fstat and read, and /proc files report 0).
std::string read_limited(const std::string& path, std::size_t limit) {
    Fd fd(path);
    struct stat st {};
    std::size_t hint = 0;
    if (::fstat(fd.get(), &st) == 0 && S_ISREG(st.st_mode) && st.st_size > 0)
        hint = static_cast<std::size_t>(st.st_size);
    std::string out;
    out.resize(std::min(limit, hint));
    std::size_t have = 0;
    auto read_some = [&](char* at, std::size_t room) -> std::size_t {
        for (;;) {
            ssize_t n = ::read(fd.get(), at, room);
            if (n >= 0) return static_cast<std::size_t>(n);
            if (errno != EINTR) throw GeoError::io_errno(errno);
        }
    };
    // Fill the size fstat promised, then keep reading through a small buffer so a
    // file that is exactly as long as promised costs no second allocation.
    while (have < out.size()) {
        std::size_t n = read_some(out.data() + have, out.size() - have);
        if (n == 0) break;
        have += n;
    }
    if (have == out.size()) {
        char chunk[65536];
        while (have < limit) {
            std::size_t n = read_some(chunk, std::min(sizeof chunk, limit - have));
            if (n == 0) break;
            out.append(chunk, n);
            have += n;
        }
    }
    out.resize(have);
    return out;
}

}  // namespace

std::string read_file(const std::string& path) { return read_limited(path, std::string().max_size()); }

std::string read_file_prefix(const std::string& path, std::size_t max_bytes) {
    return read_limited(path, max_bytes);
}

}  // namespace revazuv
