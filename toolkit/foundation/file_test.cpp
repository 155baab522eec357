/*
 * Tests reading and atomic replacement against the real file system, inside the directory its
 * fixture supplies. Outcomes are judged by the exact error text, by the target's bytes and
 * permission bits, and by the directory listing, which shows whether a temporary stayed behind.
 * Steps that need a dying writer, a lowered resource limit or another user run in a forked child,
 * which reports through its exit code or signal, so the test process keeps its own limits and
 * identity.
 */
#include "testing/files.hpp"
#include "toolkit/foundation/file.hpp"

#include <gtest/gtest.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iostream>
#include <iterator>
#include <string>
#include <vector>

#include "toolkit/foundation/error.hpp"

namespace fs = std::filesystem;
using revazuv::AlgoError;
using revazuv::AtomicFile;
using revazuv::File;

namespace {

// Copies the raw bytes, whitespace included. A file that cannot be opened yields an empty string,
// so a match with non-empty text also shows that the file exists.
std::string slurp(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

// The stream is a temporary, closed at the end of the statement, so the bytes are in the file
// before the next line runs. Existing content is truncated.
void put(const fs::path& p, const std::string& bytes) { std::ofstream(p, std::ios::binary) << bytes; }

// Turns a thrown AlgoError into its display text. A call that succeeds gives the marker text
// instead, which fails the comparison; exceptions of other types pass through.
template <class F>
std::string error_text(F&& f) {
    try {
        f();
    } catch (const AlgoError& e) {
        return e.text();
    }
    return "<no error>";
}

// The tests name entries through the inherited path() and dir_, and compare what remains through
// listing().
class Files : public revazuv::test_support::TempDirTest {};

// Runs `body` in a child process and returns its exit code (-1 when it did not exit).
template <class F>
int in_child(F&& body) {
    const pid_t child = ::fork();
    // _exit ends the child here: it neither returns into the test and the fixture's teardown nor
    // flushes stdio buffers copied from the parent.
    if (child == 0) ::_exit(body());
    int status = 0;
    if (child < 0 || ::waitpid(child, &status, 0) != child || !WIFEXITED(status)) return -1;
    return WEXITSTATUS(status);
}

}  // namespace

TEST_F(Files, ErrorsNameTheFile) {
    const std::string missing = path("W1");
    EXPECT_EQ(error_text([&] { File::open_read(missing); }),
              "I/O error: No such file or directory (os error 2): '" + missing + "'");
    // Bytes that are not UTF-8 show as the replacement character.
    EXPECT_EQ(error_text([&] {
                  // The literal is split because a hex escape swallows every hex digit after it:
                  // "\xFFb" would be one escape, too large for a char.
                  File::open_read(
                      path("a\xFF"
                           "b"));
              }),
              "I/O error: No such file or directory (os error 2): '" +
                  path("a\xEF\xBF\xBD"
                       "b") +
                  "'");
    // Opening a directory for reading succeeds on Linux; the error comes only with the first read.
    const File d = File::open_read(dir_.string());
    EXPECT_TRUE(d.is_directory());
    EXPECT_FALSE(d.regular_size().has_value());
    char c;
    EXPECT_EQ(error_text([&] { d.read_some(&c, 1); }),
              "I/O error: Is a directory (os error 21): '" + dir_.string() + "'");
}

TEST_F(Files, AtomicWriteReplacesAndKeepsPermissions) {
    const std::string p = path("p.oproj");
    revazuv::write_file_atomically(p, "first");
    EXPECT_EQ(slurp(p), "first");
    // The mask can be read only by setting it, so it is cleared and put back at once. With a mask
    // of 022, the new file is expected to have 0666 & ~022 = 0644.
    const mode_t mask = ::umask(0);
    ::umask(mask);
    EXPECT_EQ(fs::status(p).permissions(), fs::perms(0666 & ~mask));

    ::chmod(p.c_str(), 0600);
    revazuv::write_file_atomically(p, "second");
    EXPECT_EQ(slurp(p), "second");
    EXPECT_EQ(fs::status(p).permissions(), fs::perms(0600));
    EXPECT_EQ(listing(), std::vector<std::string>{"p.oproj"});

    // Dropped without commit, the temporary file goes and the target stays.
    {
        AtomicFile out(p);
        out.file().write_all("third", 5);
        EXPECT_TRUE(fs::exists(out.temp_path()));
        // The temporary must sit beside its target, since a rename cannot cross file systems.
        EXPECT_EQ(fs::path(out.temp_path()).parent_path(), dir_);
    }
    EXPECT_EQ(slurp(p), "second");
    EXPECT_EQ(listing(), std::vector<std::string>{"p.oproj"});
}

TEST_F(Files, AtomicWriteLeavesAPlantedLinkAlone) {
    // A link planted where a fixed temporary name would be is neither followed nor removed.
    const std::string victim = path("victim");
    put(victim, "precious");
    const std::string p = path("p.oproj");
    for (const char* planted : {"p.oproj.tmp", "p.oproj..tmp", ".p.oproj.tmp"})
        fs::create_symlink(victim, path(planted));
    // None of the planted names has the point, sixteen hex digits and ".tmp" after the stem, so
    // the sweep for stale temporaries passes over them too.
    revazuv::write_file_atomically(p, "project");
    EXPECT_EQ(slurp(p), "project");
    EXPECT_EQ(slurp(victim), "precious");
    for (const char* planted : {"p.oproj.tmp", "p.oproj..tmp", ".p.oproj.tmp"}) {
        EXPECT_TRUE(fs::is_symlink(path(planted))) << planted;
        EXPECT_EQ(fs::read_symlink(path(planted)), victim) << planted;
    }
}

TEST_F(Files, ConcurrentWritersEachEndInAWholeFile) {
    const std::string p = path("shared.oproj");
    // The payloads differ in letter and length, so a mixture of both, or a file cut short, equals
    // neither.
    const std::string a(200000, 'a'), b(300000, 'b');
    auto writer = [&](const std::string& bytes) {
        // The closure outlives this call and so keeps its own copy of bytes; p belongs to the test
        // and is captured by reference.
        return [&, bytes] {
            try {
                for (int k = 0; k < 40; ++k) revazuv::write_file_atomically(p, bytes);
            } catch (const AlgoError&) {
                return 1;
            }
            return 0;
        };
    };
    // Forked by hand because in_child waits for its child before returning, which would run the
    // two writers one after the other.
    const pid_t first = ::fork();
    if (first == 0) ::_exit(writer(a)());
    const int second = in_child(writer(b));
    int status = 0;
    ASSERT_EQ(::waitpid(first, &status, 0), first);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    EXPECT_EQ(second, 0);
    const std::string end = slurp(p);
    EXPECT_TRUE(end == a || end == b) << end.size();
    EXPECT_EQ(listing(), std::vector<std::string>{"shared.oproj"});
}

TEST_F(Files, FailedWriteLeavesNoTemporaryBehind) {
    const std::string p = path("big.oproj");
    put(p, "old");
    // A file-size limit makes the write fail part way.
    const int code = in_child([&] {
        ::signal(SIGXFSZ, SIG_IGN);
        // The limit is 64 KiB against 1 MiB of data. A write may first stop short at the limit;
        // the next attempt then fails with EFBIG, which is returned as an error because SIGXFSZ is
        // ignored. The limit dies with the child.
        rlimit lim{65536, 65536};
        ::setrlimit(RLIMIT_FSIZE, &lim);
        const std::string text = error_text([&] { revazuv::write_file_atomically(p, std::string(1 << 20, 'x')); });
        return text == "I/O error: File too large (os error 27): '" + p + "'" ? 0 : 1;
    });
    EXPECT_EQ(code, 0);
    EXPECT_EQ(slurp(p), "old");
    EXPECT_EQ(listing(), std::vector<std::string>{"big.oproj"});

    // Nothing can be created in a directory that does not exist; the error names the target.
    const std::string nowhere = path("no/such.oproj");
    // The failed lookup is left for the creation to report. ENOENT is not one of the errors that
    // name the directory, so the message carries the full target path.
    EXPECT_EQ(error_text([&] { revazuv::write_file_atomically(nowhere, "x"); }),
              "I/O error: No such file or directory (os error 2): '" + nowhere + "'");
}

TEST_F(Files, AKilledWritersTemporaryIsRemovedByTheNextWrite) {
    const std::string p = path("p.oproj");
    put(p, "old");
    // The child dies by SIGKILL in the middle of a write: its temporary stays behind.
    const pid_t child = ::fork();
    if (child == 0) {
        AtomicFile out(p);
        out.file().write_all("half", 4);
        ::raise(SIGKILL);
        ::_exit(0);
    }
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFSIGNALED(status));
    // The target and the orphaned temporary. The kernel released the dead child's lock along with
    // its descriptors, which lets the next writer lock the file and remove it.
    ASSERT_EQ(listing().size(), 2u);
    // Temporaries of other targets, and names that only look alike, are not this write's.
    for (const char* other : {"q.oproj.0123456789abcdef.tmp", "p.oproj.0123456789abcdeg.tmp", "p.oproj.keep.tmp"})
        put(path(other), "other");
    revazuv::write_file_atomically(p, "new");
    EXPECT_EQ(slurp(p), "new");
    // Each survivor fails a different check of the name: "q.oproj" is another stem, the "g" is no
    // hex digit, and ".keep.tmp" is a tail of 9 characters instead of 21.
    EXPECT_EQ(listing(), (std::vector<std::string>{"p.oproj", "p.oproj.0123456789abcdeg.tmp", "p.oproj.keep.tmp",
                                                   "q.oproj.0123456789abcdef.tmp"}));
}

