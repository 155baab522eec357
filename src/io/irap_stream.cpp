#include "io/irap_stream.hpp"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <new>

#include "foundation/error.hpp"
#include "io/file_io.hpp"

namespace revazuv::irap {

FileTokens::FileTokens(const std::string& path) : file_(file_io::open_read(path)) {
    size_ = file_.regular_size();
    // A small file gets a buffer just large enough to see its end in one read.
    cap_ = kChunk;
    if (size_ && *size_ < kChunk) cap_ = std::max<std::size_t>(static_cast<std::size_t>(*size_) + 1, kRoom);
    buf_ = std::make_unique_for_overwrite<char[]>(cap_);
    p_ = end_ = buf_.get();
}

std::optional<std::uint64_t> FileTokens::bytes_left() const noexcept {
    if (!size_) return std::nullopt;
    const std::uint64_t at = base_ + static_cast<std::uint64_t>(p_ - buf_.get());
    return *size_ > at ? *size_ - at : 0;
}

bool FileTokens::fill() {
    if (eof_) return false;
    char* const start = buf_.get();
    const std::size_t keep = static_cast<std::size_t>(end_ - p_);
    if (p_ != start) {
        std::memmove(start, p_, keep);
        base_ += static_cast<std::uint64_t>(p_ - start);
        p_ = start;
        end_ = start + keep;
    }
    if (keep == cap_) {
        // A stream's token as long as the whole budget: the stream ends here, or one more
        // byte refuses it; no larger buffer is needed to tell which.
        if (!size_ && base_ + keep >= kMaxStreamBytes) {
            char probe = 0;
            if (file_.read_some(&probe, 1) > 0) file_.fail(stream_too_long_text());
            eof_ = true;
            return false;
        }
        // One token fills the buffer: double it (bounded by the file's own length, or
        // a stream's budget, since only bytes actually read are kept).
        if (cap_ > std::size_t(-1) / 2) throw std::bad_alloc();
        std::size_t cap = cap_ * 2;
        // A stream's token never needs more room than what is left of the budget.
        if (!size_) cap = static_cast<std::size_t>(std::clamp<std::uint64_t>(kMaxStreamBytes - base_, keep + 1, cap));
        auto bigger = std::make_unique_for_overwrite<char[]>(cap);
        std::memcpy(bigger.get(), buf_.get(), keep);
        buf_ = std::move(bigger);
        cap_ = cap;
        p_ = buf_.get();
        end_ = buf_.get() + keep;
    }
    const std::size_t n = file_.read_some(end_, cap_ - keep);
    if (n == 0) {
        eof_ = true;
        return false;
    }
    end_ += n;
    // A stream (a pipe, a device) has no length to end the read: like every reader, this
    // one takes at most kMaxStreamBytes from it, so neither the values nor one endless
    // token (/dev/zero) can grow without bound.
    if (!size_ && base_ + static_cast<std::uint64_t>(end_ - buf_.get()) > kMaxStreamBytes)
        file_.fail(stream_too_long_text());
    return true;
}

bool FileTokens::top_up() {
    while (!eof_ && static_cast<std::size_t>(end_ - p_) < kRoom) fill();
    return static_cast<std::size_t>(end_ - p_) >= kRoom;
}

bool FileTokens::next(std::string_view& token) {
    if (!started_) {
        started_ = true;
        while (end_ - p_ < 3 && fill()) {}
        if (end_ - p_ >= 3 && std::memcmp(p_, "\xEF\xBB\xBF", 3) == 0) p_ += 3;
    }
    for (;;) {
        while (p_ < end_ && is_latin1_space(static_cast<unsigned char>(*p_))) ++p_;
        if (p_ < end_) break;
        if (!fill()) return false;
    }
    std::size_t len = 0;
    for (;;) {
        const char* q = p_ + len;
        while (q < end_ && !is_latin1_space(static_cast<unsigned char>(*q))) ++q;
        len = static_cast<std::size_t>(q - p_);
        if (q < end_ || !fill()) break;
    }
    token = std::string_view(p_, len);
    p_ += len;
    return true;
}

}  // namespace revazuv::irap
