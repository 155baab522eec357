// The project container file: a 12-byte preamble ("OIO", version byte, app_version,
// header length), a compact JSON directory, then each section's payload as one zstd
// frame, back to back. The container knows nothing of what sections mean. The
// directory is read and laid out in header.*, the frames made and decoded in frame.*.
//
// The caller's opaque `app` value travels as JSON text (any JSON value); it is
// parsed on writing and handed back re-serialised (compact, object keys sorted).
//
// Design notes and the measurements behind them: docs/design/container.md.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include "toolkit/foundation/bytes.hpp"
#include "toolkit/foundation/file.hpp"

namespace revazuv::format {

struct Section {
    std::string kind;
    std::string name;
    std::vector<std::string> tags;
    Bytes data;  // uncompressed payload
    std::uint32_t version = 0;
};

struct Entry {
    std::string kind;
    std::string name;
    std::vector<std::string> tags;
    std::uint32_t version = 0;
    std::uint64_t offset = 0;  // from the data start
    std::uint64_t size = 0;    // stored (compressed) bytes
    bool operator==(const Entry&) const = default;
};

struct Header {
    std::uint32_t format_version = 1;
    std::string app = "null";  // compact JSON text of the caller's value
    std::vector<Entry> sections;
};

Entry entry_of(const Section& section, std::uint64_t offset, std::uint64_t size);

// One section of a write as it is known before its bytes: its directory entry (the
// writer sets the offset, and the size of a section it compresses) and whether its
// bytes come already in stored form, in which case `entry.size` is their length.
struct Planned {
    Entry entry;
    bool stored = false;  // copied as they are, never recompressed
    // A section to compress: its payload's length when it is known before the payload is
    // made. It only steers the order in which sections are asked for and the writer's
    // estimates (see write_container); a wrong value costs time, never correctness.
    std::optional<std::uint64_t> payload_bytes;
};

// The bytes of one section as a write takes them.
struct Payload {
    std::span<const std::uint8_t> bytes;  // valid until the writer asks for the next section
    Bytes owned;                          // holds `bytes` when they were made for this write

    static Payload view(std::span<const std::uint8_t> bytes) { return {bytes, {}}; }
    static Payload own(Bytes bytes) {
        Payload p{{}, std::move(bytes)};
        p.bytes = p.owned;
        return p;
    }
};
// Hands out the bytes of section `index` (0 <= index < plan size), once per section;
// each is written (or compressed) before the next is asked for, so a write holds one
// section's bytes at a time. Sections are asked for in order, except that small ones
// with a known payload length may be asked for before the large ones ahead of them.
using PayloadSource = std::function<Payload(std::size_t index)>;

// All operations throw AlgoError on failure.

// Writes a container of the planned sections to `path` atomically: the sections are
// laid back to back in order, each compressed here unless already stored. Stored
// bytes must be exactly as long as their entry says (else AlgoError::invalid_argument).
void write(const std::string& path, const std::string& app_json, std::uint32_t app_version,
           const std::vector<Planned>& plan, const PayloadSource& source);
// The same for sections in memory, every payload compressed.
void write(const std::string& path, const std::string& app_json, std::uint32_t app_version,
           const std::vector<Section>& sections);
// The same for (entry, stored bytes) pairs copied without recompressing; the offsets
// and sizes the entries carry are ignored.
void write_raw(const std::string& path, const std::string& app_json, std::uint32_t app_version,
               const std::vector<std::pair<Entry, Bytes>>& pairs);

// Every payload a Reader decodes counts against one budget for the whole file: a fixed
// expansion of the file's length with a floor, so that many small sections each within
// their own limit (frame::content_limit) cannot add up to more memory than the file can
// justify. A section that would pass it is refused as corrupt. A file this library
// wrote always fits: the encoder keeps every section within that expansion of its stored
// bytes. The sizes the sections declare are summed against it before the first section
// is decoded; what a section really produces is held to what is left as it decodes.
inline constexpr std::uint64_t kFileExpansion = 1024;
inline constexpr std::uint64_t kFileFloor = std::uint64_t{64} << 20;

class Reader {
public:
    Reader(Reader&&) noexcept = default;
    Reader& operator=(Reader&&) noexcept = default;
    Reader(const Reader&) = delete;
    Reader& operator=(const Reader&) = delete;

    const Header& header() const noexcept { return header_; }
    // How many payload bytes the sections read so far decoded into, and the most all of
    // them together may: the file-wide unpacking budget (see kFileExpansion).
    std::uint64_t decoded() const noexcept { return decoded_; }
    std::uint64_t budget() const noexcept;
    std::uint32_t app_version() const noexcept { return app_version_; }
    std::uint64_t data_offset() const noexcept { return data_offset_; }
    // Stored (compressed) bytes of the first section with that name.
    Bytes raw(const std::string& name);
    // The first section with that name, decompressed.
    Section read(const std::string& name);
    // The same for the entry at `index` in header().sections, whatever its name; this is
    // how sections sharing a name are told apart.
    Bytes raw_at(std::size_t index);
    Section read_at(std::size_t index);

private:
    friend Reader open(const std::string& path);
    Reader() = default;
    struct Span {
        std::uint64_t start = 0;  // absolute file position
        std::uint64_t size = 0;   // stored bytes
    };
    // Checks entry `index`'s range against the file.
    Span section_span(std::size_t index) const;
    // Refuses the file when the payload sizes its sections declare add up to more than
    // the budget; run once, before the first section is decoded.
    void check_declared();
    Header header_;
    std::uint64_t data_offset_ = 0;
    std::uint64_t decoded_ = 0;  // payload bytes handed out by read/read_at
    std::uint64_t length_ = 0;   // the file's length when it was opened
    std::uint32_t app_version_ = 0;
    bool declared_checked_ = false;
    File file_;
};

Reader open(const std::string& path);

void merge_to(const std::string& first, const std::string& second, const std::string& output);
void filter_to(const std::string& source, const std::string& output, const std::function<bool(const Entry&)>& test);

namespace detail {
// What a write may hold and write: the largest header (write passes the 32-bit limit of
// the length field) and the most compressed bytes it keeps in memory while the header's
// length is still open (see write_container in format.cpp).
struct WriteLimits {
    std::uint64_t max_header_bytes;
    std::uint64_t hold_bytes;
};
inline constexpr std::uint64_t kHoldBytes = std::uint64_t{64} << 20;
// write with its limits as parameters, so that the refusal and every placement can be
// exercised on small data. Returns the number of stored bytes moved within the file
// after they were written.
std::uint64_t write_limited(const std::string& path, const std::string& app_json, std::uint32_t app_version,
                            const std::vector<Planned>& plan, const PayloadSource& source, WriteLimits limits);
}  // namespace detail

}  // namespace revazuv::format