TEST_F(Files, ALiveWritersTemporaryIsLeftAlone) {
    const std::string p = path("p.oproj");
    // A writer in another process, still writing, holds the lock on its temporary.
    int ready[2], done[2];
    // The pipes fix the order of events: a byte on ready says the child's temporary is locked and
    // written, and a byte on done lets the child commit. The parent's own write falls between the
    // two.
    ASSERT_EQ(::pipe(ready), 0);
    ASSERT_EQ(::pipe(done), 0);
    const pid_t child = ::fork();
    if (child == 0) {
        AtomicFile out(p);
        out.file().write_all("slow", 4);
        char c = 1;
        // The read blocks until the parent has finished its write, so the temporary stays locked
        // all that time.
        if (::write(ready[1], &c, 1) != 1 || ::read(done[0], &c, 1) != 1) ::_exit(2);
        out.commit();
        ::_exit(0);
    }
    char c = 0;
    ASSERT_EQ(::read(ready[0], &c, 1), 1);
    revazuv::write_file_atomically(p, "fast");
    EXPECT_EQ(slurp(p), "fast");
    // The target and the child's temporary: the sweep's non-blocking lock attempt fails against
    // the child's lock, so the file is skipped.
    EXPECT_EQ(listing().size(), 2u) << "the live writer's temporary is kept";
    ASSERT_EQ(::write(done[1], &c, 1), 1);
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    // The last rename wins, even though its writer started first.
    EXPECT_EQ(slurp(p), "slow");
    EXPECT_EQ(listing(), std::vector<std::string>{"p.oproj"});
    for (int fd : {ready[0], ready[1], done[0], done[1]}) ::close(fd);
}

