/*
 * Links each thread's scopes into a stack through outer_, with the innermost one's poll deciding
 * when check_slow throws.
 */
#include "toolkit/foundation/cancel.hpp"

namespace revazuv::cancel {

namespace detail {
thread_local Scope* current = nullptr;

void check_slow() {
    Scope* s = current;
    if (s->cancelled_) throw Cancelled();
    const auto now = std::chrono::steady_clock::now();
    if (now < s->next_) return;
    s->next_ = now + s->interval_;
    if (s->poll_(s->context_)) {
        // Latched before the throw, so later checks throw without calling the poll again.
        s->cancelled_ = true;
        throw Cancelled();
    }
}
}  // namespace detail

// The first poll comes no sooner than one interval after construction.
Scope::Scope(Poll poll, void* context, std::chrono::milliseconds interval) noexcept
    : poll_(poll),
      context_(context),
      interval_(interval),
      next_(std::chrono::steady_clock::now() + interval),
      outer_(detail::current) {
    detail::current = this;
}

// Scopes must end in reverse order of construction, or current is left pointing at a destroyed
// one.
Scope::~Scope() { detail::current = outer_; }

}  // namespace revazuv::cancel
