#include "toolkit/container/format.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#define ZSTD_STATIC_LINKING_ONLY  // ZSTD_d_stableOutBuffer
#include <zstd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <iterator>
#include <limits>
#include <map>
#include <memory>
#include <new>
#include <optional>
#include <span>
#include <string_view>
#include <utility>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "toolkit/foundation/error.hpp"
#include "toolkit/foundation/num_text.hpp"

namespace revazuv::format {

namespace {

using json = nlohmann::json;

constexpr std::uint8_t kContainerVersion = 1;
constexpr std::size_t kPreambleBytes = 12;
constexpr int kCompressionLevel = 3;
constexpr std::uint64_t kMaxHeaderBytes = std::numeric_limits<std::uint32_t>::max();
// Nesting deeper than this in a header is refused rather than followed.
constexpr std::size_t kMaxJsonDepth = 128;

// nlohmann's messages start with "[json.exception.kind.NNN] "; the rest is the message.
std::string json_message(const std::exception& e) {
    std::string_view s = e.what();
    if (s.starts_with("[json.exception.")) {
        auto close = s.find("] ");
        if (close != std::string_view::npos) s.remove_prefix(close + 2);
    }
    return std::string(s);
}

// ---------------------------------------------------------------------------------------
// Header reading: a SAX reader over nlohmann's lexer that builds the Header directly,
// refuses a key given twice, skips unknown keys, accepts the positional-array form and
// bounds the nesting depth. Shape errors name the line and column, like syntax errors.

// Input iterator that publishes how far the lexer has read.
struct TrackedInput {
    using iterator_category = std::input_iterator_tag;
    using value_type = char;
    using difference_type = std::ptrdiff_t;
    using pointer = const char*;
    using reference = const char&;

    const char* p = nullptr;
    const char** cursor = nullptr;

    reference operator*() const { return *p; }
    TrackedInput& operator++() {
        *cursor = ++p;
        return *this;
    }
    TrackedInput operator++(int) {
        TrackedInput old = *this;
        ++*this;
        return old;
    }
    friend bool operator==(const TrackedInput& a, const TrackedInput& b) { return a.p == b.p; }
};

// A scalar value as the lexer delivered it.
struct Scalar {
    enum Kind : std::uint8_t { Null, Bool, Int, Uint, Float, Str } kind;
    bool b = false;
    std::int64_t i = 0;
    std::uint64_t u = 0;
    double f = 0;
    std::string* s = nullptr;
};

std::string describe(const Scalar& v) {
    switch (v.kind) {
        case Scalar::Null: return "null";
        case Scalar::Bool: return fmt::format("boolean `{}`", v.b ? "true" : "false");
        case Scalar::Int: return fmt::format("integer `{}`", v.i);
        case Scalar::Uint: return fmt::format("integer `{}`", v.u);
        case Scalar::Float: return fmt::format("floating point `{}`", fmt_num(v.f));
        case Scalar::Str: return fmt::format("string \"{}\"", *v.s);
    }
    return "value";
}

json to_json(const Scalar& v) {
    switch (v.kind) {
        case Scalar::Null: return json(nullptr);
        case Scalar::Bool: return json(v.b);
        case Scalar::Int: return json(v.i);
        case Scalar::Uint: return json(v.u);
        case Scalar::Float: return json(v.f);
        case Scalar::Str: return json(std::move(*v.s));
    }
    return json(nullptr);
}

class JsonReader {
public:
    // What the whole document is: the container header, or any JSON value (the `app`).
    enum class Root : std::uint8_t { Header, Value };

    JsonReader(std::string_view text, Root root) : begin_(text.data()), end_(text.data() + text.size()), root_(root) {}

    // Parses the text; throws AlgoError::parse with the reader's message on failure.
    void run() {
        cursor_ = begin_;
        TrackedInput first{begin_, &cursor_};
        TrackedInput last{end_, &cursor_};
        if (!json::sax_parse(first, last, this, json::input_format_t::json, true, false))
            throw AlgoError::parse(error_.empty() ? std::string("invalid JSON") : error_);
    }

    Header take_header() {
        header_.app = have_app_ ? app_.dump() : "null";
        return std::move(header_);
    }
    std::string take_value() { return app_.dump(); }

