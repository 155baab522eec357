// A CSV reader with fixed settings: comma separator, double-quote quoting (a doubled
// quote inside a quoted field is one quote), the first record is the header, every
// record must have as many fields as the header, and fields are never trimmed.
//
// Records end at "\n", "\r\n" or a lone "\r" outside quotes; empty lines are
// skipped; a UTF-8 byte-order mark at the very start is dropped. A quote that does
// not open a field is an ordinary character, and text after a closing quote is
// appended to the field ("ab"cd reads as abcd). End of input inside quotes ends the
// field.
//
// The reader streams: from a file it reads 64 KiB at a time and keeps only the
// current record. A record keeps its fields in one byte buffer with end offsets,
// so reading a record allocates nothing once the buffers have grown.
//
// Failures throw csv::Error; csv_error turns one into a GeoError.
#pragma once

#include <cstddef>
#include <cstdint>
#include <exception>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "foundation/error.hpp"

namespace revazuv::csv {

enum class ErrorKind : std::uint8_t {
    Io,              // the file could not be opened or read
    Utf8,            // a field is not valid UTF-8 (only when validation is on)
    UnequalLengths,  // a record's field count differs from the header's
};

class Error : public std::exception {
public:
    Error(ErrorKind kind, std::string message) : kind_(kind), message_(std::move(message)) {}
    ErrorKind kind() const noexcept { return kind_; }
    // The reader's own text: for Io the operating-system text, otherwise a
    // description starting with the line number, e.g.
    // "line 3: found record with 2 fields, but the header has 3 fields".
    const std::string& message() const noexcept { return message_; }
    const char* what() const noexcept override { return message_.c_str(); }

private:
    ErrorKind kind_;
    std::string message_;
};

// One record: its fields as views into a buffer owned by the record.
class Record {
public:
    std::size_t size() const noexcept { return ends_.size(); }
    bool empty() const noexcept { return ends_.empty(); }
    std::string_view operator[](std::size_t k) const noexcept {
        std::size_t b = k == 0 ? 0 : ends_[k - 1];
        return std::string_view(buf_).substr(b, ends_[k] - b);
    }
    // The field, or nothing when the record is shorter.
    std::optional<std::string_view> get(std::size_t k) const noexcept {
        if (k >= ends_.size()) return std::nullopt;
        return (*this)[k];
    }
    // 1-based line number at which the record starts.
    std::uint64_t line() const noexcept { return line_; }

private:
    friend class Reader;
    std::string buf_;
    std::vector<std::size_t> ends_;
    std::uint64_t line_ = 0;
};

// Whether fields must be valid UTF-8 (the point reader wants text; readers that
// decode the file themselves, UTF-8 or Windows-1252, read bytes).
enum class Encoding : std::uint8_t { Utf8, Bytes };

class Reader {
public:
    // Streams the file. Throws Error(Io) when it cannot be opened.
    static Reader open(const std::string& path, Encoding enc = Encoding::Utf8);
    // Reads from memory; the bytes must outlive the reader.
    static Reader from_bytes(std::string_view bytes, Encoding enc = Encoding::Utf8);

    Reader(Reader&&) noexcept;
    Reader& operator=(Reader&&) noexcept;
    ~Reader();

    // The header record, read on first use. An empty input has an empty header and
    // no records.
    const Record& header();
    // Reads the next record into rec; false at the end of the input.
    bool read_record(Record& rec);

private:
    struct Source;
    explicit Reader(std::unique_ptr<Source> src, Encoding enc);
    // Parses one record; false when the input ends before any field.
    bool parse_record(Record& rec);
    bool fill();
    void check(Record& rec, bool is_header);

    std::unique_ptr<Source> src_;
    Encoding enc_;
    Record header_;
    bool header_read_ = false;
    bool started_ = false;
    std::uint64_t line_ = 1;
    bool pending_lf_ = false;  // the last record ended at '\r'; a following '\n' belongs to it
};

}  // namespace revazuv::csv

namespace revazuv {

// A CSV reader failure as a GeoError: an I/O failure becomes GeoError::Io with the
// same text; any other becomes GeoError::Parse "{context}: {reader's text}".
GeoError csv_error(std::string_view context, const csv::Error& err);

}  // namespace revazuv
