/*
 * Streams the geometry of an ESRI shapefile into a VectorEvents sink, record by record. read()
 * checks the main header, then any index and dBASE files beside it, and only then loops over the
 * records, loading each one whole before read_record decodes it. InFile does the buffered reading
 * and tracks the position and size that lengths are checked against. Failures are thrown as Error,
 * so a sink may already hold events from earlier records when a later one fails.
 */
#include "io/shapefile.hpp"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <memory>
#include <vector>

#include <fmt/format.h>

#include "toolkit/foundation/error.hpp"
#include "toolkit/foundation/file.hpp"

namespace revazuv::shapefile {

namespace {

constexpr std::int32_t kFileCode = 9994;
constexpr std::size_t kHeaderBytes = 100;

[[noreturn]] void fail(std::string msg) { throw Error(std::move(msg)); }

// File and record headers store these integers big-endian, while shape contents are little-endian,
// hence the two readers. Bytes 00 00 27 0A give 9994. Assembly is done unsigned so that a set top
// bit is not shifted into a signed value.
std::int32_t be32(const std::uint8_t* p) noexcept {
    return static_cast<std::int32_t>((std::uint32_t{p[0]} << 24) | (std::uint32_t{p[1]} << 16) |
                                     (std::uint32_t{p[2]} << 8) | std::uint32_t{p[3]});
}
std::int32_t le32(const std::uint8_t* p) noexcept {
    return static_cast<std::int32_t>(std::uint32_t{p[0]} | (std::uint32_t{p[1]} << 8) | (std::uint32_t{p[2]} << 16) |
                                     (std::uint32_t{p[3]} << 24));
}
std::uint16_t le16(const std::uint8_t* p) noexcept { return static_cast<std::uint16_t>(p[0] | (p[1] << 8)); }
double lef64(const std::uint8_t* p) noexcept {
    double v;
    std::memcpy(&v, p, 8);  // the host is little-endian (checked by the element encoding)
    return v;
}

// A file read front to back through a buffer, knowing its size so that no length read
// from it is trusted beyond the bytes that remain.
class InFile {
public:
    // Opening happens in the body, after what_ is set, because guarded needs it for the prefix.
    // When no regular size is available the size becomes 0, which the header checks then refuse.
    InFile(const std::string& path, std::string what) : what_(std::move(what)) {
        guarded([&] {
            file_ = File::open_read(path, &fail_plain);
            if (file_.is_directory()) file_.fail(EISDIR);
            size_ = file_.regular_size().value_or(0);
        });
    }

    std::uint64_t size() const noexcept { return size_; }
    std::uint64_t pos() const noexcept { return pos_; }
    // Stops at 0 instead of wrapping when more bytes were read than the size taken at opening, as
    // can happen if the file grows.
    std::uint64_t remaining() const noexcept { return pos_ < size_ ? size_ - pos_ : 0; }

    // Reads exactly n bytes of `part` (of record `record` when it is not 0).
    void read(void* buf, std::size_t n, const char* part, std::uint64_t record = 0) {
        auto* out = static_cast<std::uint8_t*>(buf);
        std::size_t got = 0;
        guarded([&] {
            while (got < n) {
                // Buffered bytes are used up before the file is touched again, which keeps the
                // order. With 500 bytes buffered and 70000 wanted, 500 are copied and the other
                // 69500 are read directly.
                if (at_ == end_) {
                    // A large read goes straight to the caller's buffer.
                    if (n - got >= kBuffer) {
                        const std::size_t k = file_.read_some(out + got, n - got);
                        if (k == 0) break;
                        got += k;
                        continue;
                    }
                    at_ = 0;
                    end_ = file_.read_some(buf_.get(), kBuffer);
                    if (end_ == 0) break;
                }
                const std::size_t k = std::min(n - got, end_ - at_);
                std::memcpy(out + got, buf_.get() + at_, k);
                at_ += k;
                got += k;
            }
        });
        // Counts bytes delivered to the caller, not bytes fetched into the buffer, so pos() can be
        // compared with lengths declared in the file.
        pos_ += got;
        // Thrown outside guarded, which would otherwise catch it and add the prefix a second time.
        if (got != n)
            fail(prefixed(record == 0 ? fmt::format("unexpected end of file in {}", part)
                                      : fmt::format("unexpected end of file in {} {}", part, record)));
    }

    std::string prefixed(std::string_view msg) const {
        return what_.empty() ? std::string(msg) : fmt::format("{}: {}", what_, msg);
    }

private:
    static constexpr std::size_t kBuffer = 65536;
    [[noreturn]] static void fail_plain(std::string detail) { throw Error(std::move(detail)); }
    // Runs file operations, giving their failures this file's prefix.
    template <class F>
    void guarded(F&& f) {
        try {
            f();
        } catch (const Error& e) {
            fail(prefixed(e.what()));
        }
    }

