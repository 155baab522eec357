/*
 * Turns a well and everything it owns into bytes and back, with a matching encode_record and
 * decode_record for each type. A decoder must read its fields in exactly the order the encoder
 * wrote them, since nothing in the bytes names a field. Records nest: a well writes its bores, a
 * bore its lists, and encode_list and decode_list put a u64 count before the elements.
 * Well::to_section wraps the bytes with a schema version, and Well::from_payload checks that
 * version before handing the bytes to the decoder.
 */
#include "core/well/well_record.hpp"

#include <fmt/format.h>

#include "core/persist.hpp"
#include "foundation/error.hpp"

namespace revazuv::serial {

namespace {

// Fewest bytes each element can take, so a count that cannot fit in what remains
// is refused before anything is reserved.
constexpr std::size_t kMinNode = 8 + 24 + 1;
// An empty trajectory is only its node count.
constexpr std::size_t kMinTrajectory = 8;
// 62 bytes: two empty texts of 8, the u32 origin, two empty dense arrays of 17 each and an empty
// history of 8.
constexpr std::size_t kMinLog = 8 + 8 + 4 + 17 + 17 + 8;
constexpr std::size_t kMinPick = 8 + 8;
// 80 bytes for an empty bore: name length, head x and y, kb, active index and five list counts. A
// minimum set too high would refuse valid short records, so recount these when a field changes.
constexpr std::size_t kMinSidetrack = 8 + 16 + 8 + 8 + 8 + 8 + 8 + 8 + 8;
constexpr std::size_t kMinBoreEntry = 8 + kMinSidetrack;

// The element overloads are declared in the header, so this template can call them before their
// definitions further down.
template <class T>
void encode_list(Encoder& e, const std::vector<T>& items) {
    e.u64(items.size());
    for (const T& item : items) encode_record(e, item);
}

template <class T>
std::vector<T> decode_list(Decoder& d, std::size_t min_elem_bytes) {
    const std::uint64_t n = d.count(min_elem_bytes);
    std::vector<T> out;
    out.reserve(reserve_hint<T>(n));
    // Return type alone cannot select an overload, so the type_identity argument picks the decoder
    // for T.
    for (std::uint64_t k = 0; k < n; ++k) out.push_back(decode_record(d, std::type_identity<T>{}));
    return out;
}

}  // namespace

// ---------------------------------------------------------------- writing

void encode_record(Encoder& e, const Node& n) {
    e.f64(n.md);
    e.f64(n.position.x);
    e.f64(n.position.y);
    e.f64(n.position.z);
    // The tag is written even without a tangent: a bare node takes 33 bytes, one with a tangent
    // 57.
    e.opt_tag(n.tangent.has_value());
    if (n.tangent)
        for (double c : *n.tangent) e.f64(c);
}

void encode_record(Encoder& e, const Trajectory& t) { encode_list(e, t.nodes()); }

void encode_record(Encoder& e, const Log& l) {
    e.text(l.mnemonic());
    e.text(l.unit());
    // The enumerator's number is what gets stored, so renumbering LogOrigin would change the
    // meaning of saved logs.
    e.u32(static_cast<std::uint32_t>(l.origin()));
    e.dense1d(l.md());
    e.dense1d(l.values());
    e.history(l.history());
}

void encode_record(Encoder& e, const Top& t) {
    e.text(t.name);
    e.f64(t.md);
}

void encode_record(Encoder& e, const FluidContact& c) {
    e.text(c.name);
    e.f64(c.md);
}

void encode_record(Encoder& e, const Sidetrack& s) {
    e.text(s.name());
    e.f64(s.head().x);
    e.f64(s.head().y);
    e.f64(s.kb());
    encode_list(e, s.trajectories());
    e.u64(s.active_index());
    encode_list(e, s.logs());
    encode_list(e, s.tops());
    encode_list(e, s.contacts());
    e.text_list(s.strat_order());
}

void encode_record(Encoder& e, const Well& w) {
    e.text(w.name());
    e.f64(w.head().x);
    e.f64(w.head().y);
    e.f64(w.kb());
    e.opt_text(w.crs());
    e.u64(w.bores().size());
    // The label is stored beside the bore's own name, and the decoder compares the two. Iteration
    // order becomes the stored order.
    for (const auto& [label, bore] : w.bores()) {
        e.text(label);
        encode_record(e, bore);
    }
    e.opt_text(w.default_bore());
}

// ---------------------------------------------------------------- reading

Node decode_record(Decoder& d, std::type_identity<Node>) {
    Node n;
    n.md = d.f64();
    n.position.x = d.f64();
    n.position.y = d.f64();
    n.position.z = d.f64();
    if (d.opt_tag()) {
        Tangent t;
        for (double& c : t) c = d.f64();
        n.tangent = t;
    }
    return n;
}

Trajectory decode_record(Decoder& d, std::type_identity<Trajectory>) {
    return Trajectory::from_nodes(decode_list<Node>(d, kMinNode));
}

Log decode_record(Decoder& d, std::type_identity<Log>) {
    std::string mnemonic = d.text();
    std::string unit = d.text();
    // An index of 2 or more is refused before the cast can turn it into a LogOrigin.
    const auto origin = static_cast<LogOrigin>(d.variant(2));
    std::vector<double> md = d.dense1d();
    std::vector<double> values = d.dense1d();
    // Checked before the mnemonic is moved away, because the message quotes it.
    if (md.size() != values.size())
        Decoder::fail(fmt::format("log '{}': md len {} != values len {}", mnemonic, md.size(), values.size()));
    OperationHistory history = d.history();
    return Log::from_parts(std::move(mnemonic), std::move(unit), origin, std::move(md), std::move(values),
                           std::move(history));
}

Top decode_record(Decoder& d, std::type_identity<Top>) {
    Top t;
    t.name = d.text();
    t.md = d.f64();
    return t;
}

FluidContact decode_record(Decoder& d, std::type_identity<FluidContact>) {
    FluidContact c;
    c.name = d.text();
    c.md = d.f64();
    return c;
}

Sidetrack decode_record(Decoder& d, std::type_identity<Sidetrack>) {
    std::string name = d.text();
    WellHead head;
    head.x = d.f64();
    head.y = d.f64();
    const double kb = d.f64();
    auto trajectories = decode_list<Trajectory>(d, kMinTrajectory);
    const std::uint64_t active = d.u64();
    auto logs = decode_list<Log>(d, kMinLog);
    auto tops = decode_list<Top>(d, kMinPick);
    auto contacts = decode_list<FluidContact>(d, kMinPick);
    auto strat_order = d.text_list();
    // Fields are read into locals first because C++ leaves the evaluation order of function
    // arguments open; decoding inside this call could read them out of order.
    return Sidetrack::restore(std::move(name), head, kb, std::move(trajectories), active, std::move(logs),
                              std::move(tops), std::move(contacts), std::move(strat_order));
}

Well decode_record(Decoder& d, std::type_identity<Well>) {
    std::string name = d.text();
    WellHead head;
    head.x = d.f64();
    head.y = d.f64();
    const double kb = d.f64();
    std::optional<std::string> crs = d.opt_text();
    // An entry needs at least 88 bytes, its label length plus an empty bore.
    const std::uint64_t nbores = d.count(kMinBoreEntry);
    Well::BoreMap bores;
    bores.reserve(reserve_hint<std::pair<std::string, Sidetrack>>(nbores));
    for (std::uint64_t k = 0; k < nbores; ++k) {
        std::string label = d.text();
        Sidetrack bore = decode_record(d, std::type_identity<Sidetrack>{});
        // Every well-level rule relies on a bore knowing its own label.
        if (bore.name() != label)
            Decoder::fail(
                fmt::format("well '{}': bore record '{}' is stored under label '{}'", name, bore.name(), label));
        // A repeated label replaces the earlier bore and keeps its place.
        bores.insert_or_assign(std::move(label), std::move(bore));
    }
    std::optional<std::string> default_bore = d.opt_text();
    // The main bore always exists in a well this library writes; without it the
    // bore accessors have nothing to fall back on.
    if (bores.find(std::string()) == bores.end()) Decoder::fail(fmt::format("well '{}' has no main bore ''", name));
    return Well::restore(std::move(name), head, kb, std::move(crs), std::move(bores), std::move(default_bore));
}

}  // namespace revazuv::serial

namespace revazuv {

static_assert(Persistable<Well>);

format::Section Well::to_section() const {
    // The current schema version is written, even for a well that was loaded from version 1.
    return format::Section{kSectionKind, name_, {}, serial::to_bytes(*this), kSchemaVersion};
}

Well Well::from_payload(std::uint32_t version, std::span<const std::uint8_t> payload) {
    // Both schema versions share one layout; anything else is refused unread.
    if (version != 1 && version != 2)
        throw GeoError::parse(fmt::format("unsupported '{}' element schema v{}", kSectionKind, version));
    // Bytes left over after the record are an error too.
    return serial::from_bytes<Well>(payload);
}

}  // namespace revazuv
