// A slot in which an object keeps a result that depends only on its own content (the
// outline of a surface's defined nodes, the spatial index of a point set), computed on
// first use and handed out again while the content is unchanged.
//
// The slot belongs to one object: a copy or an assignment starts empty, so a result
// computed for one object never serves another, and the slot takes no part in the
// object's value (==). Each stored result carries the key it was computed from (the
// content's shape and the address of its storage, as the owner defines it); a lookup
// under another key recomputes. Content changed in place at the same address is not
// seen by the key: code that writes an object's content in place after it was built
// calls clear().
#pragma once

#include <memory>
#include <mutex>
#include <utility>

namespace revazuv {

template <class Key, class T>
class DerivedSlot {
public:
    DerivedSlot() noexcept = default;
    DerivedSlot(const DerivedSlot&) noexcept {}
    DerivedSlot& operator=(const DerivedSlot&) noexcept {
        clear();
        return *this;
    }
    ~DerivedSlot() = default;

    // The stored result when it was computed under `key`, else compute() stored under
    // it. compute runs outside the lock; two first uses at once may both compute.
    template <class F>
    std::shared_ptr<const T> get(const Key& key, F&& compute) const {
        {
            const std::lock_guard lock(mutex_);
            if (entry_ && entry_->first == key) return std::shared_ptr<const T>(entry_, &entry_->second);
        }
        auto made = std::make_shared<const std::pair<Key, T>>(key, compute());
        const std::lock_guard lock(mutex_);
        entry_ = made;
        return std::shared_ptr<const T>(made, &made->second);
    }

    void clear() const noexcept {
        std::shared_ptr<const std::pair<Key, T>> old;
        const std::lock_guard lock(mutex_);
        old.swap(entry_);
    }

    bool operator==(const DerivedSlot&) const noexcept { return true; }

private:
    mutable std::mutex mutex_;
    mutable std::shared_ptr<const std::pair<Key, T>> entry_;
};

}  // namespace revazuv
