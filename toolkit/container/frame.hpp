// A section's stored form: its payload as one zstd frame (level 3, with the content
// size and the content checksum in the frame), and the bounded decoding of what a file
// holds in that place.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <limits>
#include <optional>
#include <span>

#include "toolkit/foundation/bytes.hpp"

namespace revazuv::format::frame {

// The most a section's payload may hold for `stored` bytes of stored form: a fixed
// expansion ratio of the stored size, with a floor for small sections. zstd's own
// format would let a few kilobytes describe gigabytes, which no section written here
// needs (the encoder pads a frame that would expand further, see Encoder).
inline constexpr std::uint64_t kMaxExpansion = 1024;
inline constexpr std::uint64_t kContentFloor = std::uint64_t{32} << 20;
std::uint64_t content_limit(std::uint64_t stored);

// Receives the stored bytes as they are produced, piece by piece.
using Sink = std::function<void(const std::uint8_t* bytes, std::size_t n)>;

// Compresses payloads one after another, reusing its compression state.
class Encoder {
public:
    Encoder();
    ~Encoder();
    Encoder(const Encoder&) = delete;
    Encoder& operator=(const Encoder&) = delete;

    // Compresses `data` into one frame handed to `sink` in pieces; returns the stored
    // size. A payload that would expand beyond content_limit of its frame is followed by
    // a skippable frame of zeros, which every zstd decoder passes over, so that every
    // section written here decodes within the limit. Compressor failure: AlgoError::io.
    std::uint64_t encode(std::span<const std::uint8_t> data, const Sink& sink);
    // Inside a sink call: how many bytes of the payload the compressor has taken so far.
    std::uint64_t consumed() const noexcept;

private:
    struct State;
    State* state_;
};

// Stored bytes [pos, pos + n) of one section; throws when the file ends before them.
using Fetch = std::function<std::span<const std::uint8_t>(std::uint64_t pos, std::size_t n)>;

// The most bytes declared_size looks at: the longest zstd frame header.
inline constexpr std::size_t kMaxFrameHeader = 18;
// The payload size the first frame of a section's stored bytes declares, from their first
// bytes (up to kMaxFrameHeader); none when it declares none or they are no frame.
std::optional<std::uint64_t> declared_size(std::span<const std::uint8_t> head);

// Decodes a section's `stored` bytes (one or more frames) into `out`. Returns false when
// they are not a complete, valid zstd stream, when a frame's checksum or declared size
// does not match what it produces, or when the payload would exceed content_limit or
// `cap` (what is left of a budget the caller keeps over several sections).
// Nothing beyond the payload's final size is allocated, and the output is sized once.
bool decode(std::uint64_t stored, const Fetch& fetch, Bytes& out,
            std::uint64_t cap = std::numeric_limits<std::uint64_t>::max());

}  // namespace revazuv::format::frame
