// Whole-file reading and the Latin-1 text model shared by the text readers.
//
// The text readers read a file as bytes and treat every byte as one Latin-1
// character, so decoding can never fail. They parse the bytes in place (blanks are
// the Latin-1 White_Space bytes, see trim_latin1) and convert to UTF-8 only the
// texts that leave the reader (names, units, labels).
#pragma once

#include <cstddef>
#include <memory>
#include <string>
#include <string_view>

namespace revazuv {

// Every byte becomes the character of the same code point (0x80-0xFF become
// U+0080-U+00FF); the result is UTF-8. Total: no input is refused.
std::string decode_latin1(std::string_view bytes);

// The whole file as bytes. Failure to open or read: GeoError::Io with the path and the
// operating-system text (a missing file or a directory included).
std::string read_file(const std::string& path);

// At most max_bytes from the start of the file (fewer when it is shorter).
std::string read_file_prefix(const std::string& path, std::size_t max_bytes);

// A file's bytes in a buffer that is never zero-filled first: a reader that only
// parses the bytes in place saves touching every page twice on a large file.
class FileBytes {
public:
    std::size_t size() const noexcept { return size_; }
    std::string_view view() const noexcept { return {data_.get(), size_}; }

private:
    friend FileBytes read_file_bytes(const std::string& path);
    std::unique_ptr<char[]> data_;
    std::size_t size_ = 0;
};

// As read_file, with the same errors, into a FileBytes.
FileBytes read_file_bytes(const std::string& path);

// Splits text into lines at '\n', dropping one '\r' just before each '\n'. A final
// piece after the last '\n' is a line when it is not empty; there is no empty line
// after a trailing '\n'. Lines are views into the text.
class LineSplitter {
public:
    explicit LineSplitter(std::string_view text) noexcept : rest_(text) {}
    // Stores the next line and returns true, or returns false at the end.
    bool next(std::string_view& line) noexcept {
        if (rest_.empty()) return false;
        std::size_t nl = rest_.find('\n');
        if (nl == std::string_view::npos) {
            line = rest_;
            rest_ = {};
            return true;
        }
        std::size_t end = nl;
        if (end > 0 && rest_[end - 1] == '\r') --end;
        line = rest_.substr(0, end);
        rest_.remove_prefix(nl + 1);
        return true;
    }
    // The text not yet split.
    std::string_view rest() const noexcept { return rest_; }

private:
    std::string_view rest_;
};

}  // namespace revazuv
