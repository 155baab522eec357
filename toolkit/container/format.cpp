#include "toolkit/container/format.hpp"

#include <algorithm>
#include <limits>
#include <map>
#include <memory>
#include <optional>
#include <string_view>
#include <utility>

#include <fmt/format.h>

#include "toolkit/container/frame.hpp"
#include "toolkit/container/header.hpp"
#include "toolkit/foundation/error.hpp"

namespace revazuv::format {

namespace {

constexpr std::uint8_t kContainerVersion = 1;
constexpr std::size_t kPreambleBytes = 12;
constexpr std::uint64_t kMaxHeaderBytes = std::numeric_limits<std::uint32_t>::max();
// Stored bytes move between the file and memory in pieces of this size.
constexpr std::size_t kPiece = std::size_t{1} << 20;
constexpr std::string_view kNotRegular = "a project must be a regular file";
constexpr const char* kTooShort = "not a .oproj file (truncated header)";

AlgoError truncated(const Entry& e) { return AlgoError::parse(fmt::format("section '{}' truncated", e.name)); }
AlgoError corrupt(const Entry& e) { return AlgoError::parse(fmt::format("section '{}' corrupt", e.name)); }

std::uint32_t get32(const std::uint8_t* p) {
    return std::uint32_t{p[0]} | std::uint32_t{p[1]} << 8 | std::uint32_t{p[2]} << 16 | std::uint32_t{p[3]} << 24;
}

void put32(std::string& out, std::size_t at, std::uint32_t v) {
    for (int b = 0; b < 4; ++b) out[at + b] = static_cast<char>((v >> (8 * b)) & 0xFF);
}

// Reads n bytes from the current position into `out`; the caller has checked that the
// file's length holds them, so the buffer is sized once.
bool read_bytes(const File& file, std::uint64_t n, Bytes& out) {
    out.clear();
    if (n > std::numeric_limits<std::size_t>::max()) return false;
    out.resize(static_cast<std::size_t>(n));
    return file.read_full(out.data(), out.size()) == out.size();
}

// Moves `n` bytes of the file from `from` to `to` (the ranges may overlap), through a
// buffer of one piece.
void move_within(const File& file, std::uint64_t from, std::uint64_t to, std::uint64_t n) {
    if (from == to || n == 0) return;
    auto buf =
        std::make_unique_for_overwrite<std::uint8_t[]>(static_cast<std::size_t>(std::min<std::uint64_t>(n, kPiece)));
    // Moving down, copy front to back; moving up, back to front: reading stays ahead of
    // writing either way.
    for (std::uint64_t done = 0; done < n;) {
        const std::size_t k = static_cast<std::size_t>(std::min<std::uint64_t>(n - done, kPiece));
        const std::uint64_t at = to < from ? done : n - done - k;
        if (file.read_full_at(buf.get(), k, from + at) != k) file.fail("failed to fill whole buffer");
        file.write_all_at(buf.get(), k, to + at);
        done += k;
    }
}

std::string preamble_of(std::uint32_t app_version, std::size_t header_bytes) {
    std::string preamble(kPreambleBytes, '\0');
    preamble[0] = 'O';
    preamble[1] = 'I';
    preamble[2] = 'O';
    preamble[3] = static_cast<char>(kContainerVersion);
    put32(preamble, 4, app_version);
    put32(preamble, 8, static_cast<std::uint32_t>(header_bytes));
    return preamble;
}

// Compressed bytes kept in memory, in the pieces the encoder hands out.
struct Held {
    std::vector<Bytes> pieces;
    std::uint64_t size = 0;
    void add(const std::uint8_t* bytes, std::size_t n) {
        pieces.emplace_back(bytes, bytes + n);
        size += n;
    }
    void write_at(const File& file, std::uint64_t at) const {
        for (const Bytes& p : pieces) {
            file.write_all_at(p.data(), p.size(), at);
            at += p.size();
        }
    }
};

AlgoError header_too_large(std::uint64_t bytes) {
    return AlgoError::invalid_argument(fmt::format("container header too large ({} bytes)", bytes));
}

// The header of a write with every entry laid out; refused before anything is created
// when even its shortest form is past the limit.
HeaderText planned_header(const std::string& app_json, const std::vector<Planned>& plan,
                          const detail::WriteLimits& limits) {
    HeaderText head(canonical_app(app_json));
    if (head.min_size() > limits.max_header_bytes) throw header_too_large(head.min_size());
    for (const Planned& p : plan) head.add(p.entry);
    if (head.min_size() > limits.max_header_bytes) throw header_too_large(head.min_size());
    return head;
}

// The final header text for these stored sizes.
std::string final_header(const HeaderText& head, std::span<const std::uint64_t> sizes,
                         const detail::WriteLimits& limits) {
    std::string header = head.render(sizes);
    if (header.size() > limits.max_header_bytes) throw header_too_large(header.size());
    return header;
}

// Refuses stored bytes whose length is not the one their entry announced.
void check_payload(const Planned& planned, const Payload& p) {
    if (planned.stored && p.bytes.size() != planned.entry.size)
        throw AlgoError::invalid_argument(fmt::format("section '{}' holds {} stored bytes, not {}", planned.entry.name,
                                                      p.bytes.size(), planned.entry.size));
}

void write_head(const File& file, std::uint32_t app_version, const std::string& header) {
    file.write_all_at(preamble_of(app_version, header.size()).data(), kPreambleBytes, 0);
    file.write_all_at(header.data(), header.size(), kPreambleBytes);
}

// Only stored sections: every size is known, so the header is final before the first
// byte and each section is written once, in its place.
void write_all_stored(const std::string& path, std::uint32_t app_version, const HeaderText& head,
                      const std::vector<Planned>& plan, const PayloadSource& source,
                      const detail::WriteLimits& limits) {
    std::vector<std::uint64_t> sizes;
    sizes.reserve(plan.size());
    for (const Planned& p : plan) sizes.push_back(p.entry.size);
    const std::string header = final_header(head, sizes, limits);
    AtomicFile out(path);
    const File& file = out.file();
    write_head(file, app_version, header);
    std::uint64_t at = kPreambleBytes + header.size();
    for (std::size_t k = 0; k < plan.size(); ++k) {
        const Payload p = source(k);
        check_payload(plan[k], p);
        file.write_all_at(p.bytes.data(), p.bytes.size(), at);
        at += p.bytes.size();
    }
    out.commit();
}

// The order in which a write with compressed sections asks for them. Small sections
// (compressed ones whose payload is known to be at most a quarter of the hold) that come
// after a large one are asked for first and held, when all of them fit the hold even
// uncompressed: the data start is then estimated with only the large sections' sizes
// open, and the offsets those give are large numbers whose width an estimate rarely
// misses. Stored sections keep their turn: their sizes are known.
struct AskOrder {
    std::vector<std::size_t> order;
    std::vector<char> large;   // per section: asked for in the second pass (or the only one)
    bool small_first = false;  // the small sections come first
};

AskOrder ask_order(const std::vector<Planned>& plan, const detail::WriteLimits& limits) {
    const std::size_t count = plan.size();
    const std::uint64_t small_limit = limits.hold_bytes / 4;
    AskOrder a;
    a.large.assign(count, 0);
    std::uint64_t small_bound = 0;
    bool large_seen = false, small_after_large = false;
    for (std::size_t k = 0; k < count; ++k) {
        const Planned& p = plan[k];
        a.large[k] = p.stored || !p.payload_bytes || *p.payload_bytes > small_limit;
        if (a.large[k]) {
            large_seen = true;
            continue;
        }
        small_after_large |= large_seen;
        // zstd's bound on a frame is below 1/128 more than the payload plus 1 KiB.
        const std::uint64_t n = *p.payload_bytes;
        small_bound += n + n / 128 + 1024;
    }
    a.small_first = small_after_large && small_bound <= limits.hold_bytes;
    a.order.reserve(count);
    for (int pass = 0; pass < (a.small_first ? 2 : 1); ++pass)
        for (std::size_t k = 0; k < count; ++k)
            if (!a.small_first || a.large[k] == (pass == 1)) a.order.push_back(k);
    return a;
}

// A write with compressed sections, whose stored sizes are known only once compressed,
// while the data start (12 + header length) is needed before the first byte of data
// can go to its place:
// - compressed sections are kept in memory, in their stored form, while their total stays
//   within the hold; a container that fits is laid out exactly at the end, every byte
//   written once;
// - past that, the held bytes and everything after them go to the file at a data start
//   computed from the sizes known so far and, for the sections still to come, their
//   payload lengths at the ratio seen (or the sizes seen, with no length planned). The
//   sections are moved once, when the final header length differs from that estimate:
//   the cost of a file whose bytes match a write from memory, without compressing twice
//   or holding all the stored bytes. Small sections with planned lengths are compressed
//   before the large ones ahead of them (ask_order), which leaves only large sizes and
//   offsets to estimate, whose digit counts an estimate misses only at a power of ten.
class CompressingWrite {
public:
    CompressingWrite(const std::string& path, const HeaderText& head, const std::vector<Planned>& plan,
                     const detail::WriteLimits& limits)
        : head_(head),
          plan_(plan),
          limits_(limits),
          count_(plan.size()),
          out_(path),
          file_(out_.file()),
          sizes_(count_),
          held_(count_),
          finished_(count_, 0),
          payload_(count_) {
        for (std::size_t k = 0; k < count_; ++k)
            if (plan[k].stored) sizes_[k] = plan[k].entry.size;
    }

