// Allocation-free splitting of UTF-8 text into pieces separated by white space
// (and optionally commas). White space is the Unicode White_Space set.
#pragma once

#include <cstddef>
#include <string_view>

#include "foundation/text.hpp"

namespace revazuv::text_scan {

// Byte length of the white-space character at s[k] (k < s.size()), or 0.
inline std::size_t white_len(std::string_view s, std::size_t k) noexcept {
    const auto c = static_cast<unsigned char>(s[k]);
    if (c < 0x80) return (c == ' ' || (c >= 0x09 && c <= 0x0D)) ? 1 : 0;
    return white_len_at(s, k);
}

// Pieces separated by white space (and, with commas = true, by ','); empty pieces
// are never produced.
class Pieces {
public:
    explicit Pieces(std::string_view s, bool commas = false) noexcept : s_(s), commas_(commas) {}
    bool next(std::string_view& piece) noexcept {
        const std::size_t n = s_.size();
        while (k_ < n) {
            const std::size_t w = sep_len(k_);
            if (w == 0) break;
            k_ += w;
        }
        if (k_ >= n) return false;
        const std::size_t start = k_;
        while (k_ < n && sep_len(k_) == 0) ++k_;
        piece = s_.substr(start, k_ - start);
        return true;
    }
    // Bytes not yet scanned.
    std::size_t remaining() const noexcept { return s_.size() - k_; }

private:
    std::size_t sep_len(std::size_t k) const noexcept {
        if (commas_ && s_[k] == ',') return 1;
        return white_len(s_, k);
    }
    std::string_view s_;
    std::size_t k_ = 0;
    bool commas_;
};

}  // namespace revazuv::text_scan