    // --- SAX events -------------------------------------------------------------------
    bool null() { return on_scalar(Scalar{Scalar::Null}); }
    bool boolean(bool b) {
        Scalar v{Scalar::Bool};
        v.b = b;
        return on_scalar(v);
    }
    bool number_integer(std::int64_t i) {
        Scalar v{Scalar::Int};
        v.i = i;
        return on_scalar(v);
    }
    bool number_unsigned(std::uint64_t u) {
        Scalar v{Scalar::Uint};
        v.u = u;
        return on_scalar(v);
    }
    bool number_float(double f, const std::string&) {
        Scalar v{Scalar::Float};
        v.f = f;
        return on_scalar(v);
    }
    bool string(std::string& s) {
        Scalar v{Scalar::Str};
        v.s = &s;
        return on_scalar(v);
    }
    bool binary(json::binary_t&) { return fail("unexpected binary value"); }
    bool start_object(std::size_t) { return on_start(true); }
    bool start_array(std::size_t) { return on_start(false); }
    bool end_object() { return on_end(); }
    bool end_array() { return on_end(); }
    bool key(std::string& k) {
        if (ignore_depth_ > 0) return true;
        if (!app_stack_.empty()) {
            app_key_ = std::move(k);
            return true;
        }
        Frame& f = frames_.back();
        const bool header = f.type == Frame::HeaderObj;
        const char* const* names = header ? kHeaderFields : kEntryFields;
        const std::size_t count = header ? 3 : 6;
        f.pending = Slot::Ignore;
        for (std::size_t n = 0; n < count; ++n) {
            if (k != names[n]) continue;
            if (f.seen & (1u << n)) return fail(fmt::format("duplicate field `{}`", k));
            f.seen |= static_cast<std::uint8_t>(1u << n);
            f.pending = header ? kHeaderSlots[n] : kEntrySlots[n];
        }
        return true;
    }
    bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception& e) {
        error_ = json_message(e);
        return false;
    }

private:
    enum class Slot : std::uint8_t {
        Header, FormatVersion, App, Sections, Entry, Kind, Name, Tags, Tag, Version, Offset, Size, Ignore
    };
    struct Frame {
        enum Type : std::uint8_t { HeaderObj, HeaderArr, SectionsArr, EntryObj, EntryArr, TagsArr } type;
        std::uint32_t index = 0;  // arrays: elements begun so far
        std::uint8_t seen = 0;    // objects: one bit per known field
        Slot pending = Slot::Ignore;
    };

    static constexpr const char* kHeaderFields[3] = {"format_version", "app", "sections"};
    static constexpr Slot kHeaderSlots[3] = {Slot::FormatVersion, Slot::App, Slot::Sections};
    static constexpr const char* kEntryFields[6] = {"kind", "name", "tags", "version", "offset", "size"};
    static constexpr Slot kEntrySlots[6] = {Slot::Kind, Slot::Name, Slot::Tags, Slot::Version, Slot::Offset,
                                            Slot::Size};

    static const char* expected(Slot s) {
        switch (s) {
            case Slot::Header: return "struct Header";
            case Slot::Entry: return "struct Entry";
            case Slot::FormatVersion:
            case Slot::Version: return "u32";
            case Slot::Offset:
            case Slot::Size: return "u64";
            case Slot::Sections:
            case Slot::Tags: return "a sequence";
            case Slot::Kind:
            case Slot::Name:
            case Slot::Tag: return "a string";
            case Slot::App:
            case Slot::Ignore: break;
        }
        return "any value";
    }

    // "at line L, column C" for the bytes the lexer has taken. A number is only known to
    // end once the following byte has been read, so that byte is not counted.
    std::string where(bool after_number) const {
        std::size_t pos = static_cast<std::size_t>(cursor_ - begin_);
        if (after_number && pos > 0 && !std::strchr("0123456789+-.eE", begin_[pos - 1])) --pos;
        std::size_t line = 1, line_start = 0;
        for (std::size_t k = 0; k < pos; ++k)
            if (begin_[k] == '\n') {
                ++line;
                line_start = k + 1;
            }
        return fmt::format("at line {}, column {}", line, pos - line_start);
    }

    bool fail(const std::string& what, bool after_number = false) {
        error_ = fmt::format("{} {}", what, where(after_number));
        return false;
    }
    static bool is_number(const Scalar& v) {
        return v.kind == Scalar::Int || v.kind == Scalar::Uint || v.kind == Scalar::Float;
    }
    bool type_error(const std::string& got, Slot slot, bool after_number = false) {
        return fail(fmt::format("invalid type: {}, expected {}", got, expected(slot)), after_number);
    }

    Entry& entry() { return header_.sections.back(); }

    // The slot the next value fills, from the innermost open container.
    bool next_slot(Slot& slot, bool at_number) {
        if (frames_.empty()) {
            slot = root_ == Root::Header ? Slot::Header : Slot::App;
            return true;
        }
        Frame& f = frames_.back();
        switch (f.type) {
            case Frame::HeaderObj:
            case Frame::EntryObj: slot = f.pending; return true;
            case Frame::SectionsArr: slot = Slot::Entry; return true;
            case Frame::TagsArr: slot = Slot::Tag; return true;
            case Frame::HeaderArr:
                if (f.index >= 3) return fail(fmt::format("invalid length {}, expected struct Header with 3 elements", f.index + 1),
                                                at_number);
                slot = kHeaderSlots[f.index++];
                return true;
            case Frame::EntryArr:
                if (f.index >= 6) return fail(fmt::format("invalid length {}, expected struct Entry with 6 elements", f.index + 1),
                                                at_number);
                slot = kEntrySlots[f.index++];
                return true;
        }
        return false;
    }

    template <class T>
    bool as_unsigned(const Scalar& v, T& out, Slot slot) {
        if (v.kind == Scalar::Uint) {
            if (v.u > std::numeric_limits<T>::max())
                return fail(fmt::format("invalid value: integer `{}`, expected {}", v.u, expected(slot)), true);
            out = static_cast<T>(v.u);
            return true;
        }
        if (v.kind == Scalar::Int) {
            if (v.i < 0) return fail(fmt::format("invalid value: integer `{}`, expected {}", v.i, expected(slot)), true);
            out = static_cast<T>(v.i);
            return true;
        }
        return type_error(describe(v), slot, is_number(v));
    }

