// Files as the library opens, reads and replaces them: one owner of a descriptor
// (File) and one atomic replacement (AtomicFile), used by every reader and writer.
//
// Errors name the file: an operating-system failure is reported as the system's text
// followed by the path, "No such file or directory (os error 2): 'data/W1'". Each
// layer picks the error type through a FileFailure (the toolkit's AlgoError::io by
// default; the core passes one that throws its own I/O error).
//
// Design notes and the measurements behind them: docs/design/container.md.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace revazuv {

// The detail of an operating-system error on a named file: the system's description,
// then the path in single quotes (bytes that are not UTF-8 shown as U+FFFD).
std::string file_error_text(int err, std::string_view path);
// The same with a text of the library's own in place of the system's description.
std::string file_error_text(std::string_view what, std::string_view path);

// The most a reader takes from a file that is not a regular one (a pipe, a device such
// as /dev/zero): such a file has no length to size the read by and may never end.
inline constexpr std::uint64_t kMaxStreamBytes = std::uint64_t{256} << 20;
// The text of that refusal, "stream longer than 268435456 bytes".
std::string stream_too_long_text();

// How a file reports a failure: called with the error's detail text, it throws.
using FileFailure = void (*)(std::string detail);
// The toolkit's report: throws AlgoError::io(detail).
[[noreturn]] void fail_algo_io(std::string detail);

// An open file descriptor, closed when the File is dropped (also when a constructor or
// reader throws after opening). Reads and writes retry interruptions.
class File {
public:
    File() noexcept = default;
    File(File&& other) noexcept;
    File& operator=(File&& other) noexcept;
    File(const File&) = delete;
    File& operator=(const File&) = delete;
    ~File();

    // Opens for reading.
    static File open_read(const std::string& path, FileFailure fail = fail_algo_io);
    // Takes over a descriptor already open; `path` names it in messages.
    static File adopt(int fd, std::string path, FileFailure fail = fail_algo_io) noexcept;

    bool is_open() const noexcept { return fd_ >= 0; }
    int fd() const noexcept { return fd_; }
    // The path as given when opening (the one messages name).
    const std::string& path() const noexcept { return path_; }

    // The file's length when it is a regular file; none for directories, pipes and
    // devices, whose length says nothing about what a read returns.
    std::optional<std::uint64_t> regular_size() const;
    bool is_directory() const;

    // Reads up to n bytes at the current position; 0 only at the end of the file.
    std::size_t read_some(void* buf, std::size_t n) const;
    // Reads until n bytes arrived or the file ended; returns how many arrived.
    std::size_t read_full(void* buf, std::size_t n) const;
    // The same at an absolute position, leaving the current position alone.
    std::size_t read_full_at(void* buf, std::size_t n, std::uint64_t pos) const;
    void seek(std::uint64_t pos) const;

    // Writes all n bytes (at the current position, or at `pos`).
    void write_all(const void* buf, std::size_t n) const;
    void write_all_at(const void* buf, std::size_t n, std::uint64_t pos) const;
    void truncate(std::uint64_t length) const;
    // Flushes data and metadata to the device.
    void sync() const;
    // Closes now, reporting a failure (a write the system deferred may fail here).
    void close();

    // Reports the error number as a failure on this file.
    [[noreturn]] void fail(int err) const;
    // Reports a failure of the library's own wording on this file.
    [[noreturn]] void fail(std::string_view what) const;

private:
    File(int fd, std::string path, FileFailure fail) noexcept : fd_(fd), path_(std::move(path)), fail_(fail) {}
    int fd_ = -1;
    std::string path_;
    FileFailure fail_ = fail_algo_io;
};

// A file replaced in one step. The bytes go to a new temporary file in the target's
// directory, created exclusively under a fresh name (so it never follows a planted link
// or shares a file with another writer) with the permission bits of the file it
// replaces (a new file: 0666 less the process's mask). commit() flushes it to the
// device, renames it over the target and flushes the directory. The target is never
// touched before that rename; an AtomicFile dropped without commit, or whose commit
// fails, removes its temporary file.
//
// Only a regular file is replaced: a target that exists and is a directory, a device, a
// named pipe or a socket is refused, naming the path, before anything is created. A
// target that is a symbolic link is written through: the file at the end of its chain of
// links (created when the last link dangles) is replaced in its own directory, and the
// links stay links.
class AtomicFile {
public:
    explicit AtomicFile(const std::string& target, FileFailure fail = fail_algo_io);
    AtomicFile(const AtomicFile&) = delete;
    AtomicFile& operator=(const AtomicFile&) = delete;
    ~AtomicFile();

    // The temporary file; its messages name the target.
    const File& file() const noexcept { return file_; }
    const std::string& temp_path() const noexcept { return temp_; }
    // The path the rename replaces: the target, or the file its links lead to.
    const std::string& replaced_path() const noexcept { return replaced_; }
    void commit();

private:
    std::string target_;
    std::string replaced_;
    FileFailure fail_;
    std::string temp_;
    File file_;
    bool committed_ = false;
};

// Replaces `target` with `bytes` through an AtomicFile.
void write_file_atomically(const std::string& target, std::string_view bytes, FileFailure fail = fail_algo_io);

}  // namespace revazuv
