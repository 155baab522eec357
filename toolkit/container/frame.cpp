#include "toolkit/container/frame.hpp"

#define ZSTD_STATIC_LINKING_ONLY  // ZSTD_d_stableOutBuffer
#include <zstd.h>
#include <zstd_errors.h>

#include <algorithm>
#include <limits>
#include <memory>
#include <new>

#include "toolkit/foundation/error.hpp"

namespace revazuv::format::frame {

namespace {

constexpr int kCompressionLevel = 3;
// Stored bytes are fetched, and compressed bytes handed on, in pieces of this size.
constexpr std::size_t kPiece = std::size_t{1} << 20;
// The skippable-frame magic number zstd reserves (any of 16 values; this is the first).
constexpr std::uint32_t kSkippableMagic = 0x184D2A50;
constexpr std::size_t kSkippableHeader = 8;

struct DCtxDeleter {
    void operator()(ZSTD_DCtx* d) const noexcept { ZSTD_freeDCtx(d); }
};

enum class Run : std::uint8_t { Done, Corrupt, Full };

// Feeds all stored bytes through the decoder. With `counting`, the output only counts:
// it lands in the `cap`-byte window at `dst` and is dropped. Otherwise it fills
// [dst, dst + cap), and Full says the stream holds more than that. Either way the output
// may not pass `limit`. `produced` receives the number of bytes the stream produced.
Run run(ZSTD_DCtx* d, std::uint64_t stored, const Fetch& fetch, std::uint8_t* dst, std::size_t cap, bool counting,
        std::uint64_t limit, std::uint64_t& produced) {
    produced = 0;
    ZSTD_outBuffer o{dst, cap, 0};
    std::size_t ret = 1;
    // One decoding step; false ends the run with `result`.
    auto step = [&](ZSTD_inBuffer& in, Run& result) {
        const std::size_t in_before = in.pos, out_before = o.pos;
        ret = ZSTD_decompressStream(d, &o, &in);
        if (ZSTD_isError(ret)) {
            // A decoder writing straight into a full buffer says it is too small.
            const bool full = !counting && o.pos == o.size && ZSTD_getErrorCode(ret) == ZSTD_error_dstSize_tooSmall;
            result = full ? Run::Full : Run::Corrupt;
            return false;
        }
        const bool moved = in.pos != in_before || o.pos != out_before;
        if (counting) {
            produced += o.pos;
            o.pos = 0;
        } else {
            produced = o.pos;
        }
        if (produced > limit) {
            result = Run::Corrupt;
            return false;
        }
        if (!moved) {
            // No room left (a plain buffer) or no way forward (the stream is cut short).
            result = !counting && o.pos == o.size ? Run::Full : Run::Corrupt;
            return false;
        }
        return true;
    };
    Run result = Run::Done;
    for (std::uint64_t fed = 0; fed < stored;) {
        const std::size_t n = static_cast<std::size_t>(std::min<std::uint64_t>(stored - fed, kPiece));
        const std::span<const std::uint8_t> piece = fetch(fed, n);
        fed += n;
        ZSTD_inBuffer in{piece.data(), piece.size(), 0};
        while (in.pos < in.size)
            if (!step(in, result)) return result;
    }
    // The input is used up: what the decoder still holds comes out, or the last frame
    // was cut short.
    while (ret != 0) {
        ZSTD_inBuffer none{nullptr, 0, 0};
        if (!step(none, result)) return result;
    }
    return Run::Done;
}

}  // namespace

std::uint64_t content_limit(std::uint64_t stored) {
    if (stored > (std::numeric_limits<std::uint64_t>::max() / kMaxExpansion))
        return std::numeric_limits<std::uint64_t>::max();
    return std::max(kContentFloor, stored * kMaxExpansion);
}

// ---- encoding -----------------------------------------------------------------------

struct Encoder::State {
    ZSTD_CCtx* cctx = nullptr;
    std::unique_ptr<std::uint8_t[]> out;
    std::uint64_t consumed = 0;
    ~State() { ZSTD_freeCCtx(cctx); }
};

Encoder::Encoder() : state_(new State) {
    std::unique_ptr<State> s(state_);
    s->cctx = ZSTD_createCCtx();
    if (!s->cctx) throw std::bad_alloc();
    for (auto [param, value] : {std::pair{ZSTD_c_compressionLevel, kCompressionLevel},
                                std::pair{ZSTD_c_checksumFlag, 1}, std::pair{ZSTD_c_contentSizeFlag, 1}}) {
        const std::size_t r = ZSTD_CCtx_setParameter(s->cctx, param, value);
        if (ZSTD_isError(r)) throw AlgoError::io(ZSTD_getErrorName(r));
    }
    s->out = std::make_unique_for_overwrite<std::uint8_t[]>(kPiece);
    (void)s.release();
}

Encoder::~Encoder() { delete state_; }

std::uint64_t Encoder::encode(std::span<const std::uint8_t> data, const Sink& sink) {
    ZSTD_CCtx* c = state_->cctx;
    auto check = [](std::size_t r) {
        if (ZSTD_isError(r)) throw AlgoError::io(ZSTD_getErrorName(r));
        return r;
    };
    check(ZSTD_CCtx_reset(c, ZSTD_reset_session_only));
    check(ZSTD_CCtx_setPledgedSrcSize(c, data.size()));
    ZSTD_inBuffer in{data.data(), data.size(), 0};
    state_->consumed = 0;
    std::uint64_t total = 0;
    for (;;) {
        ZSTD_outBuffer o{state_->out.get(), kPiece, 0};
        const std::size_t left = check(ZSTD_compressStream2(c, &o, &in, ZSTD_e_end));
        state_->consumed = in.pos;
        if (o.pos > 0) sink(state_->out.get(), o.pos);
        total += o.pos;
        if (left == 0) break;
    }

    // Pad a payload that compressed beyond the expansion the reader accepts.
    if (data.size() > kContentFloor) {
        const std::uint64_t need = (data.size() + kMaxExpansion - 1) / kMaxExpansion;
        if (total < need) {
            const std::uint64_t body = std::max<std::uint64_t>(need - total, kSkippableHeader) - kSkippableHeader;
            std::uint8_t* buf = state_->out.get();
            std::fill(buf, buf + kPiece, std::uint8_t{0});
            for (int b = 0; b < 4; ++b) {
                buf[b] = static_cast<std::uint8_t>((kSkippableMagic >> (8 * b)) & 0xFF);
                buf[4 + b] = static_cast<std::uint8_t>((body >> (8 * b)) & 0xFF);
            }
            sink(buf, kSkippableHeader);
            std::fill(buf, buf + kSkippableHeader, std::uint8_t{0});
            for (std::uint64_t left = body; left > 0;) {
                const std::size_t n = static_cast<std::size_t>(std::min<std::uint64_t>(left, kPiece));
                sink(buf, n);
                left -= n;
            }
            total += kSkippableHeader + body;
        }
    }
    return total;
}

std::uint64_t Encoder::consumed() const noexcept { return state_->consumed; }

// ---- decoding -----------------------------------------------------------------------

std::optional<std::uint64_t> declared_size(std::span<const std::uint8_t> head) {
    static_assert(kMaxFrameHeader == ZSTD_FRAMEHEADERSIZE_MAX);
    const unsigned long long declared = ZSTD_getFrameContentSize(head.data(), head.size());
    if (declared == ZSTD_CONTENTSIZE_ERROR || declared == ZSTD_CONTENTSIZE_UNKNOWN) return std::nullopt;
    return static_cast<std::uint64_t>(declared);
}

bool decode(std::uint64_t stored, const Fetch& fetch, Bytes& out, std::uint64_t cap) {
    out.clear();
    if (stored == 0) return false;
    const std::uint64_t limit = std::min(content_limit(stored), cap);
    std::unique_ptr<ZSTD_DCtx, DCtxDeleter> dctx(ZSTD_createDCtx());
    if (!dctx) throw std::bad_alloc();
    std::uint8_t empty_room = 0;
    std::uint64_t produced = 0;

    // The common road: a frame declaring its size, believed up to the limit, decoded
    // straight into a buffer of exactly that size.
    const std::span<const std::uint8_t> head =
        fetch(0, static_cast<std::size_t>(std::min<std::uint64_t>(stored, kPiece)));
    const unsigned long long declared = ZSTD_getFrameContentSize(head.data(), head.size());
    if (declared == ZSTD_CONTENTSIZE_ERROR) return false;
    if (declared != ZSTD_CONTENTSIZE_UNKNOWN) {
        if (declared > limit || declared > std::numeric_limits<std::size_t>::max() / 2) return false;
        out.resize(static_cast<std::size_t>(declared));
        if (ZSTD_isError(ZSTD_DCtx_setParameter(dctx.get(), ZSTD_d_stableOutBuffer, 1))) return false;
        switch (run(dctx.get(), stored, fetch, out.empty() ? &empty_room : out.data(), out.size(), false, limit,
                    produced)) {
            case Run::Done: return produced == out.size() || (out.clear(), false);
            case Run::Corrupt: out.clear(); return false;
            case Run::Full: break;  // further frames follow the first
        }
        out.clear();
        out.shrink_to_fit();
        ZSTD_DCtx_reset(dctx.get(), ZSTD_reset_session_and_parameters);
    }

    // Frames without a declared size, or several: a first pass counts the payload
    // (within the limit) through a small window, a second decodes it into its buffer.
    {
        auto window = std::make_unique_for_overwrite<std::uint8_t[]>(ZSTD_DStreamOutSize());
        if (run(dctx.get(), stored, fetch, window.get(), ZSTD_DStreamOutSize(), true, limit, produced) != Run::Done)
            return false;
    }
    if (produced > std::numeric_limits<std::size_t>::max() / 2) return false;
    ZSTD_DCtx_reset(dctx.get(), ZSTD_reset_session_and_parameters);
    if (ZSTD_isError(ZSTD_DCtx_setParameter(dctx.get(), ZSTD_d_stableOutBuffer, 1))) return false;
    out.resize(static_cast<std::size_t>(produced));
    std::uint64_t again = 0;
    if (run(dctx.get(), stored, fetch, out.empty() ? &empty_room : out.data(), out.size(), false, produced, again) !=
            Run::Done ||
        again != produced) {
        out.clear();
        return false;
    }
    return true;
}

}  // namespace revazuv::format::frame