    bool as_text(Scalar& v, std::string& out, Slot slot) {
        if (v.kind != Scalar::Str) return type_error(describe(v), slot, is_number(v));
        out = std::move(*v.s);
        return true;
    }

    // Adds a value to the innermost container of the `app` value being built.
    json* app_add(json value) {
        json* top = app_stack_.back();
        if (top->is_object()) {
            json& slot = (*top)[app_key_];
            slot = std::move(value);
            return &slot;
        }
        top->push_back(std::move(value));
        return &top->back();
    }

    bool on_scalar(Scalar v) {
        if (ignore_depth_ > 0) return true;
        if (!app_stack_.empty()) {
            app_add(to_json(v));
            return true;
        }
        Slot slot;
        if (!next_slot(slot, is_number(v))) return false;
        switch (slot) {
            case Slot::Ignore: return true;
            case Slot::App:
                app_ = to_json(v);
                have_app_ = true;
                return true;
            case Slot::FormatVersion: return as_unsigned(v, header_.format_version, slot);
            case Slot::Version: return as_unsigned(v, entry().version, slot);
            case Slot::Offset: return as_unsigned(v, entry().offset, slot);
            case Slot::Size: return as_unsigned(v, entry().size, slot);
            case Slot::Kind: return as_text(v, entry().kind, slot);
            case Slot::Name: return as_text(v, entry().name, slot);
            case Slot::Tag: {
                std::string tag;
                if (!as_text(v, tag, slot)) return false;
                entry().tags.push_back(std::move(tag));
                return true;
            }
            case Slot::Header:
            case Slot::Entry:
            case Slot::Sections:
            case Slot::Tags: return type_error(describe(v), slot, is_number(v));
        }
        return false;
    }

    bool on_start(bool object) {
        // An `app` value on its own is held to one level less, as the header nests it once.
        if (++depth_ > (root_ == Root::Header ? kMaxJsonDepth : kMaxJsonDepth - 1))
            return fail("recursion limit exceeded");
        if (ignore_depth_ > 0) {
            ++ignore_depth_;
            return true;
        }
        if (!app_stack_.empty()) {
            app_stack_.push_back(app_add(object ? json::object() : json::array()));
            return true;
        }
        Slot slot;
        if (!next_slot(slot, false)) return false;
        switch (slot) {
            case Slot::Ignore: ignore_depth_ = 1; return true;
            case Slot::App:
                app_ = object ? json::object() : json::array();
                have_app_ = true;
                app_stack_.push_back(&app_);
                return true;
            case Slot::Header: frames_.push_back({object ? Frame::HeaderObj : Frame::HeaderArr}); return true;
            case Slot::Entry:
                header_.sections.emplace_back();
                frames_.push_back({object ? Frame::EntryObj : Frame::EntryArr});
                return true;
            case Slot::Sections:
            case Slot::Tags:
                if (object) break;
                frames_.push_back({slot == Slot::Sections ? Frame::SectionsArr : Frame::TagsArr});
                return true;
            default: break;
        }
        return type_error(object ? "map" : "sequence", slot);
    }

    bool on_end() {
        --depth_;
        if (ignore_depth_ > 0) {
            --ignore_depth_;
            return true;
        }
        if (!app_stack_.empty()) {
            app_stack_.pop_back();
            return true;
        }
        const Frame f = frames_.back();
        frames_.pop_back();
        switch (f.type) {
            case Frame::HeaderObj:
                // Required fields, in declaration order; "app" defaults to null.
                if (!(f.seen & 1u)) return fail("missing field `format_version`");
                if (!(f.seen & 4u)) return fail("missing field `sections`");
                return true;
            case Frame::EntryObj:
                // "tags" defaults to empty and "version" to 0.
                for (std::size_t n : {0u, 1u, 4u, 5u})
                    if (!(f.seen & (1u << n))) return fail(fmt::format("missing field `{}`", kEntryFields[n]));
                return true;
            case Frame::HeaderArr:
                if (f.index < 3) return fail(fmt::format("invalid length {}, expected struct Header with 3 elements", f.index));
                return true;
            case Frame::EntryArr:
                if (f.index < 6) return fail(fmt::format("invalid length {}, expected struct Entry with 6 elements", f.index));
                return true;
            case Frame::SectionsArr:
            case Frame::TagsArr: return true;
        }
        return true;
    }

