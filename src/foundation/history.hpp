// Ordered list of human-readable operation entries carried by every dataset and log.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "foundation/text.hpp"

namespace revazuv {

// A file path as a history entry names it: valid UTF-8 as it is, and each byte that is
// not part of valid UTF-8 as the four characters "\xNN" (lowercase hex), the byte
// Python's surrogate escape keeps for it, written readably. Every loader writes its path
// through this, so an entry is always text (a project with it saves, and history()
// returns it) and every kind of dataset names one file the same way.
inline std::string history_path(std::string_view path) {
    std::string out;
    out.reserve(path.size());
    for (std::size_t i = 0; i < path.size();) {
        const auto c = static_cast<unsigned char>(path[i]);
        const std::size_t n = c < 0x80 ? 1 : c >= 0xF0 ? 4 : c >= 0xE0 ? 3 : 2;
        if (n <= path.size() - i && is_valid_utf8(path.substr(i, n))) {
            out.append(path.substr(i, n));
            i += n;
            continue;
        }
        constexpr char kHex[] = "0123456789abcdef";
        out += "\\x";
        out += kHex[c >> 4];
        out += kHex[c & 0xF];
        ++i;
    }
    return out;
}

class OperationHistory {
public:
    OperationHistory() = default;
    explicit OperationHistory(std::vector<std::string> entries) : entries_(std::move(entries)) {}

    static OperationHistory from_entry(std::string entry) {
        OperationHistory h;
        h.entries_.push_back(std::move(entry));
        return h;
    }
    OperationHistory with_entry(std::string entry) const {
        OperationHistory h = *this;
        h.entries_.push_back(std::move(entry));
        return h;
    }
    void push(std::string entry) { entries_.push_back(std::move(entry)); }
    // Appends "{prefix}.{e}" for each entry e of other.
    void extend_prefixed(std::string_view prefix, const OperationHistory& other) {
        for (const auto& e : other.entries_) {
            std::string s;
            s.reserve(prefix.size() + 1 + e.size());
            s.append(prefix).push_back('.');
            s += e;
            entries_.push_back(std::move(s));
        }
    }

    const std::vector<std::string>& entries() const noexcept { return entries_; }
    std::vector<std::string>& entries_mut() noexcept { return entries_; }
    std::size_t size() const noexcept { return entries_.size(); }
    bool empty() const noexcept { return entries_.empty(); }
    bool operator==(const OperationHistory&) const = default;

private:
    std::vector<std::string> entries_;
};

// A dataset that carries an OperationHistory.
class HasHistory {
public:
    virtual ~HasHistory() = default;
    virtual void record_history(std::string entry) = 0;
};

}  // namespace revazuv
