// Ordered list of human-readable operation entries carried by every dataset and log.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace revazuv {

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