    const char* begin_;
    const char* end_;
    const char* cursor_ = nullptr;
    Root root_;
    std::string error_;
    std::vector<Frame> frames_;
    std::size_t depth_ = 0;
    std::size_t ignore_depth_ = 0;
    Header header_;
    json app_;
    bool have_app_ = false;
    std::vector<json*> app_stack_;
    std::string app_key_;
};

Header parse_header(std::string_view text) {
    JsonReader reader(text, JsonReader::Root::Header);
    reader.run();
    return reader.take_header();
}

// The caller's `app` JSON text in the form the header carries: compact, keys sorted.
std::string canonical_app(const std::string& app_json) {
    JsonReader reader(app_json, JsonReader::Root::Value);
    reader.run();
    return reader.take_value();
}

// ---------------------------------------------------------------------------------------
// Header writing.

void append_json_text(std::string& out, const std::string& s) {
    try {
        out += json(s).dump();
    } catch (const json::exception& e) {
        throw AlgoError::parse(json_message(e));
    }
}

bool is_utf8(std::string_view s) {
    try {
        (void)json(std::string(s)).dump();
        return true;
    } catch (const json::exception&) {
        return false;
    }
}

// Preamble and header of a container whose entries carry their final offsets and sizes.
std::string frame_head(const std::string& app, std::uint32_t app_version, const std::vector<const Entry*>& entries,
                       const std::vector<std::uint64_t>& sizes, std::uint64_t max_header_bytes) {
    std::string out(kPreambleBytes, '\0');
    out += R"({"format_version":1,"app":)";
    out += app;
    out += R"(,"sections":[)";
    std::uint64_t offset = 0;
    for (std::size_t k = 0; k < entries.size(); ++k) {
        const Entry& e = *entries[k];
        if (k) out += ',';
        out += R"({"kind":)";
        append_json_text(out, e.kind);
        out += R"(,"name":)";
        append_json_text(out, e.name);
        out += R"(,"tags":[)";
        for (std::size_t t = 0; t < e.tags.size(); ++t) {
            if (t) out += ',';
            append_json_text(out, e.tags[t]);
        }
        fmt::format_to(std::back_inserter(out), R"(],"version":{},"offset":{},"size":{}}})", e.version, offset,
                       sizes[k]);
        offset += sizes[k];
    }
    out += "]}";

    const std::uint64_t header_bytes = out.size() - kPreambleBytes;
    if (header_bytes > max_header_bytes)
        throw AlgoError::invalid_argument(fmt::format("container header too large ({} bytes)", header_bytes));
    auto put32 = [&](std::size_t at, std::uint32_t v) {
        for (int b = 0; b < 4; ++b) out[at + b] = static_cast<char>((v >> (8 * b)) & 0xFF);
    };
    out[0] = 'O';
    out[1] = 'I';
    out[2] = 'O';
    out[3] = static_cast<char>(kContainerVersion);
    put32(4, app_version);
    put32(8, static_cast<std::uint32_t>(header_bytes));
    return out;
}

// ---------------------------------------------------------------------------------------
// File access.

class FileHandle {
public:
    explicit FileHandle(int fd) : fd_(fd) {}
    FileHandle(const FileHandle&) = delete;
    FileHandle& operator=(const FileHandle&) = delete;
    ~FileHandle() {
        if (fd_ >= 0) ::close(fd_);
    }
    int get() const { return fd_; }
    // Closes now, reporting a failure.
    void close() {
        const int fd = std::exchange(fd_, -1);
        if (::close(fd) != 0) throw AlgoError::io_errno(errno);
    }

private:
    int fd_;
};

void write_all(int fd, const void* data, std::size_t n) {
    auto* p = static_cast<const std::uint8_t*>(data);
    while (n > 0) {
        const ssize_t w = ::write(fd, p, std::min<std::size_t>(n, std::size_t{1} << 30));
        if (w < 0) {
            if (errno == EINTR) continue;
            throw AlgoError::io_errno(errno);
        }
        if (w == 0) throw AlgoError::io("failed to write whole buffer");
        p += w;
        n -= static_cast<std::size_t>(w);
    }
}

enum class ReadStatus : std::uint8_t { Ok, Eof, Failed };

// Reads exactly n bytes from the current position; interruptions are retried.
ReadStatus read_exact(int fd, void* data, std::size_t n, int& err) {
    auto* p = static_cast<std::uint8_t*>(data);
    while (n > 0) {
        const ssize_t r = ::read(fd, p, std::min<std::size_t>(n, std::size_t{1} << 30));
        if (r < 0) {
            if (errno == EINTR) continue;
            err = errno;
            return ReadStatus::Failed;
        }
        if (r == 0) return ReadStatus::Eof;
        p += r;
        n -= static_cast<std::size_t>(r);
    }
    return ReadStatus::Ok;
}

// Reads exactly n bytes into `out`. When the file's length has already been checked to
// hold them, the buffer is sized once; otherwise it grows only with bytes that arrive,
// so a length taken from a lying file never becomes one huge allocation.
bool read_bytes(int fd, std::uint64_t n, bool length_checked, Bytes& out) {
    int err = 0;
    out.clear();
    if (n > std::numeric_limits<std::size_t>::max()) return false;
    if (length_checked) {
        out.resize(static_cast<std::size_t>(n));
        return read_exact(fd, out.data(), out.size(), err) == ReadStatus::Ok;
    }
    constexpr std::size_t kFirstStep = std::size_t{1} << 20;
    std::size_t have = 0;
    while (have < n) {
        const std::size_t step = std::min<std::uint64_t>(n - have, std::max(kFirstStep, have));
        out.resize(have + step);
        if (read_exact(fd, out.data() + have, step, err) != ReadStatus::Ok) return false;
        have += step;
    }
    return true;
}

// Length of the file when it is a regular file (otherwise its length says nothing).
std::optional<std::uint64_t> regular_length(int fd) {
    struct stat st {};
    if (::fstat(fd, &st) != 0) throw AlgoError::io_errno(errno);
    if (!S_ISREG(st.st_mode)) return std::nullopt;
    return static_cast<std::uint64_t>(st.st_size);
}

void seek_to(int fd, std::uint64_t pos) {
    if (pos > static_cast<std::uint64_t>(std::numeric_limits<off_t>::max())) throw AlgoError::io_errno(EINVAL);
    if (::lseek(fd, static_cast<off_t>(pos), SEEK_SET) < 0) throw AlgoError::io_errno(errno);
}

AlgoError truncated(const Entry& e) { return AlgoError::parse(fmt::format("section '{}' truncated", e.name)); }
AlgoError corrupt(const Entry& e) { return AlgoError::parse(fmt::format("section '{}' corrupt", e.name)); }

std::uint32_t get32(const std::uint8_t* p) {
    return std::uint32_t{p[0]} | std::uint32_t{p[1]} << 8 | std::uint32_t{p[2]} << 16 | std::uint32_t{p[3]} << 24;
}

// ---------------------------------------------------------------------------------------
// Compression.

struct FreeDeleter {
    void operator()(std::uint8_t* p) const noexcept { std::free(p); }
};

// One section compressed as one zstd frame. The buffer is malloc'd at the compressor's
// bound and shrunk in place afterwards, so only the compressed bytes stay resident.
struct Compressed {
    std::unique_ptr<std::uint8_t, FreeDeleter> bytes;
    std::size_t size = 0;
};

struct CCtxDeleter {
    void operator()(ZSTD_CCtx* c) const noexcept { ZSTD_freeCCtx(c); }
};
struct DCtxDeleter {
    void operator()(ZSTD_DCtx* d) const noexcept { ZSTD_freeDCtx(d); }
};

Compressed compress(ZSTD_CCtx* cctx, const Bytes& data) {
    const std::size_t bound = ZSTD_compressBound(data.size());
    if (ZSTD_isError(bound)) throw AlgoError::io(ZSTD_getErrorName(bound));
    Compressed c;
    c.bytes.reset(static_cast<std::uint8_t*>(std::malloc(bound)));
    if (!c.bytes) throw std::bad_alloc();
    const std::size_t n = ZSTD_compressCCtx(cctx, c.bytes.get(), bound, data.data(), data.size(), kCompressionLevel);
    if (ZSTD_isError(n)) throw AlgoError::io(ZSTD_getErrorName(n));
    if (n < bound) {
        if (void* shrunk = std::realloc(c.bytes.get(), std::max<std::size_t>(n, 1))) {
            (void)c.bytes.release();
            c.bytes.reset(static_cast<std::uint8_t*>(shrunk));
        }
    }
    c.size = n;
    return c;
}

// How much of a frame's declared content size is believed before any byte is produced:
// the declaration comes from the file, so beyond this the buffer grows with real output.
std::uint64_t believable_size(std::uint64_t stored) {
    constexpr std::uint64_t kRatio = 128;
    constexpr std::uint64_t kSlack = std::uint64_t{1} << 20;
    return stored > (std::numeric_limits<std::uint64_t>::max() - kSlack) / kRatio ? std::numeric_limits<std::uint64_t>::max()
                                                                                 : stored * kRatio + kSlack;
}

// Decompresses stored bytes as a zstd stream (one or more frames). Returns false when
// they are not a complete, valid stream.
bool decompress(const std::uint8_t* stored, std::size_t stored_size, Bytes& out) {
    out.clear();
    if (stored_size == 0) return false;
    const unsigned long long declared = ZSTD_getFrameContentSize(stored, stored_size);
    if (declared == ZSTD_CONTENTSIZE_ERROR) return false;
    const std::uint64_t believed = believable_size(stored_size);
    std::uint64_t first = declared == ZSTD_CONTENTSIZE_UNKNOWN ? std::min<std::uint64_t>(believed, stored_size * 4)
                                                               : std::min<std::uint64_t>(declared, believed);
    if (first > std::numeric_limits<std::size_t>::max() / 2) return false;
    // With the whole frame in hand and room for its declared size, zstd decodes it in one
    // pass straight into `out`.
    out.resize(static_cast<std::size_t>(first));

    std::unique_ptr<ZSTD_DCtx, DCtxDeleter> dctx(ZSTD_createDCtx());
    if (!dctx) throw std::bad_alloc();
    std::uint8_t empty_room = 0;
    ZSTD_inBuffer in{stored, stored_size, 0};
    ZSTD_outBuffer dst{out.empty() ? &empty_room : out.data(), out.size(), 0};
    for (;;) {
        const std::size_t in_before = in.pos, out_before = dst.pos;
        const std::size_t ret = ZSTD_decompressStream(dctx.get(), &dst, &in);
        if (ZSTD_isError(ret)) return false;
        if (ret == 0 && in.pos == in.size) break;  // last frame complete, input used up
        if (dst.pos == dst.size) {
            // Out of room: the output so far proves the data is this compressible.
            const std::size_t grown = std::max<std::size_t>(out.size() * 2, std::size_t{1} << 16);
            if (grown <= out.size()) return false;
            out.resize(grown);
            dst.dst = out.data();
            dst.size = out.size();
            continue;
        }
        if (in.pos == in.size) return false;                             // frame cut short
        if (in.pos == in_before && dst.pos == out_before) return false;  // no progress
    }
    out.resize(dst.pos);
    return true;
}

enum class Streamed : std::uint8_t { Done, Truncated, Corrupt, Retry };

// The fast road for a section of a regular file: stored bytes are read in small pieces
// and decoded straight into `out`, sized once to the frame's declared content, so the
// compressed form never sits in memory whole. Anything unusual (no or an unbelievable
// declaration, several frames, corrupt data) answers Retry and is left to the general
// road, which reads the bytes again from the start.
Streamed stream_section(int fd, std::uint64_t size, Bytes& out) {
    constexpr std::size_t kPiece = std::size_t{1} << 20;
    std::unique_ptr<std::uint8_t, FreeDeleter> piece(
        static_cast<std::uint8_t*>(std::malloc(static_cast<std::size_t>(std::min<std::uint64_t>(size, kPiece)) + 1)));
    if (!piece) throw std::bad_alloc();
    int err = 0;
    std::size_t n = static_cast<std::size_t>(std::min<std::uint64_t>(size, kPiece));
    if (read_exact(fd, piece.get(), n, err) != ReadStatus::Ok) return Streamed::Truncated;
    if (n == size) return decompress(piece.get(), n, out) ? Streamed::Done : Streamed::Corrupt;

    const unsigned long long declared = ZSTD_getFrameContentSize(piece.get(), n);
    if (declared == ZSTD_CONTENTSIZE_ERROR || declared == ZSTD_CONTENTSIZE_UNKNOWN ||
        declared > believable_size(size) || declared > std::numeric_limits<std::size_t>::max() / 2)
        return Streamed::Retry;
    std::unique_ptr<ZSTD_DCtx, DCtxDeleter> dctx(ZSTD_createDCtx());
    if (!dctx) throw std::bad_alloc();
    // The output buffer stays put between calls, so the decoder writes into it directly.
    if (ZSTD_isError(ZSTD_DCtx_setParameter(dctx.get(), ZSTD_d_stableOutBuffer, 1))) return Streamed::Retry;
    out.resize(static_cast<std::size_t>(declared));
    std::uint8_t empty_room = 0;
    ZSTD_outBuffer dst{out.empty() ? &empty_room : out.data(), out.size(), 0};
    std::uint64_t left = size - n;
    std::size_t ret = 1;
    for (;;) {
        ZSTD_inBuffer in{piece.get(), n, 0};
        while (in.pos < in.size) {
            const std::size_t in_before = in.pos, out_before = dst.pos;
            ret = ZSTD_decompressStream(dctx.get(), &dst, &in);
            if (!ZSTD_isError(ret) && in.pos == in_before && dst.pos == out_before) {
                out.clear();
                return Streamed::Retry;  // no room left for what the input still holds
            }
            // A frame that ends before the stored bytes do is more than one frame.
            if (ZSTD_isError(ret) || (ret == 0 && (in.pos < in.size || left > 0))) {
                out.clear();
                return Streamed::Retry;
            }
        }
        if (left == 0) break;
        n = static_cast<std::size_t>(std::min<std::uint64_t>(left, kPiece));
        if (read_exact(fd, piece.get(), n, err) != ReadStatus::Ok) return Streamed::Truncated;
        left -= n;
    }
    if (ret != 0 || dst.pos != out.size()) {
        out.clear();
        return Streamed::Retry;
    }
    return Streamed::Done;
}

// ---------------------------------------------------------------------------------------
// Writing.

// Writes preamble, header and payloads to the temporary sibling, flushes it to the
// device and renames it over the target. On failure the sibling stays where it is.
void write_file(const std::string& path, const std::string& app, std::uint32_t app_version,
                const std::vector<const Entry*>& entries, const std::vector<std::span<const std::uint8_t>>& payloads,
                std::uint64_t max_header_bytes) {
    std::vector<std::uint64_t> sizes;
    sizes.reserve(payloads.size());
    for (const auto& p : payloads) sizes.push_back(p.size());
    const std::string head = frame_head(app, app_version, entries, sizes, max_header_bytes);

    const std::string tmp = temp_path(path);
    FileHandle file(::open(tmp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666));
    if (file.get() < 0) throw AlgoError::io_errno(errno);
    write_all(file.get(), head.data(), head.size());
    for (const auto& p : payloads) write_all(file.get(), p.data(), p.size());
    while (::fsync(file.get()) != 0) {
        if (errno != EINTR) throw AlgoError::io_errno(errno);
    }
    file.close();
    if (::rename(tmp.c_str(), path.c_str()) != 0) throw AlgoError::io_errno(errno);
}

void write_pairs(const std::string& path, const std::string& app_json, std::uint32_t app_version,
                 const std::vector<std::pair<Entry, Bytes>>& pairs, std::uint64_t max_header_bytes) {
    const std::string app = canonical_app(app_json);
    std::vector<const Entry*> entries;
    std::vector<std::span<const std::uint8_t>> payloads;
    entries.reserve(pairs.size());
    payloads.reserve(pairs.size());
    for (const auto& [entry, bytes] : pairs) {
        entries.push_back(&entry);
        payloads.emplace_back(bytes.data(), bytes.size());
    }
    write_file(path, app, app_version, entries, payloads, max_header_bytes);
}

}  // namespace