    // Takes section k's bytes: written to their place when the data has one and `may_place`
    // (every section before it in file order is finished), else held.
    void take(std::size_t k, const Payload& p, bool may_place) {
        if (plan_[k].stored)
            take_stored(k, p, may_place);
        else
            take_compressed(k, p, may_place);
        finished_[k] = 1;
        if (start_ && may_place) {
            // Written in its place: nothing of it is held.
            next_offset_ += sizes_[k];
            ++next_;
        }
        flush();
    }

    // Writes the header, moves the data when its start was estimated wrong, and replaces
    // the target. Returns the number of stored bytes moved.
    std::uint64_t finish(std::uint32_t app_version) {
        const std::string header = final_header(head_, sizes_, limits_);
        const std::uint64_t data_start = kPreambleBytes + header.size();
        std::uint64_t moved = 0;
        if (!start_) {
            start_ = data_start;
            flush();
        } else if (*start_ != data_start) {
            move_within(file_, *start_, data_start, next_offset_);
            file_.truncate(data_start + next_offset_);
            moved = next_offset_;
        }
        write_head(file_, app_version, header);
        out_.commit();
        return moved;
    }

private:
    void hold(std::size_t k, const std::uint8_t* bytes, std::size_t n) {
        held_[k].add(bytes, n);
        held_bytes_ += n;
    }

