#include "io/file_io.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>

#include "foundation/error.hpp"
#include "io/text_file.hpp"
#include "toolkit/container/format.hpp"

namespace revazuv::file_io {

namespace {

class Fd {
public:
    explicit Fd(int fd) : fd_(fd) {}
    ~Fd() {
        if (fd_ >= 0) ::close(fd_);
    }
    Fd(const Fd&) = delete;
    Fd& operator=(const Fd&) = delete;
    int get() const noexcept { return fd_; }
    // Closes now, reporting a failure.
    int close() noexcept {
        int rc = ::close(fd_);
        fd_ = -1;
        return rc;
    }

private:
    int fd_;
};

bool has_high_byte(std::string_view s) noexcept {
    unsigned char acc = 0;
    for (char c : s) acc |= static_cast<unsigned char>(c);
    return (acc & 0x80) != 0;
}

}  // namespace

std::string read_latin1(const std::string& path) {
    std::string bytes = read_file(path);
    if (!has_high_byte(bytes)) return bytes;
    return decode_latin1(bytes);
}

std::string temp_sibling(const std::string& path) {
    // The project container's rule, so every atomic write in the library names its
    // temporary sibling the same way.
    return format::temp_path(path);
}

void write_atomic(const std::string& path, std::string_view bytes) {
    const std::string tmp = temp_sibling(path);
    Fd fd(::open(tmp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666));
    if (fd.get() < 0) throw GeoError::io_errno(errno);
    const char* p = bytes.data();
    std::size_t left = bytes.size();
    while (left > 0) {
        ssize_t put = ::write(fd.get(), p, left);
        if (put < 0) {
            if (errno == EINTR) continue;
            throw GeoError::io_errno(errno);
        }
        if (put == 0) throw GeoError::io_errno(EIO);
        p += put;
        left -= static_cast<std::size_t>(put);
    }
    if (::fsync(fd.get()) != 0) throw GeoError::io_errno(errno);
    if (fd.close() != 0) throw GeoError::io_errno(errno);
    if (std::rename(tmp.c_str(), path.c_str()) != 0) throw GeoError::io_errno(errno);
}

}  // namespace revazuv::file_io