Entry entry_of(const Section& section, std::uint64_t offset, std::uint64_t size) {
    return Entry{section.kind, section.name, section.tags, section.version, offset, size};
}

std::string temp_path(const std::string& target) {
    // The file name is the last component; trailing separators and "." components do not count.
    std::size_t end = target.size();
    for (;;) {
        while (end > 0 && target[end - 1] == '/') --end;
        if (end >= 2 && target[end - 1] == '.' && target[end - 2] == '/') {
            --end;
            continue;
        }
        break;
    }
    const std::size_t slash = end == 0 ? std::string::npos : target.rfind('/', end - 1);
    const std::size_t start = slash == std::string::npos ? 0 : slash + 1;
    const std::string_view name(target.data() + start, end - start);
    if (name.empty() || name == "." || name == "..") return target;  // no file name to extend

    // A leading dot starts a hidden name, not an extension.
    std::string_view stem = name, ext;
    const std::size_t dot = name.rfind('.');
    if (dot != std::string_view::npos && dot != 0) {
        stem = name.substr(0, dot);
        ext = name.substr(dot + 1);
    }
    std::string out = target.substr(0, start);
    out += stem;
    out += '.';
    if (is_utf8(ext)) out += ext;
    out += ".tmp";
    return out;
}

void write(const std::string& path, const std::string& app_json, std::uint32_t app_version,
           const std::vector<Section>& sections) {
    const std::string app = canonical_app(app_json);
    std::unique_ptr<ZSTD_CCtx, CCtxDeleter> cctx(ZSTD_createCCtx());
    if (!cctx) throw std::bad_alloc();
    std::vector<Compressed> stored;
    std::vector<Entry> entries;
    std::vector<const Entry*> entry_refs;
    std::vector<std::span<const std::uint8_t>> payloads;
    stored.reserve(sections.size());
    entries.reserve(sections.size());
    for (const Section& s : sections) {
        stored.push_back(compress(cctx.get(), s.data));
        entries.push_back(entry_of(s, 0, stored.back().size));
    }
    cctx.reset();
    for (std::size_t k = 0; k < sections.size(); ++k) {
        entry_refs.push_back(&entries[k]);
        payloads.emplace_back(stored[k].bytes.get(), stored[k].size);
    }
    write_file(path, app, app_version, entry_refs, payloads, kMaxHeaderBytes);
}

