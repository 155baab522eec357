#include "toolkit/foundation/file.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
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
#include <vector>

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
        } else if (n == 1 && static_cast<unsigned char>(path[i]) < 0x20) {
            out += fmt::format("\\x{:02x}", static_cast<unsigned char>(path[i]));  // NUL, newline: seen, not acted on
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

// What a failure to create a file in `dir` names: the directory when it refused the
// creation (no permission to write there, a read-only file system), else the target.
const std::string& dir_error_path(int err, const std::string& dir, const std::string& target) {
    return err == EACCES || err == EPERM || err == EROFS ? dir : target;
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

// Whether `entry` is a temporary of a target whose name starts `stem`: the stem, a
// point, sixteen lowercase hex digits and ".tmp".
bool is_temporary_of(std::string_view entry, std::string_view stem) {
    constexpr std::size_t kTail = 1 + 16 + 4;
    if (entry.size() != stem.size() + kTail || !entry.starts_with(stem)) return false;
    const std::string_view tail = entry.substr(stem.size());
    if (tail[0] != '.' || !tail.ends_with(".tmp")) return false;
    for (const char c : tail.substr(1, 16))
        if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) return false;
    return true;
}

bool same_file(const struct stat& a, const struct stat& b) { return a.st_dev == b.st_dev && a.st_ino == b.st_ino; }

// Removes the temporaries a writer of this target left behind when it died: those whose
// lock can be taken (a live writer holds its own until the rename). The lock is taken
// on the file found under the name, and the name is removed only while it still names
// that file. Best effort: what cannot be read, opened or locked stays.
void remove_stale_temporaries(const std::string& dir, const std::string& stem) {
    DIR* d = ::opendir(dir.c_str());
    if (!d) return;
    std::vector<std::string> found;
    while (const dirent* e = ::readdir(d))
        if (is_temporary_of(e->d_name, stem)) found.emplace_back(e->d_name);
    ::closedir(d);
    for (const std::string& name : found) {
        const std::string path = (dir == "/" ? "/" : dir + "/") + name;
        const int fd = ::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
        if (fd < 0) continue;
        File held = File::adopt(fd, path);
        struct stat by_fd {
        }, by_name{};
        if (::fstat(fd, &by_fd) != 0 || !S_ISREG(by_fd.st_mode)) continue;
        if (::flock(fd, LOCK_EX | LOCK_NB) != 0) continue;  // its writer is alive
        if (::lstat(path.c_str(), &by_name) == 0 && same_file(by_fd, by_name)) ::unlink(path.c_str());
    }
}

// The kind of a file that is not a regular one, as a refusal names it.
const char* kind_of(mode_t mode) {
    if (S_ISCHR(mode)) return "a character device";
    if (S_ISBLK(mode)) return "a block device";
    if (S_ISFIFO(mode)) return "a named pipe";
    if (S_ISSOCK(mode)) return "a socket";
    return "neither a file nor a directory";
}

// Refuses a target that exists and is not a regular file: renaming over it would turn a
// device, a pipe or a socket into a plain file (and fails anyway on a directory). The
// message names the path the caller gave.
void refuse_unless_regular(mode_t mode, const std::string& target, FileFailure fail) {
    if (S_ISREG(mode)) return;
    if (S_ISDIR(mode)) report(fail, file_error_text(EISDIR, target));
    report(fail, file_error_text(fmt::format("not a regular file ({}), not replaced", kind_of(mode)), target));
}

// The file a write of `target` replaces: the target itself, or when it is a symbolic
// link, the file its chain of links ends at (which need not exist yet), so that the link
// stays a link and the file it names is replaced in its own directory. A target that
// exists and is not a regular file is refused before anything is written.
std::string resolve_target(const std::string& target, FileFailure fail) {
    // The system's own bound on links followed in one lookup.
    constexpr int kMaxLinks = 40;
    std::string at = target;
    for (int hops = 0;; ++hops) {
        struct stat st {};
        // A name that cannot be looked up (missing, or under a missing directory) is
        // created, and the creation reports what is wrong with it.
        if (::lstat(at.c_str(), &st) != 0) return at;
        if (!S_ISLNK(st.st_mode)) {
            refuse_unless_regular(st.st_mode, target, fail);
            return at;
        }
        if (hops == kMaxLinks) report(fail, file_error_text(ELOOP, target));
        // A link's size is its text's length, but some file systems report 0: grow until
        // the text fits with room to spare.
        std::string link(std::max<std::size_t>(static_cast<std::size_t>(st.st_size), 255) + 1, '\0');
        for (;;) {
            const ssize_t n = ::readlink(at.c_str(), link.data(), link.size());
            if (n < 0) report(fail, file_error_text(errno, target));
            if (static_cast<std::size_t>(n) < link.size()) {
                link.resize(static_cast<std::size_t>(n));
                break;
            }
            link.resize(link.size() * 2);
        }
        if (link.empty()) report(fail, file_error_text(ENOENT, target));
        if (link.front() == '/') {
            at = std::move(link);
        } else {
            // A relative link is read from the directory that holds it.
            const std::string dir = split_target(at).first;
            at = (dir == "/" ? "/" : dir + "/") + link;
        }
    }
}

}  // namespace

