// Cancellation of long calls. A caller that can be interrupted (the Python binding,
// which drives it from Python's pending signals) installs a poll for the current
// thread with a Scope; long loops call cancel::check() at coarse points (a row, a
// sweep, a batch of points), which calls the poll at most every interval and
// throws Cancelled once it says so. Without a Scope check() costs one thread-local
// read. Worker threads started inside a call have no poll and never throw.
#pragma once

#include <chrono>
#include <stdexcept>

namespace revazuv::cancel {

// Thrown by check() when the call was cancelled. Not an AlgoError or GeoError: no
// fallback path catches it, so it unwinds the whole call and nothing half-built
// is kept.
class Cancelled : public std::runtime_error {
public:
    Cancelled() : std::runtime_error("cancelled") {}
};

// Returns true to cancel the call.
using Poll = bool (*)(void* context);

namespace detail {
void check_slow();
}  // namespace detail

// Installs `poll` for the current thread while it lives (scopes nest; the inner one
// polls). The poll is called from inside check() on this thread.
class Scope {
public:
    Scope(Poll poll, void* context, std::chrono::milliseconds interval = std::chrono::milliseconds(50)) noexcept;
    ~Scope();
    Scope(const Scope&) = delete;
    Scope& operator=(const Scope&) = delete;
    // Whether check() has thrown (or would throw) in this scope.
    bool cancelled() const noexcept { return cancelled_; }

private:
    friend void detail::check_slow();
    Poll poll_;
    void* context_;
    std::chrono::steady_clock::duration interval_;
    std::chrono::steady_clock::time_point next_;
    bool cancelled_ = false;
    Scope* outer_;
};

namespace detail {
extern thread_local Scope* current;
}  // namespace detail

// Throws Cancelled when the current thread's poll says so (polled at most every
// interval; once cancelled, every later check throws too).
inline void check() {
    if (detail::current) detail::check_slow();
}

}  // namespace revazuv::cancel