void write_raw(const std::string& path, const std::string& app_json, std::uint32_t app_version,
               const std::vector<std::pair<Entry, Bytes>>& pairs) {
    write_frame(path, app_json, app_version, pairs);
}

void write_frame(const std::string& path, const std::string& app_json, std::uint32_t app_version,
                 const std::vector<std::pair<Entry, Bytes>>& pairs) {
    write_pairs(path, app_json, app_version, pairs, kMaxHeaderBytes);
}

namespace detail {
void write_frame_limited(const std::string& path, const std::string& app_json, std::uint32_t app_version,
                         const std::vector<std::pair<Entry, Bytes>>& pairs, std::uint64_t max_header_bytes) {
    write_pairs(path, app_json, app_version, pairs, max_header_bytes);
}
}  // namespace detail

// ---------------------------------------------------------------------------------------
// Reading.

Reader::Reader(Reader&& other) noexcept
    : header_(std::move(other.header_)),
      data_offset_(other.data_offset_),
      app_version_(other.app_version_),
      fd_(std::exchange(other.fd_, -1)) {}

Reader& Reader::operator=(Reader&& other) noexcept {
    if (this != &other) {
        if (fd_ >= 0) ::close(fd_);
        header_ = std::move(other.header_);
        data_offset_ = other.data_offset_;
        app_version_ = other.app_version_;
        fd_ = std::exchange(other.fd_, -1);
    }
    return *this;
}

