#include "toolkit/container/header.hpp"

#include <algorithm>
#include <array>
#include <cstring>
#include <iterator>
#include <limits>
#include <utility>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "toolkit/foundation/error.hpp"
#include "toolkit/foundation/num_text.hpp"

namespace revazuv::format {

namespace {

using json = nlohmann::json;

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

// Whether `key` is within two single-byte edits (insertion, deletion, substitution) of
// the checksum key, but not the key itself.
bool near_checksum_key(std::string_view key) {
    constexpr std::size_t kMaxEdits = 2;
    const std::string_view want = kChecksumKey;
    if (key == want || key.size() + kMaxEdits < want.size() || key.size() > want.size() + kMaxEdits) return false;
    // Edit distance, one row of the table at a time.
    std::array<std::size_t, kChecksumKey.size() + 1> row{};
    for (std::size_t j = 0; j < row.size(); ++j) row[j] = j;
    for (std::size_t i = 1; i <= key.size(); ++i) {
        std::size_t diag = row[0];
        row[0] = i;
        for (std::size_t j = 1; j < row.size(); ++j) {
            const std::size_t up = row[j];
            row[j] = std::min({up + 1, row[j - 1] + 1, diag + (key[i - 1] == want[j - 1] ? 0 : 1)});
            diag = up;
        }
    }
    return row.back() <= kMaxEdits;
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
    // The header's checksum text, when it carries one.
    const std::string* checksum() const { return have_checksum_ ? &checksum_ : nullptr; }
    // Whether the header holds a key one or two edits away from the checksum's: the
    // checksum key with a damaged name.
    bool near_checksum() const { return near_checksum_; }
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
        const std::size_t count = header ? 4 : 6;
        f.pending = Slot::Ignore;
        for (std::size_t n = 0; n < count; ++n) {
            if (k != names[n]) continue;
            if (f.seen & (1u << n)) return fail(fmt::format("duplicate field `{}`", k));
            f.seen |= static_cast<std::uint8_t>(1u << n);
            f.pending = header ? kHeaderSlots[n] : kEntrySlots[n];
        }
        if (header && f.pending == Slot::Ignore && near_checksum_key(k)) near_checksum_ = true;
        return true;
    }
    bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception& e) {
        error_ = json_message(e);
        return false;
    }

private:
    enum class Slot : std::uint8_t {
        Header,
        FormatVersion,
        App,
        Sections,
        Checksum,
        Entry,
        Kind,
        Name,
        Tags,
        Tag,
        Version,
        Offset,
        Size,
        Ignore
    };
    struct Frame {
        enum Type : std::uint8_t { HeaderObj, HeaderArr, SectionsArr, EntryObj, EntryArr, TagsArr } type;
        std::uint32_t index = 0;  // arrays: elements begun so far
        std::uint8_t seen = 0;    // objects: one bit per known field
        Slot pending = Slot::Ignore;
    };

    // The positional form has the first three; the checksum is a key of the object form.
    static constexpr const char* kHeaderFields[4] = {"format_version", "app", "sections", "header_crc32"};
    static constexpr Slot kHeaderSlots[4] = {Slot::FormatVersion, Slot::App, Slot::Sections, Slot::Checksum};
    static constexpr const char* kEntryFields[6] = {"kind", "name", "tags", "version", "offset", "size"};
    static constexpr Slot kEntrySlots[6] = {Slot::Kind,    Slot::Name,   Slot::Tags,
                                            Slot::Version, Slot::Offset, Slot::Size};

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
            case Slot::Checksum:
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
                if (f.index >= 3)
                    return fail(fmt::format("invalid length {}, expected struct Header with 3 elements", f.index + 1),
                                at_number);
                slot = kHeaderSlots[f.index++];
                return true;
            case Frame::EntryArr:
                if (f.index >= 6)
                    return fail(fmt::format("invalid length {}, expected struct Entry with 6 elements", f.index + 1),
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
            if (v.i < 0)
                return fail(fmt::format("invalid value: integer `{}`, expected {}", v.i, expected(slot)), true);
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
            case Slot::Checksum: have_checksum_ = true; return as_text(v, checksum_, slot);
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
                // "tags" defaults to empty. "version" is required: read as 0 when a damaged
                // key hides it, a section's payload would be taken for another version's.
                for (std::size_t n : {0u, 1u, 3u, 4u, 5u})
                    if (!(f.seen & (1u << n))) return fail(fmt::format("missing field `{}`", kEntryFields[n]));
                return true;
            case Frame::HeaderArr:
                if (f.index < 3)
                    return fail(fmt::format("invalid length {}, expected struct Header with 3 elements", f.index));
                return true;
            case Frame::EntryArr:
                if (f.index < 6)
                    return fail(fmt::format("invalid length {}, expected struct Entry with 6 elements", f.index));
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
    std::string checksum_;
    bool have_checksum_ = false;
    bool near_checksum_ = false;
    std::vector<json*> app_stack_;
    std::string app_key_;
};

}  // namespace

