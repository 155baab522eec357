#include "toolkit/foundation/file.hpp"

#include <fcntl.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <limits>
#include <utility>

#include <fmt/format.h>

#include "toolkit/foundation/error.hpp"

namespace revazuv {

namespace {

// One write or read call moves at most this much (Linux moves at most ~2 GiB anyway).
constexpr std::size_t kMaxIo = std::size_t{1} << 30;

// The length of the UTF-8 sequence starting at s[i], or 0 when it is not valid there.
std::size_t utf8_run(std::string_view s, std::size_t i) {
    const auto b = [&](std::size_t k) { return static_cast<unsigned char>(s[k]); };
    const unsigned char c = b(i);
    if (c < 0x80) return 1;
    std::size_t n = c >= 0xC2 && c <= 0xDF ? 2 : c >= 0xE0 && c <= 0xEF ? 3 : c >= 0xF0 && c <= 0xF4 ? 4 : 0;
    if (n == 0 || i + n > s.size()) return 0;
    for (std::size_t k = 1; k < n; ++k)
        if ((b(i + k) & 0xC0) != 0x80) return 0;
    // Overlong forms, surrogates and code points above U+10FFFF.
    if ((c == 0xE0 && b(i + 1) < 0xA0) || (c == 0xED && b(i + 1) > 0x9F) || (c == 0xF0 && b(i + 1) < 0x90) ||
        (c == 0xF4 && b(i + 1) > 0x8F))
        return 0;
    return n;
}

std::string printable_path(std::string_view path) {
    std::string out;
    out.reserve(path.size());
    for (std::size_t i = 0; i < path.size();) {
        const std::size_t n = utf8_run(path, i);
        if (n == 0) {
            out += "\xEF\xBF\xBD";
            ++i;
        } else {
            out.append(path.substr(i, n));
            i += n;
        }
    }
    return out;
}

[[noreturn]] void report(FileFailure fail, std::string detail) {
    fail(detail);
    // A FileFailure always throws; should one return, the toolkit's error stands in.
    throw AlgoError::io(std::move(detail));
}

// The directory part and the file name of a target path; trailing separators and "."
// components do not count.
std::pair<std::string, std::string> split_target(const std::string& target) {
    std::size_t end = target.size();
    for (;;) {
        while (end > 1 && target[end - 1] == '/') --end;
        if (end >= 2 && target[end - 1] == '.' && target[end - 2] == '/') {
            --end;
            continue;
        }
        break;
    }
    const std::size_t slash = end == 0 ? std::string::npos : target.rfind('/', end - 1);
    if (slash == std::string::npos) return {".", target.substr(0, end)};
    return {slash == 0 ? std::string("/") : target.substr(0, slash), target.substr(slash + 1, end - slash - 1)};
}

// Sixteen hex digits no other writer is likely to pick: the system's random bytes, or
// the clock, the process and a counter when those are not available.
std::string fresh_suffix() {
    std::uint64_t r = 0;
    if (::getrandom(&r, sizeof r, GRND_NONBLOCK) != static_cast<ssize_t>(sizeof r)) {
        static std::atomic<std::uint64_t> counter{0};
        const auto now = static_cast<std::uint64_t>(std::chrono::steady_clock::now().time_since_epoch().count());
        r = now * 0x9E3779B97F4A7C15ull ^ (static_cast<std::uint64_t>(::getpid()) << 32) ^ counter.fetch_add(1);
    }
    return fmt::format("{:016x}", r);
}

// Flushes the directory so the rename itself survives a crash. Filesystems that cannot
// flush a directory say so with EINVAL; that is not a failure of the write.
void sync_directory(const std::string& dir, const File& reporter) {
    int fd;
    do {
        fd = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    } while (fd < 0 && errno == EINTR);
    if (fd < 0) return;  // the rename has happened; an unreadable directory cannot be flushed
    File d = File::adopt(fd, dir);
    if (::fsync(d.fd()) != 0 && errno != EINVAL && errno != EROFS && errno != ENOTSUP) reporter.fail(errno);
}

}  // namespace

std::string file_error_text(int err, std::string_view path) { return file_error_text(os_error_text(err), path); }

std::string file_error_text(std::string_view what, std::string_view path) {
    return fmt::format("{}: '{}'", what, printable_path(path));
}

void fail_algo_io(std::string detail) { throw AlgoError::io(std::move(detail)); }

// ---- File ---------------------------------------------------------------------------

File::File(File&& other) noexcept
    : fd_(std::exchange(other.fd_, -1)), path_(std::move(other.path_)), fail_(other.fail_) {}

File& File::operator=(File&& other) noexcept {
    if (this != &other) {
        if (fd_ >= 0) ::close(fd_);
        fd_ = std::exchange(other.fd_, -1);
        path_ = std::move(other.path_);
        fail_ = other.fail_;
    }
    return *this;
}

File::~File() {
    if (fd_ >= 0) ::close(fd_);
}

File File::open_read(const std::string& path, FileFailure fail) {
    int fd;
    do {
        fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    } while (fd < 0 && errno == EINTR);
    if (fd < 0) report(fail, file_error_text(errno, path));
    return File(fd, path, fail);
}

File File::adopt(int fd, std::string path, FileFailure fail) noexcept { return File(fd, std::move(path), fail); }

void File::fail(int err) const { report(fail_, file_error_text(err, path_)); }

void File::fail(std::string_view what) const { report(fail_, file_error_text(what, path_)); }

std::optional<std::uint64_t> File::regular_size() const {
    struct stat st {};
    if (::fstat(fd_, &st) != 0) fail(errno);
    if (!S_ISREG(st.st_mode) || st.st_size < 0) return std::nullopt;
    return static_cast<std::uint64_t>(st.st_size);
}

bool File::is_directory() const {
    struct stat st {};
    if (::fstat(fd_, &st) != 0) fail(errno);
    return S_ISDIR(st.st_mode);
}

std::size_t File::read_some(void* buf, std::size_t n) const {
    for (;;) {
        const ssize_t got = ::read(fd_, buf, std::min(n, kMaxIo));
        if (got >= 0) return static_cast<std::size_t>(got);
        if (errno != EINTR) fail(errno);
    }
}

std::size_t File::read_full(void* buf, std::size_t n) const {
    auto* p = static_cast<unsigned char*>(buf);
    std::size_t have = 0;
    while (have < n) {
        const std::size_t got = read_some(p + have, n - have);
        if (got == 0) break;
        have += got;
    }
    return have;
}

std::size_t File::read_full_at(void* buf, std::size_t n, std::uint64_t pos) const {
    auto* p = static_cast<unsigned char*>(buf);
    std::size_t have = 0;
    while (have < n) {
        const std::uint64_t at = pos + have;
        if (at > static_cast<std::uint64_t>(std::numeric_limits<off_t>::max())) fail(EINVAL);
        const ssize_t got = ::pread(fd_, p + have, std::min(n - have, kMaxIo), static_cast<off_t>(at));
        if (got < 0) {
            if (errno == EINTR) continue;
            fail(errno);
        }
        if (got == 0) break;
        have += static_cast<std::size_t>(got);
    }
    return have;
}

void File::seek(std::uint64_t pos) const {
    if (pos > static_cast<std::uint64_t>(std::numeric_limits<off_t>::max())) fail(EINVAL);
    if (::lseek(fd_, static_cast<off_t>(pos), SEEK_SET) < 0) fail(errno);
}

void File::write_all(const void* buf, std::size_t n) const {
    auto* p = static_cast<const unsigned char*>(buf);
    while (n > 0) {
        const ssize_t put = ::write(fd_, p, std::min(n, kMaxIo));
        if (put < 0) {
            if (errno == EINTR) continue;
            fail(errno);
        }
        if (put == 0) fail("failed to write whole buffer");
        p += put;
        n -= static_cast<std::size_t>(put);
    }
}

void File::write_all_at(const void* buf, std::size_t n, std::uint64_t pos) const {
    auto* p = static_cast<const unsigned char*>(buf);
    while (n > 0) {
        if (pos > static_cast<std::uint64_t>(std::numeric_limits<off_t>::max())) fail(EINVAL);
        const ssize_t put = ::pwrite(fd_, p, std::min(n, kMaxIo), static_cast<off_t>(pos));
        if (put < 0) {
            if (errno == EINTR) continue;
            fail(errno);
        }
        if (put == 0) fail("failed to write whole buffer");
        p += put;
        pos += static_cast<std::uint64_t>(put);
        n -= static_cast<std::size_t>(put);
    }
}

void File::truncate(std::uint64_t length) const {
    if (length > static_cast<std::uint64_t>(std::numeric_limits<off_t>::max())) fail(EINVAL);
    while (::ftruncate(fd_, static_cast<off_t>(length)) != 0)
        if (errno != EINTR) fail(errno);
}

void File::sync() const {
    while (::fsync(fd_) != 0)
        if (errno != EINTR) fail(errno);
}

void File::close() {
    const int fd = std::exchange(fd_, -1);
    if (fd >= 0 && ::close(fd) != 0 && errno != EINTR) fail(errno);
}

// ---- AtomicFile ---------------------------------------------------------------------

AtomicFile::AtomicFile(const std::string& target, FileFailure fail) : target_(target) {
    auto [dir, name] = split_target(target);
    if (name.empty() || name == "." || name == "..") report(fail, file_error_text(EISDIR, target));

    // The replacement keeps the permission bits of the file it replaces. A new file gets
    // 0666 less the process's mask, which open applies by itself.
    struct stat st {};
    const bool replacing = ::stat(target.c_str(), &st) == 0;
    const mode_t create_mode = replacing ? 0600 : 0666;

    // Keep the temporary name within the usual 255-byte limit of a file name.
    constexpr std::size_t kMaxStem = 200;
    const std::string stem = (dir == "/" ? "/" : dir + "/") + name.substr(0, std::min(name.size(), kMaxStem));
    int fd = -1;
    for (int attempt = 0; attempt < 64; ++attempt) {
        temp_ = stem + "." + fresh_suffix() + ".tmp";
        fd = ::open(temp_.c_str(), O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, create_mode);
        if (fd >= 0 || (errno != EEXIST && errno != EINTR)) break;
    }
    if (fd < 0) {
        const int err = errno;
        temp_.clear();
        report(fail, file_error_text(err, target));
    }
    file_ = File::adopt(fd, target, fail);
    if (replacing && ::fchmod(fd, st.st_mode & 0777) != 0) {
        // The destructor does not run for a constructor that throws: clean up here.
        const int err = errno;
        file_ = File();
        ::unlink(temp_.c_str());
        report(fail, file_error_text(err, target));
    }
}

AtomicFile::~AtomicFile() {
    if (committed_ || temp_.empty()) return;
    file_ = File();
    ::unlink(temp_.c_str());
}

void AtomicFile::commit() {
    file_.sync();
    file_.close();
    if (::rename(temp_.c_str(), target_.c_str()) != 0) file_.fail(errno);
    committed_ = true;
    sync_directory(split_target(target_).first, file_);
}

void write_file_atomically(const std::string& target, std::string_view bytes, FileFailure fail) {
    AtomicFile out(target, fail);
    out.file().write_all(bytes.data(), bytes.size());
    out.commit();
}

}  // namespace revazuv