Reader::~Reader() {
    if (fd_ >= 0) ::close(fd_);
}

Reader open(const std::string& path) {
    Reader r;
    r.fd_ = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (r.fd_ < 0) throw AlgoError::io_errno(errno);

    int err = 0;
    std::uint8_t pre[kPreambleBytes];
    if (read_exact(r.fd_, pre, 4, err) != ReadStatus::Ok) throw AlgoError::parse("not a .oproj file (truncated header)");
    if (pre[0] != 'O' || pre[1] != 'I' || pre[2] != 'O') throw AlgoError::parse("not a .oproj file (bad magic)");
    if (pre[3] > kContainerVersion)
        throw AlgoError::parse(fmt::format(
            "unsupported .oproj format version {} (this build reads ≤ {}) — re-save with a newer writer",
            pre[3], kContainerVersion));
    switch (read_exact(r.fd_, pre + 4, 8, err)) {
        case ReadStatus::Ok: break;
        case ReadStatus::Eof: throw AlgoError::io("failed to fill whole buffer");
        case ReadStatus::Failed: throw AlgoError::io_errno(err);
    }
    r.app_version_ = get32(pre + 4);
    const std::uint64_t header_bytes = get32(pre + 8);

    // The header length comes from the file: check it against what the file holds first.
    const auto length = regular_length(r.fd_);
    if (length && header_bytes > *length - std::min<std::uint64_t>(*length, kPreambleBytes))
        throw AlgoError::parse(".oproj header truncated");
    Bytes text;
    if (!read_bytes(r.fd_, header_bytes, length.has_value(), text)) throw AlgoError::parse(".oproj header truncated");

    r.header_ = parse_header(std::string_view(reinterpret_cast<const char*>(text.data()), text.size()));
    r.data_offset_ = kPreambleBytes + header_bytes;
    return r;
}

