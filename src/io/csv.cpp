/*
 * Splits CSV bytes into records with a state machine that works on a window of input, either the
 * caller's memory or a 64 KiB buffer refilled from a file. Reader::header parses the first record
 * once, and read_record calls it first, so the header is consumed whichever method is used first.
 * Each parsed record then passes through check, which compares it with the header and validates
 * its text. The parser state that must survive between records, the line count and a pending line
 * feed, lives in the Reader.
 */
#include "io/csv.hpp"

#include <cstring>

#include <fmt/format.h>

#include "foundation/text.hpp"
#include "toolkit/foundation/file.hpp"

namespace revazuv::csv {

// The bytes the parser looks at: a window [cur, end) that a file source refills.
struct Reader::Source {
    const char* cur = nullptr;
    const char* end = nullptr;
    File file;
    std::unique_ptr<char[]> buf;
    bool stream = false;      // not a regular file: read within kMaxStreamBytes
    std::uint64_t taken = 0;  // bytes read so far

    static constexpr std::size_t kChunk = 65536;

    // Refills the window from the file; false at the end of the input.
    bool refill() {
        // A reader over memory has no open file, so its first window is also its last.
        if (!file.is_open()) return false;
        const std::size_t n = file.read_some(buf.get(), kChunk);
        taken += n;
        // A stream has no size to test beforehand, so the running total is compared after each
        // chunk. A total equal to the limit still passes.
        if (stream && taken > kMaxStreamBytes) file.fail(stream_too_long_text());
        // This overwrites the previous window. That loses nothing, because parse_record refills
        // only once cur has reached end, and by then the field bytes are copied into the record.
        cur = buf.get();
        end = cur + n;
        return n > 0;
    }
};

namespace {
// Handed to File::open_read as its failure handler, so that file failures surface as csv::Error of
// kind Io.
[[noreturn]] void fail_io(std::string detail) { throw Error(ErrorKind::Io, std::move(detail)); }
}  // namespace

Reader::Reader(std::unique_ptr<Source> src, Encoding enc) : src_(std::move(src)), enc_(enc) {}
// The moves and the destructor are defined here because unique_ptr needs the complete Source type
// to delete it, and the header only declares that type.
Reader::Reader(Reader&&) noexcept = default;
Reader& Reader::operator=(Reader&&) noexcept = default;
Reader::~Reader() = default;

Reader Reader::open(const std::string& path, Encoding enc) {
    auto src = std::make_unique<Source>();
    src->file = File::open_read(path, &fail_io);
    src->stream = !src->file.regular_size();
    src->buf = std::make_unique<char[]>(Source::kChunk);
    return Reader(std::move(src), enc);
}

Reader Reader::from_bytes(std::string_view bytes, Encoding enc) {
    auto src = std::make_unique<Source>();
    src->cur = bytes.data();
    src->end = bytes.data() + bytes.size();
    return Reader(std::move(src), enc);
}

bool Reader::fill() { return src_->refill(); }

// Reuses the buffers of rec, so views taken from its previous contents become invalid. The state
// lives outside the loop and therefore carries over a refill in the middle of a field.
bool Reader::parse_record(Record& rec) {
    rec.buf_.clear();
    rec.ends_.clear();
    Source& s = *src_;
    if (!started_) {
        started_ = true;
        if (s.cur == s.end) fill();
        if (s.end - s.cur >= 3 && std::memcmp(s.cur, "\xEF\xBB\xBF", 3) == 0) s.cur += 3;
    }
    enum class St { StartRecord, StartField, InField, InQuoted, QuoteInQuoted };
    St st = St::StartRecord;
    // Fields are stored back to back and only their ends are noted. The record ab,,c gives the
    // buffer "abc" and the ends 2, 2, 3, so the middle field is empty.
    auto end_field = [&] { rec.ends_.push_back(rec.buf_.size()); };
    for (;;) {
        // Input that ends before a record starts yields no record. In the other states the open
        // field is closed first, so a final "1," still gives two fields, the second one empty.
        if (s.cur == s.end && !fill()) {
            if (st == St::StartRecord) return false;
            end_field();
            return true;
        }
        switch (st) {
            case St::StartRecord: {
                char c = *s.cur;
                if (c == '\n') {
                    ++s.cur;
                    if (!pending_lf_) ++line_;
                    pending_lf_ = false;
                    continue;
                }
                if (c == '\r') {
                    ++s.cur;
                    ++line_;
                    pending_lf_ = true;
                    continue;
                }
                pending_lf_ = false;
                // Noted before a quoted newline can advance line_. The byte is not consumed here,
                // so StartField sees it again and can recognise an opening quote or an empty first
                // field.
                rec.line_ = line_;
                st = St::StartField;
                continue;
            }
            case St::StartField: {
                char c = *s.cur++;
                if (c == '"') {
                    st = St::InQuoted;
                } else if (c == ',') {
                    end_field();
                } else if (c == '\n' || c == '\r') {
                    end_field();
                    ++line_;
                    pending_lf_ = c == '\r';
                    return true;
                } else {
                    rec.buf_.push_back(c);
                    st = St::InField;
                }
                continue;
            }
            case St::InField: {
                // Take the run up to the next separator in one append.
                const char* p = s.cur;
                while (p < s.end && *p != ',' && *p != '\n' && *p != '\r') ++p;
                rec.buf_.append(s.cur, p);
                s.cur = p;
                // The window ran out, not the field. Staying in this state lets the next window
                // append to the same field.
                if (p == s.end) continue;
                char c = *s.cur++;
                end_field();
                if (c == ',') {
                    st = St::StartField;
                    continue;
                }
                ++line_;
                pending_lf_ = c == '\r';
                return true;
            }
            case St::InQuoted: {
                const char* p = s.cur;
                while (p < s.end && *p != '"') {
                    // Line feeds inside quotes are data but still count as lines, which keeps the
                    // numbers of later records in step with the file.
                    if (*p == '\n') ++line_;
                    ++p;
                }
                rec.buf_.append(s.cur, p);
                s.cur = p;
                if (p == s.end) continue;
                ++s.cur;
                st = St::QuoteInQuoted;
                continue;
            }
            // A quote inside a quoted field either closes it or is the first of a doubled pair,
            // and only the next byte tells. That byte may be in the next chunk, hence a state of
            // its own instead of a look ahead.
            case St::QuoteInQuoted: {
                char c = *s.cur++;
                if (c == '"') {
                    rec.buf_.push_back('"');
                    st = St::InQuoted;
                } else if (c == ',') {
                    end_field();
                    st = St::StartField;
                } else if (c == '\n' || c == '\r') {
                    end_field();
                    ++line_;
                    pending_lf_ = c == '\r';
                    return true;
                } else {
                    // From here on the field is unquoted, so later quotes are plain characters:
                    // "ab"c"d reads as abc"d.
                    rec.buf_.push_back(c);
                    st = St::InField;
                }
                continue;
            }
        }
    }
}

void Reader::check(Record& rec, bool is_header) {
    if (!is_header && rec.size() != header_.size())
        throw Error(ErrorKind::UnequalLengths,
                    fmt::format("line {}: found record with {} fields, but the header has {} fields", rec.line_,
                                rec.size(), header_.size()));
    if (enc_ == Encoding::Utf8 && !is_valid_utf8(rec.buf_)) {
        for (std::size_t k = 0; k < rec.size(); ++k)
            if (!is_valid_utf8(rec[k]))
                throw Error(ErrorKind::Utf8, fmt::format("line {}: invalid UTF-8 in field {}", rec.line_, k + 1));
    }
}

const Record& Reader::header() {
    if (!header_read_) {
        header_read_ = true;
        // parse_record sets the line only when a record starts, so an input without records gets
        // it here.
        if (!parse_record(header_)) header_.line_ = line_;
        check(header_, true);
    }
    return header_;
}

bool Reader::read_record(Record& rec) {
    // Without this the first data call would return the header as a record, and check would have
    // no field count to compare with.
    header();
    if (!parse_record(rec)) return false;
    check(rec, false);
    return true;
}

}  // namespace revazuv::csv

namespace revazuv {

GeoError csv_error(std::string_view context, const csv::Error& err) {
    if (err.kind() == csv::ErrorKind::Io) return GeoError::io(err.message());
    return GeoError::parse(fmt::format("{}: {}", context, err.message()));
}

}  // namespace revazuv