TEST_F(Files, AWriteRefusedByItsDirectoryNamesTheDirectory) {
    const std::string dir = path("locked");
    // The parent directory is opened to 0755 so that another user can pass through it, while 0555
    // on the inner one allows lookups but no new entries.
    fs::create_directory(dir);
    ::chmod(dir_.c_str(), 0755);
    ::chmod(dir.c_str(), 0555);
    // Permissions do not bind the superuser: the write is tried as another user then.
    const int code = in_child([&] {
        // Only the child changes user. Exit code 2 means the change failed, 1 that the error text
        // was different.
        if (::geteuid() == 0 && ::setuid(65534) != 0) return 2;
        const std::string text = error_text([&] { revazuv::write_file_atomically(dir + "/p.oproj", "x"); });
        // EACCES arises when the temporary is created, so it is the directory that refused, not
        // the target file.
        return text == "I/O error: Permission denied (os error 13): '" + dir + "'" ? 0 : 1;
    });
    EXPECT_EQ(code, 0);
    ::chmod(dir.c_str(), 0700);
}

TEST_F(Files, AWriteReplacesOnlyARegularFile) {
    // Each target exists and is no regular file: the write is refused, naming the path,
    // and leaves the target as it was and nothing else behind.
    struct Case {
        const char* what;
        std::function<bool(const std::string&)> make;  // false: cannot be made here
        const char* text;
        fs::file_type type;
    };
    const std::vector<Case> cases = {
        {"named pipe", [](const std::string& p) { return ::mkfifo(p.c_str(), 0644) == 0; },
         "not a regular file (a named pipe), not replaced", fs::file_type::fifo},
        {"directory", [](const std::string& p) { return fs::create_directory(p); }, "Is a directory (os error 21)",
         fs::file_type::directory},
        {"socket",
         [](const std::string& p) {
             sockaddr_un addr{};
             addr.sun_family = AF_UNIX;
             // The path must fit the fixed array together with its terminating NUL; a longer one
             // makes the case count as impossible here.
             if (p.size() >= sizeof addr.sun_path) return false;
             std::memcpy(addr.sun_path, p.c_str(), p.size() + 1);
             const int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
             const bool bound = fd >= 0 && ::bind(fd, reinterpret_cast<const sockaddr*>(&addr), sizeof addr) == 0;
             // Closing the descriptor leaves the socket's name in the directory, so the target is
             // still there for the write to meet.
             if (fd >= 0) ::close(fd);
             return bound;
         },
         "not a regular file (a socket), not replaced", fs::file_type::socket},
        // A node of the null device, made here: only the superuser may.
        {"character device",
         [](const std::string& p) {
             return ::geteuid() == 0 && ::mknod(p.c_str(), S_IFCHR | 0666, makedev(1, 3)) == 0;
         },
         "not a regular file (a character device), not replaced", fs::file_type::character},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const std::string p = path("target.oproj");
        if (!c.make(p)) {
            std::cout << "[  SKIPPED ] cannot make a " << c.what << " here\n";
            continue;
        }
        EXPECT_EQ(error_text([&] { revazuv::write_file_atomically(p, "project"); }),
                  std::string("I/O error: ") + c.text + ": '" + p + "'");
        // symlink_status examines the name itself without following links, so a replaced target
        // would show up as another type.
        EXPECT_EQ(fs::symlink_status(p).type(), c.type);
        // Reached through a link, the refusal names the path given.
        const std::string link = path("link.oproj");
        fs::create_symlink("target.oproj", link);
        EXPECT_EQ(error_text([&] { revazuv::write_file_atomically(link, "project"); }),
                  std::string("I/O error: ") + c.text + ": '" + link + "'");
        EXPECT_EQ(listing(), (std::vector<std::string>{"link.oproj", "target.oproj"}));
        // Both names are used again by the next case, and creating a link over an existing name
        // would throw.
        fs::remove_all(p);
        fs::remove(link);
    }
}