Reader::Span Reader::seek_section(std::size_t index) {
    if (index >= header_.sections.size()) throw AlgoError::not_found(fmt::format("section #{}", index));
    const Entry& e = header_.sections[index];
    // Offset and size come from the file: the range must lie inside it before anything
    // is allocated.
    Span span;
    span.size = e.size;
    std::uint64_t end = 0;
    if (__builtin_add_overflow(data_offset_, e.offset, &span.start) || __builtin_add_overflow(span.start, e.size, &end))
        throw truncated(e);
    const auto length = regular_length(fd_);
    if (length && end > *length) throw truncated(e);
    span.length_checked = length.has_value();
    seek_to(fd_, span.start);
    return span;
}

Bytes Reader::raw_at(std::size_t index) {
    const Span span = seek_section(index);
    Bytes out;
    if (!read_bytes(fd_, span.size, span.length_checked, out)) throw truncated(header_.sections[index]);
    return out;
}

Section Reader::read_at(std::size_t index) {
    const Span span = seek_section(index);
    const Entry& e = header_.sections[index];
    Section s{e.kind, e.name, e.tags, {}, e.version};
    bool ok = false;
    if (span.length_checked) {
        switch (stream_section(fd_, span.size, s.data)) {
            case Streamed::Done: return s;
            case Streamed::Truncated: throw truncated(e);
            case Streamed::Corrupt: throw corrupt(e);
            case Streamed::Retry: break;
        }
        // The general road: all stored bytes in memory (in an uninitialised buffer, as
        // they are only a stop on the way), then one decoding pass.
        seek_to(fd_, span.start);
        std::unique_ptr<std::uint8_t, FreeDeleter> stored(
            static_cast<std::uint8_t*>(std::malloc(std::max<std::uint64_t>(span.size, 1))));
        if (!stored) throw std::bad_alloc();
        int err = 0;
        if (read_exact(fd_, stored.get(), static_cast<std::size_t>(span.size), err) != ReadStatus::Ok)
            throw truncated(e);
        ok = decompress(stored.get(), static_cast<std::size_t>(span.size), s.data);
    } else {
        Bytes stored;
        if (!read_bytes(fd_, span.size, false, stored)) throw truncated(e);
        ok = decompress(stored.data(), stored.size(), s.data);
    }
    if (!ok) throw corrupt(e);
    return s;
}

namespace {
std::size_t find_section(const Header& h, const std::string& name) {
    for (std::size_t k = 0; k < h.sections.size(); ++k)
        if (h.sections[k].name == name) return k;
    throw AlgoError::not_found(fmt::format("section '{}'", name));
}
}  // namespace

Bytes Reader::raw(const std::string& name) { return raw_at(find_section(header_, name)); }

Section Reader::read(const std::string& name) { return read_at(find_section(header_, name)); }

// ---------------------------------------------------------------------------------------
// Merging and filtering copy stored bytes as they are, never recompressing.

void merge_to(const std::string& first, const std::string& second, const std::string& output) {
    Reader a = open(first);
    Reader b = open(second);
    std::vector<std::pair<Entry, Bytes>> list;
    std::vector<bool> kept;
    // (kind, name) -> the one pair in the list carrying it.
    std::map<std::pair<std::string, std::string>, std::size_t> index;
    for (Reader* r : {&a, &b}) {
        const auto& entries = r->header().sections;
        for (std::size_t k = 0; k < entries.size(); ++k) {
            const Entry& e = entries[k];
            auto [it, fresh] = index.try_emplace({e.kind, e.name}, list.size());
            if (!fresh) {
                kept[it->second] = false;
                it->second = list.size();
            }
            // Each entry's own bytes: a name shared by sections of different kinds must
            // not hand every one of them the first one's payload.
            list.emplace_back(e, r->raw_at(k));
            kept.push_back(true);
        }
    }
    std::vector<std::pair<Entry, Bytes>> pairs;
    pairs.reserve(index.size());
    for (std::size_t k = 0; k < list.size(); ++k)
        if (kept[k]) pairs.push_back(std::move(list[k]));
    write_frame(output, a.header().app, a.app_version(), pairs);
}

void filter_to(const std::string& source, const std::string& output, const std::function<bool(const Entry&)>& test) {
    Reader r = open(source);
    std::vector<std::pair<Entry, Bytes>> pairs;
    const auto& entries = r.header().sections;
    for (std::size_t k = 0; k < entries.size(); ++k)
        if (test(entries[k])) pairs.emplace_back(entries[k], r.raw_at(k));
    write_raw(output, r.header().app, r.app_version(), pairs);
}

}  // namespace revazuv::format
