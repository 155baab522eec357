/*
 * Opening and atomic writing hand fail_io to the shared file layer, so their failures surface as
 * GeoError::Io; read_text decodes only text that is not already UTF-8.
 */
#include "io/file_io.hpp"

#include "foundation/error.hpp"
#include "io/text_file.hpp"

namespace revazuv::file_io {

void fail_io(std::string detail) { throw GeoError::io(std::move(detail)); }

File open_read(const std::string& path) { return File::open_read(path, &fail_io); }

GeoError io_error(int err, std::string_view path) { return GeoError::io(file_error_text(err, path)); }

DecodedText read_text(const std::string& path) {
    DecodedText out;
    out.bytes_ = read_file_bytes(path);
    const TextBytes text = text_bytes(out.bytes_.view());
    if (text.encoding.utf8) {
        out.text_view_ = text.bytes;
    } else {
        // Decoding must come before bytes_ is replaced, because text.bytes is a view of that
        // buffer.
        out.text_ = text.encoding.to_utf8(text.bytes);
        out.bytes_ = FileBytes();
        out.decoded_ = true;
    }
    return out;
}

void write_atomic(const std::string& path, std::string_view bytes) { write_file_atomically(path, bytes, &fail_io); }

}  // namespace revazuv::file_io