    // Writes held bytes of section k at the place of the next section in file order.
    void write_held(std::size_t k) {
        held_[k].write_at(file_, *start_ + next_offset_);
        held_bytes_ -= held_[k].size;
        held_[k] = Held{};
    }

    void take_stored(std::size_t k, const Payload& p, bool may_place) {
        if (!start_ && may_place && held_bytes_ + p.bytes.size() > limits_.hold_bytes) place(k, 0);
        if (start_ && may_place)
            file_.write_all_at(p.bytes.data(), p.bytes.size(), *start_ + next_offset_);
        else
            hold(k, p.bytes.data(), p.bytes.size());
    }

    void take_compressed(std::size_t k, const Payload& p, bool may_place) {
        payload_[k] = p.bytes.size();
        bool direct = start_ && may_place;
        std::uint64_t at = 0;
        sizes_[k] = encoder_.encode(p.bytes, [&](const std::uint8_t* bytes, std::size_t n) {
            if (direct) {
                file_.write_all_at(bytes, n, *start_ + next_offset_ + at);
            } else {
                hold(k, bytes, n);
                if (!start_ && may_place && held_bytes_ > limits_.hold_bytes) {
                    place(k, held_[k].size);
                    direct = true;
                }
            }
            at += n;
        });
    }

    // Once the data has its place, writes the held sections whose offsets are known, in
    // file order, up to the first one not finished.
    void flush() {
        while (start_ && next_ < count_ && finished_[next_]) {
            write_held(next_);
            next_offset_ += sizes_[next_];
            ++next_;
        }
    }

