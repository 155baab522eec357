// Borrow flags of the bound objects and the guards that hold them.
//
// How a class family uses this file:
//
// - Every mutable bound class embeds one flag:
//       struct PyPointSet { BorrowFlag flag; ... };
//   Frozen value classes (Stats, BBox, NetSettings, IngestSpec, SurfaceIntersection)
//   carry none.
// - A method borrows its OWN object first, shared for reads and exclusive for
//   changes; a clash raises RuntimeError:
//       auto g = borrow_self(self.flag);        // "Already mutably borrowed"
//       auto g = borrow_self_mut(self.flag);    // "Already borrowed"
// - A handle or view that reaches a project (or any object other than its receiver)
//   borrows that object with the project forms; a clash raises the same RuntimeError
//   (a borrow conflict is never the panic exception, which `except Exception` misses):
//       auto p = borrow_project(geo.flag);      // "Already mutably borrowed"
//       auto p = borrow_project_mut(geo.flag);  // "Already borrowed"
// - An object handed in as an argument (a GridGeometry target, another Surface) is
//   borrowed shared with borrow_arg(flag); a clash raises the same RuntimeError, so
//   `s.set_attr("copy", s)` (the receiver, held exclusively, passed as its own
//   argument) is "Already mutably borrowed".
// - Guards are move-only RAII values. They stay held while the interpreter lock is
//   released: take every guard and every C++ reference you need first, then open
//   `py::gil_scoped_release` around pure C++ work only. The flag is atomic, so a guard
//   may be released on any thread; it never touches a Python object.
// - Handles that resolve on each call keep a py::object reference to the project and
//   cast it on every call (`project.cast<PyGeoData&>()`), then borrow its flag; views
//   with copy-on-write do the same until they detach into an owned copy.
//
// The flag itself needs no Python and is tested on its own (borrow_test.cpp).
#pragma once

#include <atomic>
#include <cstdint>
#include <utility>

namespace revazuv::py_bind {

// Any number of shared borrows, or one exclusive borrow, at a time.
class BorrowFlag {
public:
    BorrowFlag() noexcept = default;
    // A copied or moved object is a new object: it starts unborrowed.
    BorrowFlag(const BorrowFlag&) noexcept {}
    BorrowFlag& operator=(const BorrowFlag&) noexcept { return *this; }

    bool try_shared() const noexcept {
        std::int64_t cur = state_.load(std::memory_order_relaxed);
        while (cur >= 0) {
            if (state_.compare_exchange_weak(cur, cur + 1, std::memory_order_acquire, std::memory_order_relaxed))
                return true;
        }
        return false;
    }
    bool try_exclusive() const noexcept {
        std::int64_t expected = 0;
        return state_.compare_exchange_strong(expected, kExclusive, std::memory_order_acquire,
                                              std::memory_order_relaxed);
    }
    void release_shared() const noexcept { state_.fetch_sub(1, std::memory_order_release); }
    void release_exclusive() const noexcept { state_.store(0, std::memory_order_release); }

    bool is_exclusive() const noexcept { return state_.load(std::memory_order_acquire) == kExclusive; }
    // Number of shared borrows held (0 when unborrowed or exclusively borrowed).
    std::int64_t shared_count() const noexcept {
        const std::int64_t s = state_.load(std::memory_order_acquire);
        return s > 0 ? s : 0;
    }

private:
    static constexpr std::int64_t kExclusive = -1;
    mutable std::atomic<std::int64_t> state_{0};
};

// RAII holder of one borrow; empty after a move. `Exclusive` picks the kind.
template <bool Exclusive>
class BorrowGuard {
public:
    BorrowGuard() noexcept = default;
    BorrowGuard(BorrowGuard&& o) noexcept : flag_(std::exchange(o.flag_, nullptr)) {}
    BorrowGuard& operator=(BorrowGuard&& o) noexcept {
        if (this != &o) {
            release();
            flag_ = std::exchange(o.flag_, nullptr);
        }
        return *this;
    }
    BorrowGuard(const BorrowGuard&) = delete;
    BorrowGuard& operator=(const BorrowGuard&) = delete;
    ~BorrowGuard() { release(); }

    // The guard on success, an empty guard when the flag is taken the other way.
    static BorrowGuard try_take(const BorrowFlag& flag) noexcept {
        BorrowGuard g;
        if (Exclusive ? flag.try_exclusive() : flag.try_shared()) g.flag_ = &flag;
        return g;
    }
    explicit operator bool() const noexcept { return flag_ != nullptr; }
    // Gives the borrow back early; a no-op on an empty guard.
    void release() noexcept {
        if (flag_ == nullptr) return;
        if constexpr (Exclusive)
            flag_->release_exclusive();
        else
            flag_->release_shared();
        flag_ = nullptr;
    }

private:
    const BorrowFlag* flag_ = nullptr;
};

using SharedBorrow = BorrowGuard<false>;
using ExclusiveBorrow = BorrowGuard<true>;

// The fixed conflict texts.
inline constexpr const char* kAlreadyMutablyBorrowed = "Already mutably borrowed";
inline constexpr const char* kAlreadyBorrowed = "Already borrowed";

// The method's own object: RuntimeError on a clash.
SharedBorrow borrow_self(const BorrowFlag& flag);
ExclusiveBorrow borrow_self_mut(const BorrowFlag& flag);
// A project (or any object reached from inside a method): RuntimeError on a clash.
SharedBorrow borrow_project(const BorrowFlag& flag);
ExclusiveBorrow borrow_project_mut(const BorrowFlag& flag);
// An object passed as an argument: RuntimeError "Already mutably borrowed" on a clash.
SharedBorrow borrow_arg(const BorrowFlag& flag);

}  // namespace revazuv::py_bind