std::uint32_t crc32(std::string_view bytes) {
    static constexpr auto table = [] {
        std::array<std::uint32_t, 256> t{};
        for (std::uint32_t n = 0; n < 256; ++n) {
            std::uint32_t c = n;
            for (int k = 0; k < 8; ++k) c = c & 1 ? 0xEDB88320u ^ (c >> 1) : c >> 1;
            t[n] = c;
        }
        return t;
    }();
    std::uint32_t c = 0xFFFFFFFFu;
    for (const char b : bytes) c = table[(c ^ static_cast<unsigned char>(b)) & 0xFF] ^ (c >> 8);
    return c ^ 0xFFFFFFFFu;
}

namespace {

// `,"header_crc32":"` + eight hex digits + `"}`, the end of every header written here.
std::string checksum_tail(std::uint32_t crc) { return fmt::format(R"(,"{}":"{:08x}"}})", kChecksumKey, crc); }
constexpr std::size_t kChecksumTailBytes = kChecksumKey.size() + 15;

}  // namespace

Header parse_header(std::string_view text) {
    // A header that ends in a checksum is checked before it is read, so that a damaged
    // byte anywhere in it is reported as such rather than as whatever shape it left.
    bool tailed = text.size() >= kChecksumTailBytes;
    if (tailed) {
        const std::string_view body = text.substr(0, text.size() - kChecksumTailBytes);
        const std::string_view tail = text.substr(body.size());
        const std::string_view hex = tail.substr(tail.size() - 10, 8);
        tailed = tail == checksum_tail(0).replace(tail.size() - 10, 8, hex) &&
                 std::all_of(hex.begin(), hex.end(),
                             [](char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'); });
        if (tailed && tail != checksum_tail(crc32(std::string(body) + "}")))
            throw AlgoError::parse(".oproj header corrupt");
    }
    JsonReader reader(text, JsonReader::Root::Header);
    reader.run();
    // The checksum key anywhere but at the end: a damaged header. So is a key that
    // differs from it by a byte or two, and a header of a version that always carries
    // the checksum but lacks it: damage that took the checksum's own key away must not
    // turn the check off.
    if ((reader.checksum() && !tailed) || reader.near_checksum()) throw AlgoError::parse(".oproj header corrupt");
    Header header = reader.take_header();
    if (!tailed && header.format_version == kChecksummedVersion) throw AlgoError::parse(".oproj header corrupt");
    return header;
}

std::string canonical_app(const std::string& app_json) {
    JsonReader reader(app_json, JsonReader::Root::Value);
    reader.run();
    return reader.take_value();
}

bool is_utf8(std::string_view s) {
    try {
        (void)json(std::string(s)).dump();
        return true;
    } catch (const json::exception&) {
        return false;
    }
}

// ---------------------------------------------------------------------------------------
// Header writing.

namespace {

void append_json_text(std::string& out, const std::string& s) {
    try {
        out += json(s).dump();
    } catch (const json::exception& e) {
        throw AlgoError::parse(json_message(e));
    }
}

std::size_t digits(std::uint64_t v) {
    std::size_t n = 1;
    while (v >= 10) {
        v /= 10;
        ++n;
    }
    return n;
}

}  // namespace

HeaderText::HeaderText(const std::string& canonical_app) {
    head_ = fmt::format(R"({{"format_version":{},"app":)", kChecksummedVersion);
    head_ += canonical_app;
    head_ += R"(,"sections":[)";
    fixed_ = head_.size() + 2;  // and the closing "]}"
}

void HeaderText::add(const Entry& e) {
    std::string p;
    if (!pieces_.empty()) p += ',';
    p += R"({"kind":)";
    append_json_text(p, e.kind);
    p += R"(,"name":)";
    append_json_text(p, e.name);
    p += R"(,"tags":[)";
    for (std::size_t t = 0; t < e.tags.size(); ++t) {
        if (t) p += ',';
        append_json_text(p, e.tags[t]);
    }
    fmt::format_to(std::back_inserter(p), R"(],"version":{},"offset":)", e.version);
    fixed_ += p.size() + std::strlen(R"(,"size":})");
    pieces_.push_back(std::move(p));
}

std::uint64_t HeaderText::min_size() const noexcept { return fixed_ + kChecksumTailBytes - 1 + pieces_.size() * 2; }

std::uint64_t HeaderText::size(std::span<const std::uint64_t> sizes) const noexcept {
    std::uint64_t offset = 0;
    std::uint64_t length = fixed_ + kChecksumTailBytes - 1;  // the tail replaces the closing brace
    for (std::size_t k = 0; k < pieces_.size(); ++k) {
        length += digits(offset) + digits(sizes[k]);
        offset += sizes[k];
    }
    return length;
}

std::string HeaderText::render(std::span<const std::uint64_t> sizes) const {
    std::string out;
    out.reserve(static_cast<std::size_t>(size(sizes)));
    out += head_;
    std::uint64_t offset = 0;
    for (std::size_t k = 0; k < pieces_.size(); ++k) {
        out += pieces_[k];
        fmt::format_to(std::back_inserter(out), R"({},"size":{}}})", offset, sizes[k]);
        offset += sizes[k];
    }
    out += "]}";
    // The checksum covers the header as written so far; its key goes in before the brace.
    const std::uint32_t crc = crc32(out);
    out.pop_back();
    out += checksum_tail(crc);
    return out;
}

}  // namespace revazuv::format
