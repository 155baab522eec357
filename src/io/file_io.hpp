// The core's side of the library's file handling (toolkit/foundation/file.hpp): files
// whose failures are GeoError::Io naming the path, whole-file text reading without a
// needless copy, and atomic whole-file replacement.
#pragma once

#include <string>
#include <string_view>

#include "foundation/error.hpp"
#include "io/text_file.hpp"
#include "toolkit/foundation/file.hpp"

namespace revazuv::file_io {

// Throws GeoError::Io with the detail; the FileFailure of every file the core opens.
[[noreturn]] void fail_io(std::string detail);

// Opens for reading; failures (now and on every later call) are GeoError::Io with the
// system's text and the path.
File open_read(const std::string& path);

// GeoError::Io for an error number met on `path`: the system's text and the path.
GeoError io_error(int err, std::string_view path);

// A file's text as UTF-8 by the rule of text_file.hpp: a leading byte-order mark
// dropped, valid UTF-8 kept, anything else read as Windows-1252. A file that needs no
// decoding (ASCII or UTF-8, the common case) is its own text: its bytes are kept as
// read, never zero-filled or copied.
class DecodedText {
public:
    std::string_view view() const noexcept { return decoded_ ? std::string_view(text_) : text_view_; }
    operator std::string_view() const noexcept { return view(); }

private:
    friend DecodedText read_text(const std::string& path);
    FileBytes bytes_;
    std::string_view text_view_;  // into bytes_
    std::string text_;
    bool decoded_ = false;
};

// The file as DecodedText. Throws GeoError::Io with the system's text and the path.
DecodedText read_text(const std::string& path);

// Replaces `path` with `bytes` atomically (see AtomicFile): a failed write never damages
// the file that was there and leaves no temporary file behind. Throws GeoError::Io.
void write_atomic(const std::string& path, std::string_view bytes);

}  // namespace revazuv::file_io