    // The stored sizes the header's length is estimated with while section k (compressed:
    // `partial` bytes into its stored form) is at hand: the sizes known; an open one is its
    // payload's length at the ratio seen so far, or, with no length known, the mean of the
    // sizes seen.
    std::vector<std::uint64_t> estimated_sizes(std::size_t k, std::uint64_t partial) const {
        std::vector<std::uint64_t> estimate = sizes_;
        std::uint64_t stored_seen = 0, payload_seen = 0;
        if (!plan_[k].stored) {
            const std::uint64_t taken = encoder_.consumed();
            estimate[k] =
                taken > 0
                    ? std::max<std::uint64_t>(
                          partial, static_cast<std::uint64_t>(double(partial) * double(payload_[k]) / double(taken)))
                    : partial;
            stored_seen += partial;
            payload_seen += taken;
        }
        std::uint64_t finished_stored = 0, finished_count = 0;
        for (std::size_t j = 0; j < count_; ++j)
            if (!plan_[j].stored && finished_[j]) {
                stored_seen += sizes_[j];
                payload_seen += payload_[j];
                finished_stored += sizes_[j];
                ++finished_count;
            }
        const double ratio = payload_seen > 0 ? double(stored_seen) / double(payload_seen) : 1.0;
        const std::uint64_t typical = (finished_stored + (plan_[k].stored ? 0 : estimate[k])) /
                                      std::max<std::uint64_t>(1, finished_count + (plan_[k].stored ? 0 : 1));
        for (std::size_t j = 0; j < count_; ++j)
            if (!plan_[j].stored && !finished_[j] && j != k)
                estimate[j] = plan_[j].payload_bytes
                                  ? static_cast<std::uint64_t>(double(*plan_[j].payload_bytes) * ratio)
                                  : typical;
        return estimate;
    }

    // Gives the data a place in the file while section k is at hand and every section
    // before it in file order is finished, then writes what is held up to and of k.
    void place(std::size_t k, std::uint64_t partial) {
        start_ = kPreambleBytes + head_.size(estimated_sizes(k, partial));
        flush();
        write_held(k);
    }

