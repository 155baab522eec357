// The container's JSON directory: reading it from a file (strictly: a key given twice,
// a missing field or a value of the wrong type is refused with the line and column)
// and laying it out for writing, where the offsets and sizes are the last to be known.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "toolkit/container/format.hpp"

namespace revazuv::format {

// The header carries a checksum of its own bytes as its last key, "header_crc32": eight
// hex digits of the CRC-32 of the header as it reads without that key (the text up to
// the key's comma, then the closing brace), so that a reader that skips the key sees
// the same header.
//
// Headers with the checksum say so by their "format_version": 2 (older readers do not
// look at the number and skip the key). A header of version 2 without it is refused as
// corrupt, and so is a header with a key a byte or two away from "header_crc32", so that
// no damage to the key's name switches the check off. Files written before the checksum
// (version 1, no key) still open unchecked, and so does any other version number, whose
// value the reader does not otherwise judge.
inline constexpr std::string_view kChecksumKey = "header_crc32";
inline constexpr std::uint32_t kChecksummedVersion = 2;
std::uint32_t crc32(std::string_view bytes);

// Parses a header; throws AlgoError::parse with the JSON reader's message, or
// ".oproj header corrupt" when the header's checksum does not match its bytes, is
// missing from a header whose version carries it, or its key's name is damaged.
Header parse_header(std::string_view text);
// The caller's `app` JSON text in the form the header carries: compact, object keys
// sorted. Throws AlgoError::parse.
std::string canonical_app(const std::string& app_json);
// Whether the bytes are valid UTF-8.
bool is_utf8(std::string_view s);

// The header of a container being written: every entry is laid out before any bytes
// are written, the offsets and sizes (the only parts that depend on the stored bytes)
// go in last.
class HeaderText {
public:
    explicit HeaderText(const std::string& canonical_app);
    // Lays out everything of the entry but its offset and size. Throws AlgoError::parse
    // for a text that is not UTF-8.
    void add(const Entry& entry);
    // The length of the header as it stands with every offset and size one digit long.
    std::uint64_t min_size() const noexcept;
    // The length of the header for sections of these stored sizes laid back to back.
    std::uint64_t size(std::span<const std::uint64_t> sizes) const noexcept;
    // The compact JSON with the sections laid back to back in order.
    std::string render(std::span<const std::uint64_t> sizes) const;

private:
    std::string head_;
    std::vector<std::string> pieces_;  // each entry up to its "offset" value
    std::size_t fixed_ = 0;            // bytes other than the offset and size digits
};

}  // namespace revazuv::format
