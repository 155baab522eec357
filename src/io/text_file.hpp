// Whole-file reading and the text model shared by the text readers.
//
// A text file is read as bytes: a leading UTF-8 byte-order mark is dropped; bytes that
// are valid UTF-8 (strictly) are read as UTF-8, anything else as Windows-1252 (one
// byte, one character; Latin-1 but for the punctuation of 0x80-0x9F, so a dash or a
// quote written by a Windows program stays one), so no file is refused for its
// encoding and a pure-ASCII file reads the same either way. The readers parse the bytes in place (blanks are the White_Space
// characters of the file's encoding, see TextEncoding) and convert to UTF-8 only the
// texts that leave the reader (names, units, labels): every text leaving a reader is
// UTF-8.
#pragma once

#include <cstddef>
#include <memory>
#include <string>
#include <string_view>

#include "foundation/text.hpp"

namespace revazuv {

// Every byte becomes the character of the same code point (0x80-0xFF become
// U+0080-U+00FF); the result is UTF-8. Total: no input is refused.
std::string decode_latin1(std::string_view bytes);

// The encoding a text file's bytes are read in.
struct TextEncoding {
    bool utf8 = false;  // valid UTF-8; otherwise Windows-1252

    // A blank between tokens: the ASCII white space; in Windows-1252 also the no-break
    // space (0xA0), which in UTF-8 is a byte inside other characters.
    bool is_blank(char c) const noexcept {
        const auto b = static_cast<unsigned char>(c);
        return utf8 ? is_ascii_space(b) : is_windows1252_space(b);
    }
    // Without the White_Space characters at both ends.
    std::string_view trim(std::string_view s) const noexcept { return utf8 ? revazuv::trim(s) : trim_windows1252(s); }
    // A piece of the file's text as UTF-8.
    std::string to_utf8(std::string_view s) const { return utf8 ? std::string(s) : windows1252_to_utf8(s); }
};

// A file's bytes as text: without a leading byte-order mark, and their encoding.
struct TextBytes {
    std::string_view bytes;
    TextEncoding encoding;
};
TextBytes text_bytes(std::string_view file) noexcept;

// The same for the first bytes of a longer file: a UTF-8 character cut off at the end
// does not make the rest Windows-1252 (it is left out).
TextBytes text_bytes_prefix(std::string_view head) noexcept;

// The bytes as UTF-8 text by the rule above.
std::string decode_text(std::string_view bytes);

// At most max_bytes from the start of the file (fewer when it is shorter). Failure to
// open or read: GeoError::Io with the path and the operating-system text (a missing
// file or a directory included).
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

// The whole file as bytes, with the errors of read_file_prefix.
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