    const HeaderText& head_;
    const std::vector<Planned>& plan_;
    const detail::WriteLimits& limits_;
    const std::size_t count_;
    AtomicFile out_;
    const File& file_;
    std::vector<std::uint64_t> sizes_;  // stored sizes, known for stored and finished sections
    std::vector<Held> held_;
    std::vector<char> finished_;          // every byte of the section is held or written
    std::vector<std::uint64_t> payload_;  // compressed sections: the payload's length
    std::uint64_t held_bytes_ = 0;
    std::optional<std::uint64_t> start_;  // the data start the file was given, once it was
    std::size_t next_ = 0;                // the first section, in file order, not yet written
    std::uint64_t next_offset_ = 0;       // its offset from the data start
    frame::Encoder encoder_;
};

// Writes the planned sections and replaces the target. Every entry is known before any
// bytes are, so the header's length depends only on how many digits each offset and
// size takes. Returns the number of stored bytes moved.
std::uint64_t write_container(const std::string& path, const std::string& app_json, std::uint32_t app_version,
                              const std::vector<Planned>& plan, const PayloadSource& source,
                              const detail::WriteLimits& limits) {
    const HeaderText head = planned_header(app_json, plan, limits);
    if (std::none_of(plan.begin(), plan.end(), [](const Planned& p) { return !p.stored; })) {
        write_all_stored(path, app_version, head, plan, source, limits);
        return 0;
    }
    const AskOrder ask = ask_order(plan, limits);
    CompressingWrite w(path, head, plan, limits);
    for (const std::size_t k : ask.order) {
        const Payload p = source(k);
        check_payload(plan[k], p);
        // A large section is written straight to its place once the data has one; that
        // needs every section before it finished, which the order guarantees.
        w.take(k, p, !ask.small_first || ask.large[k]);
    }
    return w.finish(app_version);
}

const detail::WriteLimits kLimits{kMaxHeaderBytes, detail::kHoldBytes};

}  // namespace

Entry entry_of(const Section& section, std::uint64_t offset, std::uint64_t size) {
    return Entry{section.kind, section.name, section.tags, section.version, offset, size};
}

void write(const std::string& path, const std::string& app_json, std::uint32_t app_version,
           const std::vector<Planned>& plan, const PayloadSource& source) {
    write_container(path, app_json, app_version, plan, source, kLimits);
}

void write(const std::string& path, const std::string& app_json, std::uint32_t app_version,
           const std::vector<Section>& sections) {
    std::vector<Planned> plan;
    plan.reserve(sections.size());
    for (const Section& s : sections) plan.push_back({entry_of(s, 0, 0), false, s.data.size()});
    write(path, app_json, app_version, plan, [&](std::size_t k) { return Payload::view(sections[k].data); });
}

void write_raw(const std::string& path, const std::string& app_json, std::uint32_t app_version,
               const std::vector<std::pair<Entry, Bytes>>& pairs) {
    std::vector<Planned> plan;
    plan.reserve(pairs.size());
    for (const auto& [entry, bytes] : pairs) {
        plan.push_back({entry, true, {}});
        plan.back().entry.size = bytes.size();
    }
    write(path, app_json, app_version, plan, [&](std::size_t k) { return Payload::view(pairs[k].second); });
}

namespace detail {
std::uint64_t write_limited(const std::string& path, const std::string& app_json, std::uint32_t app_version,
                            const std::vector<Planned>& plan, const PayloadSource& source, WriteLimits limits) {
    return write_container(path, app_json, app_version, plan, source, limits);
}
}  // namespace detail

// ---------------------------------------------------------------------------------------
// Reading.

Reader open(const std::string& path) {
    Reader r;
    r.file_ = File::open_read(path);
    // Sections are read by position, in any order: a pipe or a device cannot serve that
    // (and one that never ends would be read without end), so every length below is the
    // regular file's. A directory is a file too short to be a container.
    if (r.file_.is_directory()) throw AlgoError::parse(kTooShort);
    const auto length = r.file_.regular_size();
    if (!length) r.file_.fail(kNotRegular);
    r.length_ = *length;

    std::uint8_t pre[kPreambleBytes];
    if (r.file_.read_full(pre, 4) != 4) throw AlgoError::parse(kTooShort);
    if (pre[0] != 'O' || pre[1] != 'I' || pre[2] != 'O')
        throw AlgoError::parse(fmt::format("not a .oproj file (bad magic): '{}'", path));
    if (pre[3] > kContainerVersion)
        throw AlgoError::parse(
            fmt::format("unsupported .oproj format version {} (this build reads ≤ {}) — re-save with a newer writer",
                        pre[3], kContainerVersion));
    if (r.file_.read_full(pre + 4, 8) != 8) r.file_.fail("failed to fill whole buffer");
    r.app_version_ = get32(pre + 4);
    const std::uint64_t header_bytes = get32(pre + 8);

    // The header length comes from the file: check it against what the file holds first.
    if (header_bytes > r.length_ - std::min<std::uint64_t>(r.length_, kPreambleBytes))
        throw AlgoError::parse(".oproj header truncated");
    Bytes text;
    if (!read_bytes(r.file_, header_bytes, text)) throw AlgoError::parse(".oproj header truncated");

    r.header_ = parse_header(std::string_view(reinterpret_cast<const char*>(text.data()), text.size()));
    r.data_offset_ = kPreambleBytes + header_bytes;
    return r;
}

Reader::Span Reader::section_span(std::size_t index) const {
    if (index >= header_.sections.size()) throw AlgoError::not_found(fmt::format("section #{}", index));
    const Entry& e = header_.sections[index];
    // Offset and size come from the file: the range must lie inside it before anything
    // is allocated.
    Span span;
    span.size = e.size;
    std::uint64_t end = 0;
    if (__builtin_add_overflow(data_offset_, e.offset, &span.start) || __builtin_add_overflow(span.start, e.size, &end))
        throw truncated(e);
    // The length is asked again: the file may have shrunk since it was opened.
    if (end > file_.regular_size().value_or(0)) throw truncated(e);
    return span;
}

Bytes Reader::raw_at(std::size_t index) {
    const Span span = section_span(index);
    file_.seek(span.start);
    Bytes out;
    if (!read_bytes(file_, span.size, out)) throw truncated(header_.sections[index]);
    return out;
}

std::uint64_t Reader::budget() const noexcept {
    if (length_ > std::numeric_limits<std::uint64_t>::max() / kFileExpansion)
        return std::numeric_limits<std::uint64_t>::max();
    return std::max(kFileFloor, length_ * kFileExpansion);
}

void Reader::check_declared() {
    // The payload sizes the sections' frames declare, summed before the first is decoded:
    // a file whose sections together claim more than its budget is refused at once, not
    // after its first sections were decoded and held. Frames that declare no size or more
    // than their own section may hold, and sections whose bytes lie outside the file, are
    // refused on their own when they are read.
    std::uint64_t total = 0;
    std::uint8_t head[frame::kMaxFrameHeader];
    for (std::size_t k = 0; k < header_.sections.size(); ++k) {
        Span span;
        try {
            span = section_span(k);
        } catch (const AlgoError&) {
            continue;
        }
        const std::size_t n = static_cast<std::size_t>(std::min<std::uint64_t>(span.size, sizeof head));
        const std::optional<std::uint64_t> declared =
            frame::declared_size({head, file_.read_full_at(head, n, span.start)});
        if (!declared || *declared > frame::content_limit(span.size)) continue;
        if (__builtin_add_overflow(total, *declared, &total) || total > budget()) throw corrupt(header_.sections[k]);
    }
    declared_checked_ = true;
}

Section Reader::read_at(std::size_t index) {
    if (!declared_checked_) check_declared();
    const Span span = section_span(index);
    const Entry& e = header_.sections[index];
    Section s{e.kind, e.name, e.tags, {}, e.version};
    // What the file-wide budget has left.
    auto left = [&] { return budget() - std::min(budget(), decoded_); };
    // Stored bytes come from the file a piece at a time, never whole.
    std::unique_ptr<std::uint8_t[]> piece;
    const bool ok = frame::decode(
        span.size,
        [&](std::uint64_t pos, std::size_t n) {
            if (!piece) piece = std::make_unique_for_overwrite<std::uint8_t[]>(kPiece);
            if (file_.read_full_at(piece.get(), n, span.start + pos) != n) throw truncated(e);
            return std::span<const std::uint8_t>(piece.get(), n);
        },
        s.data, left());
    if (!ok) throw corrupt(e);
    decoded_ += s.data.size();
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

namespace {

// A section to copy: its entry and where its stored bytes are.
struct Copy {
    Entry entry;
    Reader* from;
    std::size_t index;
};

// Copies every section, each fetched from its source just before it is written. The
// stored sizes come from the sources' headers, so the header is written first and each
// section once, in its place. A section whose bytes are missing stops the copy, and the
// target stays as it was.
void write_copies(const std::string& output, const Reader& head, const std::vector<Copy>& copies) {
    std::vector<Planned> plan;
    plan.reserve(copies.size());
    for (const Copy& c : copies) plan.push_back({c.entry, true, {}});
    write(output, head.header().app, head.app_version(), plan,
          [&](std::size_t k) { return Payload::own(copies[k].from->raw_at(copies[k].index)); });
}

}  // namespace

void merge_to(const std::string& first, const std::string& second, const std::string& output) {
    Reader a = open(first);
    Reader b = open(second);
    std::vector<Copy> list;
    std::vector<bool> kept;
    // (kind, name) -> the one copy in the list carrying it.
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
            list.push_back({e, r, k});
            kept.push_back(true);
        }
    }
    std::vector<Copy> copies;
    copies.reserve(index.size());
    for (std::size_t k = 0; k < list.size(); ++k)
        if (kept[k]) copies.push_back(std::move(list[k]));
    write_copies(output, a, copies);
}

void filter_to(const std::string& source, const std::string& output, const std::function<bool(const Entry&)>& test) {
    Reader r = open(source);
    std::vector<Copy> copies;
    const auto& entries = r.header().sections;
    for (std::size_t k = 0; k < entries.size(); ++k)
        if (test(entries[k])) copies.push_back({entries[k], &r, k});
    write_copies(output, r, copies);
}

}  // namespace revazuv::format
