#include "io/file_io.hpp"

#include "foundation/error.hpp"
#include "io/text_file.hpp"

namespace revazuv::file_io {

namespace {

bool has_high_byte(std::string_view s) noexcept {
    unsigned char acc = 0;
    for (char c : s) acc |= static_cast<unsigned char>(c);
    return (acc & 0x80) != 0;
}

}  // namespace

void fail_io(std::string detail) { throw GeoError::io(std::move(detail)); }

File open_read(const std::string& path) { return File::open_read(path, &fail_io); }

GeoError io_error(int err, std::string_view path) { return GeoError::io(file_error_text(err, path)); }

Latin1Text read_latin1(const std::string& path) {
    Latin1Text out;
    out.bytes_ = read_file_bytes(path);
    if (has_high_byte(out.bytes_.view())) {
        out.text_ = decode_latin1(out.bytes_.view());
        out.bytes_ = FileBytes();
        out.decoded_ = true;
    }
    return out;
}

void write_atomic(const std::string& path, std::string_view bytes) { write_file_atomically(path, bytes, &fail_io); }

}  // namespace revazuv::file_io