TEST_F(Files, AWriteGoesThroughSymbolicLinks) {
    // link.oproj -> chain.oproj -> real/p.oproj: the file at the end is replaced, in its
    // own directory, with its permission bits; both links stay links.
    fs::create_directory(path("real"));
    const std::string real = path("real/p.oproj");
    put(real, "old");
    ::chmod(real.c_str(), 0640);
    // One link is relative and the other absolute, which covers both ways of finding the next
    // path: the absolute text is taken as it stands, the relative one is joined to the directory
    // that holds the link.
    fs::create_symlink("real/p.oproj", path("chain.oproj"));
    fs::create_symlink(path("chain.oproj"), path("link.oproj"));
    {
        AtomicFile out(path("link.oproj"));
        EXPECT_EQ(out.replaced_path(), dir_.string() + "/real/p.oproj");
        EXPECT_EQ(fs::path(out.temp_path()).parent_path(), dir_ / "real");
        out.file().write_all("new", 3);
        out.commit();
    }
    EXPECT_EQ(slurp(real), "new");
    // The temporary of a replacement is created with 0600, so 0640 shows that the old file's bits
    // were copied onto it.
    EXPECT_EQ(fs::status(real).permissions(), fs::perms(0640));
    EXPECT_EQ(fs::read_symlink(path("link.oproj")), path("chain.oproj"));
    EXPECT_EQ(fs::read_symlink(path("chain.oproj")), "real/p.oproj");
    EXPECT_EQ(listing(), (std::vector<std::string>{"chain.oproj", "link.oproj", "real"}));
    // A single entry means that the temporary became p.oproj and none was left beside it.
    EXPECT_EQ(std::distance(fs::directory_iterator(path("real")), fs::directory_iterator{}), 1);

    // A dangling link: the file it names is created.
    fs::create_symlink("made.oproj", path("dangling.oproj"));
    // Looking up made.oproj fails, which ends the walk along the links, and that path becomes the
    // one the rename creates.
    revazuv::write_file_atomically(path("dangling.oproj"), "made");
    EXPECT_TRUE(fs::is_symlink(path("dangling.oproj")));
    EXPECT_EQ(slurp(path("made.oproj")), "made");

    // A loop of links ends in the system's error, and nothing is created.
    fs::create_symlink("loop-b", path("loop-a"));
    fs::create_symlink("loop-a", path("loop-b"));
    // Each lookup in the loop succeeds, so only the hop count stops it: after 40 links have been
    // followed, the next one is reported as ELOOP, before a temporary exists.
    EXPECT_EQ(error_text([&] { revazuv::write_file_atomically(path("loop-a"), "x"); }),
              "I/O error: Too many levels of symbolic links (os error 40): '" + path("loop-a") + "'");
    EXPECT_EQ(listing(), (std::vector<std::string>{"chain.oproj", "dangling.oproj", "link.oproj", "loop-a", "loop-b",
                                                   "made.oproj", "real"}));
}