    File file_;
    // Left uninitialized; only the bytes from at_ up to end_ hold file data.
    std::unique_ptr<std::uint8_t[]> buf_ = std::make_unique_for_overwrite<std::uint8_t[]>(kBuffer);
    std::size_t at_ = 0, end_ = 0;
    std::uint64_t size_ = 0;
    std::uint64_t pos_ = 0;
    std::string what_;
};

// The 100-byte main header shared by the shape and index files; returns the file
// length it declares, in bytes.
std::uint64_t read_main_header(InFile& file) {
    if (file.size() < kHeaderBytes) fail(file.prefixed("file shorter than its 100-byte header"));
    std::uint8_t h[kHeaderBytes];
    file.read(h, sizeof h, "the file header");
    const std::int32_t code = be32(h);
    if (code != kFileCode) fail(file.prefixed(fmt::format("bad file code {} (expected {})", code, kFileCode)));
    const std::int32_t words = be32(h + 24);
    // Refused before the cast, which would turn a negative length into a huge unsigned one.
    if (words < 0) fail(file.prefixed(fmt::format("negative file length {}", words)));
    // The header counts 16-bit words. Doubling in 64 bits cannot overflow.
    return 2 * static_cast<std::uint64_t>(words);
}

// Reads the index file's header and every entry; the index is not used further.
void read_index(const std::string& path) {
    InFile shx(path, "index file");
    const std::uint64_t declared = read_main_header(shx);
    if (declared > shx.size()) fail(shx.prefixed(fmt::format("declares {} bytes but holds {}", declared, shx.size())));
    // Entries are 8 bytes each, so 124 declared bytes give 3. The comparison keeps a declared
    // length under 100 from wrapping the subtraction.
    const std::uint64_t entries = declared > kHeaderBytes ? (declared - kHeaderBytes) / 8 : 0;
    std::uint8_t entry[8];
    for (std::uint64_t k = 0; k < entries; ++k) {
        shx.read(entry, sizeof entry, "an index entry");
        if (be32(entry) < 0 || be32(entry + 4) < 0)
            fail(shx.prefixed(fmt::format("entry {} has a negative offset or length", k + 1)));
    }
}

// Reads the dBASE table's header and field descriptors; no record is read.
void read_table_header(const std::string& path) {
    InFile dbf(path, "dBASE table");
    std::uint8_t h[32];
    if (dbf.size() < sizeof h) fail(dbf.prefixed("file shorter than its 32-byte header"));
    dbf.read(h, sizeof h, "the table header");
    const std::uint16_t header_len = le16(h + 8);
    // 33 is the 32-byte header plus at least the terminator byte.
    if (header_len < 33) fail(dbf.prefixed(fmt::format("header length {} is too short", header_len)));
    if (header_len > dbf.size())
        fail(dbf.prefixed(fmt::format("header length {} exceeds the file length {}", header_len, dbf.size())));
    // Field descriptors of 32 bytes each, ended by 0x0D, all inside the header.
    std::uint8_t desc[32];
    for (;;) {
        // Checked against the declared header length before each read, so the loop cannot wander
        // into the records. With length 65, one descriptor fills bytes 32 to 63 and the terminator
        // must be byte 64.
        if (dbf.pos() + 1 > header_len) fail(dbf.prefixed("field descriptors have no terminator"));
        dbf.read(desc, 1, "the field descriptors");
        if (desc[0] == 0x0D) break;
        // The descriptor's first byte was already consumed by the terminator test, leaving 31.
        if (dbf.pos() + 31 > header_len) fail(dbf.prefixed("field descriptors run past the header"));
        dbf.read(desc + 1, 31, "the field descriptors");
    }
}

// Decodes the content of one record, which begins with its shape type. Every offset into c is
// covered by an earlier size check, so a new case must call need before reading.
void read_record(const std::vector<std::uint8_t>& c, std::uint64_t n, VectorEvents& sink) {
    const std::uint64_t size = c.size();
    if (size < 4) fail(fmt::format("record {}: content shorter than its shape type", n));
    const std::int32_t type = le32(c.data());
    // Sets a minimum only: bytes after the x/y data, such as Z and M values, are neither required
    // nor read.
    auto need = [&](std::uint64_t bytes) {
        if (size < bytes)
            fail(fmt::format("record {}: shape type {} needs {} bytes, content holds {}", n, type, bytes, size));
    };
    // Passes x and y alone, with no third coordinate, even for the Z types.
    auto point_at = [&](std::uint64_t off) { sink.coordinate(lef64(&c[off]), lef64(&c[off + 8]), std::nullopt); };
    switch (type) {
        case Null:
        // Both types produce no events, and the file continues with the next record.
        case MultiPatch: return;
        case Point:
        case PointZ:
        case PointM:
            need(20);
            point_at(4);
            return;
        case MultiPoint:
        case MultiPointZ:
        case MultiPointM: {
            // The fixed part is the type (4), the bounding box (32) and the point count (4). Three
            // points then need 40 + 48 = 88 bytes.
            need(40);
            const std::int32_t npts = le32(&c[36]);
            if (npts < 0) fail(fmt::format("record {}: negative point count {}", n, npts));
            need(40 + 16 * static_cast<std::uint64_t>(npts));
            for (std::uint64_t k = 0; k < static_cast<std::uint64_t>(npts); ++k) point_at(40 + 16 * k);
            return;
        }
        case PolyLine:
        case PolyLineZ:
        case PolyLineM:
        case Polygon:
        case PolygonZ:
        case PolygonM: {
            need(44);
            const std::int32_t nparts = le32(&c[36]);
            const std::int32_t npts = le32(&c[40]);
            if (nparts < 0 || npts < 0)
                fail(fmt::format("record {}: negative part or point count ({}, {})", n, nparts, npts));
            const std::uint64_t parts_at = 44;
            // The points follow the array of 4-byte part starts. With 2 parts they begin at 52,
            // and 10 points need 52 + 160 = 212 bytes.
            const std::uint64_t points_at = parts_at + 4 * static_cast<std::uint64_t>(nparts);
            need(points_at + 16 * static_cast<std::uint64_t>(npts));
            std::int32_t prev = 0;
            // All starts are checked before any event is sent for this record. They may repeat,
            // giving an empty part, but must not decrease or exceed npts; the second loop relies
            // on this when it casts them to unsigned and indexes points.
            for (std::int32_t p = 0; p < nparts; ++p) {
                const std::int32_t first = le32(&c[parts_at + 4 * static_cast<std::uint64_t>(p)]);
                if (first < prev || first > npts)
                    fail(fmt::format("record {}: part {} starts at point {}, outside {}..{}", n, p, first, prev, npts));
                prev = first;
            }
            const bool polygon = type == Polygon || type == PolygonZ || type == PolygonM;
            // The parts of a polygon record are sent as rings of a single polygon, leaving outer
            // rings and holes to be told apart by orientation. Polyline parts go out as separate
            // lines with no enclosing events.
            if (polygon) sink.polygon_start(VectorEvents::RingRoles::ByOrientation);
            for (std::int32_t p = 0; p < nparts; ++p) {
                const auto first = static_cast<std::uint64_t>(le32(&c[parts_at + 4 * static_cast<std::uint64_t>(p)]));
                // A part ends where the next one starts, and the last ends at npts. Starts 0 and 4
                // with 10 points give points 0 to 3 and 4 to 9.
                const auto last =
                    p + 1 < nparts
                        ? static_cast<std::uint64_t>(le32(&c[parts_at + 4 * static_cast<std::uint64_t>(p + 1)]))
                        : static_cast<std::uint64_t>(npts);
                sink.line_start();
                for (std::uint64_t k = first; k < last; ++k) point_at(points_at + 16 * k);
                sink.line_end();
            }
            if (polygon) sink.polygon_end();
            return;
        }
        default: fail(fmt::format("record {}: unknown shape type {}", n, type));
    }
}

std::string sibling(const std::string& path, const char* ext) {
    std::filesystem::path p(path);
    p.replace_extension(ext);
    return p.string();
}

// The error_code overload does not throw for filesystem errors; a failed lookup counts as a
// missing sibling.
bool exists(const std::string& path) {
    std::error_code ec;
    return std::filesystem::exists(path, ec);
}

}  // namespace

void read(const std::string& path, VectorEvents& sink) {
    InFile shp(path, "");
    const std::uint64_t declared = read_main_header(shp);
    // Both siblings are optional, but one that is present and malformed fails the whole read.
    // Checking them here means that happens before the sink receives anything.
    if (const std::string shx = sibling(path, "shx"); exists(shx)) read_index(shx);
    if (const std::string dbf = sibling(path, "dbf"); exists(dbf)) read_table_header(dbf);

    std::vector<std::uint8_t> content;
    std::uint8_t rh[8];
    // The declared length, not the physical one, ends the loop, so bytes beyond it are ignored.
    // Record numbers in messages are counted here from 1; the number stored in the record header
    // is not consulted.
    for (std::uint64_t n = 1; shp.pos() < declared; ++n) {
        shp.read(rh, sizeof rh, "the header of record", n);
        const std::int32_t words = be32(rh + 4);
        if (words < 0) fail(fmt::format("record {}: negative content length {}", n, words));
        const std::uint64_t bytes = 2 * static_cast<std::uint64_t>(words);
        // Must precede the resize, since a corrupt length could otherwise request almost 4 GiB.
        if (bytes > shp.remaining())
            fail(fmt::format("record {}: content of {} bytes runs past the end of the file ({} bytes left)", n, bytes,
                             shp.remaining()));
        // One buffer serves all records, so its capacity is reused.
        content.resize(static_cast<std::size_t>(bytes));
        shp.read(content.data(), content.size(), "record", n);
        read_record(content, n, sink);
    }
}

}  // namespace revazuv::shapefile
