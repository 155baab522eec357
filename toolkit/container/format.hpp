// The project container file: a 12-byte preamble ("OIO", version byte, app_version,
// header length), a compact JSON directory, then each section's payload as one zstd
// frame, back to back. The container knows nothing of what sections mean.
//
// The caller's opaque `app` value travels as JSON text (any JSON value); it is
// parsed on writing and handed back re-serialised (compact, object keys sorted).
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "toolkit/foundation/bytes.hpp"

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

// The sibling a write goes through before it is renamed over `target`: the target's
// extension followed by ".tmp" (survey.oproj -> survey.oproj.tmp, survey -> survey..tmp).
std::string temp_path(const std::string& target);

// All operations throw AlgoError on failure.
void write(const std::string& path, const std::string& app_json, std::uint32_t app_version,
           const std::vector<Section>& sections);
void write_raw(const std::string& path, const std::string& app_json, std::uint32_t app_version,
               const std::vector<std::pair<Entry, Bytes>>& pairs);
void write_frame(const std::string& path, const std::string& app_json, std::uint32_t app_version,
                 const std::vector<std::pair<Entry, Bytes>>& pairs);

class Reader {
public:
    Reader(Reader&&) noexcept;
    Reader& operator=(Reader&&) noexcept;
    Reader(const Reader&) = delete;
    Reader& operator=(const Reader&) = delete;
    ~Reader();

    const Header& header() const noexcept { return header_; }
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
        std::uint64_t start = 0;     // absolute file position
        std::uint64_t size = 0;      // stored bytes
        bool length_checked = false; // the file's length is known to hold them
    };
    // Checks entry `index`'s range against the file and positions the file at its start.
    Span seek_section(std::size_t index);
    Header header_;
    std::uint64_t data_offset_ = 0;
    std::uint32_t app_version_ = 0;
    int fd_ = -1;
};

Reader open(const std::string& path);

void merge_to(const std::string& first, const std::string& second, const std::string& output);
void filter_to(const std::string& source, const std::string& output, const std::function<bool(const Entry&)>& test);

namespace detail {
// write_frame with the largest header it may write as a parameter; write_frame passes the
// 32-bit limit of the length field. Exposed so the refusal can be exercised cheaply.
void write_frame_limited(const std::string& path, const std::string& app_json, std::uint32_t app_version,
                         const std::vector<std::pair<Entry, Bytes>>& pairs, std::uint64_t max_header_bytes);
}  // namespace detail

}  // namespace revazuv::format