std::string file_error_text(int err, std::string_view path) { return file_error_text(os_error_text(err), path); }

std::string file_error_text(std::string_view what, std::string_view path) {
    return fmt::format("{}: '{}'", what, printable_path(path));
}

void fail_algo_io(std::string detail) { throw AlgoError::io(std::move(detail)); }

std::string stream_too_long_text() {
    return fmt::format("not a regular file and longer than the {} bytes read from one", kMaxStreamBytes);
}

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
    // The system would take the path only up to the NUL: another file.
    if (path.find('\0') != std::string::npos) report(fail, file_error_text("embedded null byte", path));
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

AtomicFile::AtomicFile(const std::string& target, FileFailure fail) : target_(target), fail_(fail) {
    if (target.find('\0') != std::string::npos) report(fail, file_error_text("embedded null byte", target));
    replaced_ = resolve_target(target, fail);
    auto [dir, name] = split_target(replaced_);
    if (name.empty() || name == "." || name == "..") report(fail, file_error_text(EISDIR, target));

    // The replacement keeps the permission bits of the file it replaces. A new file gets
    // 0666 less the process's mask, which open applies by itself.
    struct stat st {};
    const bool replacing = ::stat(replaced_.c_str(), &st) == 0;
    const mode_t create_mode = replacing ? 0600 : 0666;

    // Keep the temporary name within the usual 255-byte limit of a file name.
    constexpr std::size_t kMaxStem = 200;
    const std::string short_name = name.substr(0, std::min(name.size(), kMaxStem));
    const std::string stem = (dir == "/" ? "/" : dir + "/") + short_name;
    remove_stale_temporaries(dir, short_name);
    int fd = -1;
    for (int attempt = 0; attempt < 64; ++attempt) {
        temp_ = stem + "." + fresh_suffix() + ".tmp";
        fd = ::open(temp_.c_str(), O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, create_mode);
        if (fd < 0) {
            if (errno != EEXIST && errno != EINTR) break;
            continue;
        }
        // The writer holds the lock on its temporary until the rename, which tells a
        // later writer that this one is alive. Another writer cleaning up may have taken
        // the new file for a dead one's between the open and the lock: then the name no
        // longer leads to it, and a fresh name is tried.
        struct stat by_fd {
        }, by_name{};
        int locked;
        do {
            locked = ::flock(fd, LOCK_EX);
        } while (locked != 0 && errno == EINTR);
        // A file system without locks: no other writer can take a lock there either, so
        // none removes this temporary.
        if (locked != 0) break;
        if (::fstat(fd, &by_fd) == 0 && ::lstat(temp_.c_str(), &by_name) == 0 && same_file(by_fd, by_name)) break;
        ::close(fd);
        fd = -1;
    }
    if (fd < 0) {
        const int err = errno == 0 ? EEXIST : errno;
        temp_.clear();
        report(fail, file_error_text(err, dir_error_path(err, dir, target)));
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
    // The lock stays with a second descriptor of the file until the rename is done, so
    // that no other writer takes the temporary for a dead one's in between.
    const int lock_fd = ::fcntl(file_.fd(), F_DUPFD_CLOEXEC, 0);
    if (lock_fd < 0) file_.fail(errno);
    const File lock = File::adopt(lock_fd, temp_);
    file_.close();
    // What took the target's place while the bytes were written is checked again: a
    // device or a pipe put there meanwhile is not replaced either.
    struct stat st {};
    if (::lstat(replaced_.c_str(), &st) == 0 && !S_ISLNK(st.st_mode)) refuse_unless_regular(st.st_mode, target_, fail_);
    if (::rename(temp_.c_str(), replaced_.c_str()) != 0) file_.fail(errno);
    committed_ = true;
    sync_directory(split_target(replaced_).first, file_);
}

void write_file_atomically(const std::string& target, std::string_view bytes, FileFailure fail) {
    AtomicFile out(target, fail);
    out.file().write_all(bytes.data(), bytes.size());
    out.commit();
}

}  // namespace revazuv
